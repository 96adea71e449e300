/*
 * Works one byte at a time through plain keys, UTF-8 characters and escape sequences. Feed first
 * lets Tick settle an ESC that has waited too long, then adds the byte to what is pending or
 * starts something new. A finished sequence is looked up as a Key, its modifiers pick the scan
 * code from kScans, and the stroke goes to the sink. Feed and Tick need times from one clock, and
 * Tick has to be called while input is pending, since a lone ESC otherwise waits for the next
 * byte.
 */
#include "platform/host/terminal/key_decoder.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/cp437.h"
#include "platform/pc/keyboard.h"

namespace host {
namespace {

// US-layout scan codes of the printable ASCII keys.
uint8_t ScanOfAscii(uint8_t c) {
  // The key at index i of row r has scan code first[r] + i, in both tables: 's' and 'S' give 0x1E
  // + 1 = 0x1F.
  static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
  static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  if (c == ' ') return 0x39;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; rows[r][i]; ++i) {
      if (rows[r][i] == c || shifted[r][i] == c) return static_cast<uint8_t>(first[r] + i);
    }
  }
  return 0;
}

// Keys of the cursor block and function row, before modifiers.
enum Key {
  // These values index kScans, so both must keep the same order; FinishCsi also counts on kF1 to
  // kF5 being consecutive.
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kIns,
  kDel,
  kPgUp,
  kPgDn,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kCount
};

struct Scans {
  uint8_t plain, shift, ctrl, alt;
};

// BIOS scan codes: plain, with Shift, with Ctrl, with Alt.
constexpr Scans kScans[kCount] = {
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0}, {0x4D, 0x4D, 0x74, 0x9D},
    {0x4B, 0x4B, 0x73, 0x9B}, {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3}, {0x49, 0x49, 0x84, 0x99},
    {0x51, 0x51, 0x76, 0xA1}, {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C}};

// Maps the n of ESC [ n ~ to a Key, or -1 when unknown. Terminals differ over Home and End, hence
// two numbers for each.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
      return kF1;
    case 12:
      return kF2;
    case 13:
      return kF3;
    case 14:
      return kF4;
    case 15:
      return kF5;
    case 17:
      return kF6;
    case 18:
      return kF7;
    case 19:
      return kF8;
    case 20:
      return kF9;
    case 21:
      return kF10;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return -1;
  }
}

int LetterKey(uint8_t f) {
  switch (f) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return -1;
  }
}

}  // namespace

void KeyDecoder::Emit(uint8_t ch, uint8_t scan, uint8_t shift) {
  KeyStroke k;
  k.ch = ch;
  k.scan = scan;
  k.shift = shift;
  sink_(k);
}

void KeyDecoder::Plain(uint8_t b, uint8_t extra_shift) {
  using namespace pc::shift;
  switch (b) {
    case 0x03: {  // Ctrl-C: the sysop's break
      KeyStroke k;
      k.ctrl_break = true;
      sink_(k);
      return;
    }
    case 0x00:  // Ctrl-@ / Ctrl-Space: the PC gives character 0 with scan code 03h
      Emit(0x00, 0x03, extra_shift | kCtrl);
      return;
    case 0x0D:
      Emit(0x0D, 0x1C, extra_shift);
      return;
    // Terminals differ over which of the two Backspace sends; both become character 8.
    case 0x7F:
    case 0x08:
      Emit(0x08, 0x0E, extra_shift);
      return;
    case 0x09:
      Emit(0x09, 0x0F, extra_shift);
      return;
    case 0x1B:
      Emit(0x1B, 0x01, extra_shift);
      return;
    default:
      break;
  }
  if (b < 0x20) {  // Ctrl with a letter
    // Ctrl-A is 1 and leads back to 'a', scan code 0x1E. The range runs past the letters: 0x1C
    // leads to '|' and so to the backslash key, 0x2B.
    Emit(b, ScanOfAscii(static_cast<uint8_t>('a' + b - 1)), extra_shift | kCtrl);
    return;
  }
  uint8_t shift = extra_shift;
  // A terminal sends no Shift key, so Shift is inferred from characters that need it on a US
  // keyboard.
  if (std::isupper(b) || (b < 0x80 && std::strchr("!@#$%^&*()_+{}:\"~|<>?", b) && b))
    shift |= kLeftShift;
  Emit(b, b < 0x80 ? ScanOfAscii(b) : 0, shift);
}

// An Alt key carries character 0, so the program can tell it only by its scan code: Alt-1 to Alt-9
// run from 0x78 to 0x80.
void KeyDecoder::Alt(uint8_t b) {
  using namespace pc::shift;
  uint8_t lower = static_cast<uint8_t>(std::tolower(b));
  uint8_t shift = static_cast<uint8_t>(kAlt | (std::isupper(b) ? kLeftShift : 0));
  if (std::isalpha(b)) {
    Emit(0, ScanOfAscii(lower), shift);
  } else if (b >= '1' && b <= '9') {
    Emit(0, static_cast<uint8_t>(0x78 + b - '1'), shift);
  } else if (b == '0') {
    Emit(0, 0x81, shift);
  } else if (b == '-') {
    Emit(0, 0x82, shift);
  } else if (b == '=') {
    Emit(0, 0x83, shift);
  } else if (b == 0x7F || b == 0x08) {
    Emit(0, 0x0E, shift);
  } else if (b == 0x0D) {
    Emit(0, 0x1C, shift);
  } else {  // no Alt form: the ESC and the key as they are
    Plain(0x1B);
    Plain(b);
  }
}

void KeyDecoder::Special(int key, int modifiers) {
  using namespace pc::shift;
  // A parameter of 6 gives m = 5, Shift with Ctrl: both flags are set, but the scan code comes
  // from one column, Ctrl before Alt before Shift.
  int m = modifiers > 1 ? modifiers - 1 : 0;  // xterm: 1 + shift 1 + alt 2 + ctrl 4
  uint8_t shift = 0;
  if (m & 1) shift |= kLeftShift;
  if (m & 2) shift |= kAlt;
  if (m & 4) shift |= kCtrl;
  const Scans& s = kScans[key];
  uint8_t scan = (m & 4) ? s.ctrl : (m & 2) ? s.alt : (m & 1) ? s.shift : s.plain;
  Emit(0, scan, shift);
}

void KeyDecoder::FinishSs3(uint8_t final) {
  int key = LetterKey(final);
  if (key >= 0) Special(key, 1);
}

void KeyDecoder::FinishCsi() {
  // seq_ is "[" params final.
  uint8_t final = static_cast<uint8_t>(seq_.back());
  // ESC [ 1 ; 5 C leaves "1;5" here, so p1 is 1 and p2 is 5: Ctrl with the right arrow, scan code
  // 0x74.
  std::string params = seq_.substr(1, seq_.size() - 2);
  if (!params.empty() && params[0] == '[') {  // Linux console: ESC [ [ A .. E are F1..F5
    if (final >= 'A' && final <= 'E') Special(kF1 + (final - 'A'), 1);
    return;
  }
  int p1 = 1, p2 = 1;
  if (!params.empty()) {
    char* end = nullptr;
    long v = std::strtol(params.c_str(), &end, 10);
    if (end != params.c_str()) p1 = static_cast<int>(v);
    if (*end == ';') p2 = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  }
  if (final == '~') {
    int key = TildeKey(p1);
    if (key >= 0) Special(key, p2);
    return;
  }
  if (final == 'Z') {  // Shift-Tab
    Emit(0, 0x0F, pc::shift::kLeftShift);
    return;
  }
  int key = LetterKey(final);
  if (key >= 0) Special(key, params.empty() ? 1 : p2);
}

void KeyDecoder::Feed(uint8_t b, int64_t now) {
  // Before the byte is looked at, so that an ESC typed long ago is not joined to it.
  Tick(now);
  if (utf8_need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_ = utf8_ << 6 | (b & 0x3F);
      if (--utf8_need_ == 0) {
        int c = cp437::FromUnicode(utf8_);
        if (c > 0) Plain(static_cast<uint8_t>(c));
      }
      return;
    }
    utf8_need_ = 0;  // a broken sequence: start over with this byte
  }
  if (!in_escape_) {
    if (b == 0x1B) {
      in_escape_ = true;
      esc_at_ = now;
      return;
    }
    // The lead bytes of UTF-8. For 0xC3 0xA9 the lead leaves 3 and one byte to come, then 3 << 6 |
    // 0x29 gives U+00E9.
    if (b >= 0xC2 && b <= 0xF4) {
      utf8_need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      utf8_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
      return;
    }
    Plain(b);
    return;
  }
  // Inside an escape sequence; the wait for the rest counts from its latest byte.
  esc_at_ = now;
  if (seq_.empty()) {
    if (b == '[' || b == 'O') {
      seq_ += static_cast<char>(b);
      return;
    }
    in_escape_ = false;
    if (b == 0x1B) {  // ESC ESC: the first was a key of its own
      Plain(0x1B);
      in_escape_ = true;
      esc_at_ = now;
      return;
    }
    Alt(b);
    return;
  }
  seq_ += static_cast<char>(b);
  if (seq_[0] == 'O') {
    FinishSs3(b);
    seq_.clear();
    in_escape_ = false;
    return;
  }
  // The second "[" of a Linux console sequence lies in the range of final bytes but does not end
  // it.
  bool is_final = b >= 0x40 && b <= 0x7E && !(seq_.size() == 2 && b == '[');
  // The length limit keeps endless parameters from holding the decoder inside a sequence.
  if (is_final || seq_.size() > 16) {
    if (is_final) FinishCsi();
    seq_.clear();
    in_escape_ = false;
  }
}

void KeyDecoder::Tick(int64_t now) {
  if (!in_escape_ || now - esc_at_ < kEscTimeout) return;
  // What came so far was typed, not a sequence: ESC alone, or Alt with "[" or "O".
  std::string held = seq_;
  seq_.clear();
  in_escape_ = false;
  // Two or more held bytes are a sequence broken off, and are dropped.
  if (held.empty())
    Plain(0x1B);
  else if (held.size() == 1)
    Alt(static_cast<uint8_t>(held[0]));
}

}  // namespace host
