#include "platform/host/lines/utf8_codec.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "base/cp437.h"

namespace host {
namespace {

struct Tables {
  std::array<std::string, 256> out;  // each byte as sent
  std::unordered_map<char32_t, uint8_t> in;
  Tables() {
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<uint8_t>(b);
      // Control codes stay codes: they are the terminal's, not glyphs to show.
      if (b < 32)
        out[b] = std::string(1, static_cast<char>(b));
      else
        cp437::AppendUtf8(out[b], cp437::Glyph(byte));
      if (b >= 128) in.emplace(cp437::Glyph(byte), byte);
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

void Utf8Encoder::Encode(uint8_t byte, std::string& out) {
  out += TheTables().out[byte];
}

void Utf8Decoder::Finish(std::string& out) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  bool valid =
      code_ >= kLeast[length_] && code_ <= 0x10FFFF && !(code_ >= 0xD800 && code_ <= 0xDFFF);
  auto it = valid ? TheTables().in.find(code_) : TheTables().in.end();
  out += it == TheTables().in.end() ? '?' : static_cast<char>(it->second);
}

void Utf8Decoder::Decode(uint8_t b, std::string& out) {
  if (needed_ > 0) {
    if ((b & 0xC0) == 0x80) {
      code_ = code_ << 6 | (b & 0x3F);
      if (--needed_ == 0) Finish(out);
      return;
    }
    // A sequence cut short counts as one unknown character; this byte starts afresh.
    needed_ = 0;
    out += '?';
  }
  if (b == 0x7F) {
    // Such a terminal's Backspace key sends DEL, where a DOS terminal sends BS; its
    // own DEL key sends ESC [ 3 ~, so a DEL is never a typed character here.
    out += '\b';
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else if (b >= 0xC2 && b <= 0xF4) {
    length_ = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    needed_ = length_ - 1;
    code_ = b & (0x7F >> length_);
  } else {
    out += '?';  // a stray continuation byte, or a byte UTF-8 never uses
  }
}

}  // namespace host
