/*
 * Translates between code page 437 bytes and Unicode, with UTF-8 as the text form outside. Glyph
 * reads the two tables and FromUnicode searches Glyph for the reverse, so an edit to a table
 * changes both directions. ToUtf8 joins Glyph to AppendUtf8, while IsUtf8 and FromUtf8 share one
 * strict decoder. Nothing is kept between calls.
 */
#include "base/cp437.h"

#include <array>

namespace cp437 {
namespace {

constexpr std::array<char16_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by the byte less 128: 0xB0 is entry 48, U+2591.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// One character of UTF-8 at `at`, moved past it; false when the bytes there are
// none (a stray continuation byte, a cut or overlong sequence, a surrogate).
bool NextUtf8(std::string_view bytes, size_t& at, char32_t& c) {
  const uint8_t lead = static_cast<uint8_t>(bytes[at]);
  int more = -1;
  // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so these leads
  // leave more at -1, as a stray continuation byte does.
  if (lead < 0x80)
    more = 0;
  else if (lead >= 0xC2 && lead < 0xE0)
    more = 1;
  else if (lead >= 0xE0 && lead < 0xF0)
    more = 2;
  else if (lead >= 0xF0 && lead < 0xF5)
    more = 3;
  if (more < 0 || bytes.size() - at <= static_cast<size_t>(more)) return false;
  // The mask keeps the lead's payload bits: for E2 98 BA more is 2, the mask 0x0F and c starts at
  // 2; the loop makes it 0x98, then 0x263A.
  c = more == 0 ? lead : lead & (0x3F >> more);
  for (size_t i = 1; i <= static_cast<size_t>(more); ++i) {
    const uint8_t next = static_cast<uint8_t>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  // The length must be the shortest for the value: E0 80 80 decodes to 0, below 0x800, and is
  // refused.
  if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
  // Moved only on success; after a failure c may hold a partial value.
  at += static_cast<size_t>(more) + 1;
  return true;
}

}  // namespace

char32_t Glyph(uint8_t b) {
  if (b < 32) return kLow[b];
  if (b == 127) return 0x2302;
  if (b < 128) return b;
  return kHigh[b - 128];
}

int FromUnicode(char32_t c) {
  // Tested before the search because byte 0 also shows as a space: U+0020 must come back as 32,
  // not 0.
  if (c >= 32 && c < 127) return static_cast<int>(c);
  for (int b = 0; b < 256; ++b) {
    if (b >= 32 && b < 127) continue;
    if (Glyph(static_cast<uint8_t>(b)) == c) return b;
  }
  return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Where char is signed, 0xB0 would be negative and pass for a control code without this cast.
    auto b = static_cast<uint8_t>(ch);
    if (b < 32)
      out += ch;
    else
      AppendUtf8(out, Glyph(b));
  }
  return out;
}

bool IsUtf8(std::string_view bytes) {
  char32_t c;
  for (size_t at = 0; at < bytes.size();)
    if (!NextUtf8(bytes, at, c)) return false;
  return true;
}

bool FromUtf8(std::string_view text, std::string& bytes) {
  bytes.clear();
  char32_t c;
  for (size_t at = 0; at < text.size();) {
    if (!NextUtf8(text, at, c)) return false;
    // ASCII bypasses the glyph search so that control codes survive: a line feed stays 10, where
    // FromUnicode would return -1. On failure, bytes keeps what was converted so far.
    int b = c < 0x80 ? static_cast<int>(c) : FromUnicode(c);
    if (b < 0) return false;
    bytes += static_cast<char>(b);
  }
  return true;
}

}  // namespace cp437
