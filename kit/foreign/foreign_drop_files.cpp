/*
 * Reads the drop files of other BBS hosts (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) into one
 * common structure, and from that fills the records the door works with. ParseForeignDropFile
 * picks the format's reader, which takes its fields by line number from a LineReader that keeps
 * the first fault; the result is handed over when there was none. The readers also note which
 * lines hold the time and security level, and ForeignWriteBack uses these to put new values into
 * the original bytes. Text is converted to code page 437 on the way in.
 */
#include "kit/foreign/foreign_drop_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "kit/output/color_codes.h"

// Makes bytes from a file fit to show in a message, so that none of them can act as a terminal
// control. A byte above ASCII becomes one "?", and a control byte grows to two characters.
std::string PrintableText(std::string_view s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);  // ESC as ^[, DEL as ^?
    } else {
      out += c < 0x80 ? ch : '?';
    }
  }
  return out;
}

namespace {

bool Blank(char c) {
  // A stray CR (CR CR LF) and the DOS end-of-file mark count as blanks too.
  return c == ' ' || c == '\t' || c == '\r' || c == '\x1a';
}

// A byte range of the original file, with the end not included. Positions are kept instead of
// copies because ForeignWriteBack has to replace the same bytes later.
struct Span {
  size_t begin = 0, end = 0;
};

// The lines of a text file, LF or CR LF, without their line ends; a line that
// starts with the DOS end-of-file mark ends the file.
std::vector<Span> SplitLines(std::string_view b) {
  std::vector<Span> lines;
  size_t pos = 0;
  // An empty line counts, as formats go by line number: "a\n\nb" gives three lines. A line end at
  // the very end of the file does not add another one.
  while (pos < b.size() && b[pos] != '\x1a') {
    size_t nl = b.find('\n', pos);
    size_t end = nl == std::string_view::npos ? b.size() : nl;
    lines.push_back({pos, end});
    pos = nl == std::string_view::npos ? b.size() : nl + 1;
  }
  return lines;
}

Span Trimmed(std::string_view b, Span s) {
  while (s.begin < s.end && Blank(b[s.begin])) ++s.begin;
  while (s.end > s.begin && Blank(b[s.end - 1])) --s.end;
  return s;
}

// Linux hosts write UTF-8; DOS hosts code page 437. Valid UTF-8 with characters
// beyond ASCII is converted (what code page 437 lacks becomes "?"), else the
// bytes are taken as code page 437 already.
std::string ToCp437(std::string_view s) {
  if (std::none_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
    return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The length of the sequence by its first byte. 0x80 to 0xC1 and 0xF8 upward cannot start a
    // valid one; a single such byte, or a sequence cut short, makes the whole string count as code
    // page 437, so a text is not converted halfway.
    size_t len = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return std::string(s);
    // The first byte gives its low bits, and each following byte adds six. C3 A9 gives 3, then 3 *
    // 64 + 0x29 = 0xE9, an e with an acute accent, which code page 437 has at 0x82.
    char32_t c = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
    for (size_t k = 1; k < len; ++k) {
      auto cont = static_cast<uint8_t>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return std::string(s);
      c = c << 6 | (cont & 0x3F);
    }
    // An ASCII character spelled with several bytes is not accepted as that character: E0 81 81
    // would come to 0x41, but gives "?" instead of "A".
    int code = c < 0x80 ? -1 : cp437::FromUnicode(c);
    out += code < 0 ? '?' : static_cast<char>(code);
    i += len;
  }
  return out;
}

// MM/DD/YY or MM/DD/YYYY (with "/", "-" or "."), as the door's record keeps it:
// MM/DD/YY. Anything else is kept as it is.
std::string ShortDate(const std::string& t) {
  // Digits collect in the last part and a separator opens the next, so "3-7-1999" gives "3", "7",
  // "1999" and comes out as "03/07/99". Whether month and day are possible is not checked.
  std::vector<std::string> parts(1);
  for (char c : t) {
    if (c == '/' || c == '-' || c == '.')
      parts.emplace_back();
    else if (std::isdigit(static_cast<unsigned char>(c)))
      parts.back() += c;
    else
      return t;
  }
  if (parts.size() != 3) return t;
  const std::string &m = parts[0], &d = parts[1], &y = parts[2];
  if (m.empty() || m.size() > 2 || d.empty() || d.size() > 2 || (y.size() != 2 && y.size() != 4))
    return t;
  auto two = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
  return two(m) + "/" + two(d) + "/" + y.substr(y.size() - 2);
}

std::string Shown(std::string_view s) {
  constexpr size_t kMax = 40;
  // The cut to 40 bytes comes before the control bytes are written out, so a long or binary line
  // cannot swell an error message.
  std::string out = PrintableText(s.substr(0, kMax));
  if (s.size() > kMax) out += "...";
  return out;
}

// Reads the fields of one file; the first fault is kept and later reads give
// defaults, so a format's reader is a straight list of its lines.
class LineReader {
 public:
  // Holds a view of the bytes and a reference to the error, so both must outlive the reader. Line
  // numbers count from 1, as in the format descriptions and the messages.
  LineReader(std::string_view bytes, ForeignError& error)
      : bytes_(bytes), lines_(SplitLines(bytes)), error_(error) {}

  bool ok() const { return !failed_; }
  int count() const { return static_cast<int>(lines_.size()); }
  bool Has(int n) const { return n >= 1 && n <= count(); }

  // The line without blanks at either end. A missing line gives an empty view and no fault, which
  // is how the optional lines are read.
  std::string_view Raw(int n) {
    if (!Has(n)) return {};
    Span s = Trimmed(bytes_, lines_[static_cast<size_t>(n - 1)]);
    return bytes_.substr(s.begin, s.end - s.begin);
  }

  // A line the format must have.
  bool Need(int n, const std::string& what) {
    // After a fault every later Need answers false, so the reads built on it return their defaults
    // without looking at the file.
    if (failed_) return false;
    if (Has(n)) return true;
    std::string ends =
        count() == 0 ? "the file is empty" : "the file ends after line " + std::to_string(count());
    return Fail(n, "expected " + what + "; " + ends);
  }

  std::string TextLine(int n, const char* what) {
    if (!Need(n, what)) return {};
    return ToCp437(Raw(n));
  }

  // A whole number within lo..hi; above it, hi when `clamp` (the most the door's
  // record holds). Below lo it is malformed either way.
  int64_t Number(int n, const std::string& what, int64_t lo, int64_t hi, bool clamp) {
    std::string expected =
        what + " (a whole number " + std::to_string(lo) + ".." + std::to_string(hi) + ")";
    // The default lies within the range: 0 where the range spans it, such as -32768..32767,
    // otherwise the lower bound.
    if (!Need(n, expected)) return lo < 0 && hi > 0 ? 0 : lo;
    std::optional<int64_t> v = ParseNumber(Raw(n));
    // With 0..65535, the value 70000 is a fault when `clamp` is off and becomes 65535 when it is
    // on; -1 is a fault in both cases.
    if (!v || *v < lo || (!clamp && *v > hi)) {
      Fail(n, "expected " + expected + ", found \"" + Shown(Raw(n)) + "\"");
      return lo < 0 && hi > 0 ? 0 : lo;
    }
    return std::clamp(*v, lo, hi);
  }

  // A count the door only shows: 0 when the line is missing or no number.
  int64_t Statistic(int n, int64_t hi) {
    std::optional<int64_t> v = ParseNumber(Raw(n));
    // A negative count becomes 0 and one too large becomes `hi`, so the callers' narrowing casts
    // cannot wrap around.
    return v ? std::clamp<int64_t>(*v, 0, hi) : 0;
  }

  // Seconds with or without decimals ("2225.78"), as whole seconds.
  int64_t Seconds(int n, const std::string& what) {
    std::string expected = what + " (seconds, such as 2225 or 2225.78)";
    if (!Need(n, expected)) return 0;
    std::string_view t = Raw(n);
    size_t dot = t.find('.');
    std::string_view whole = t.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : t.substr(dot + 1);
    bool digits = std::all_of(fraction.begin(), fraction.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // ".5" has no whole part but is still a number, so it counts as 0 seconds; "." alone has no
    // digits and is a fault. "2225.78" gives 2225: the decimals are checked, then dropped, not
    // rounded.
    std::optional<int64_t> v = whole.empty() && dot != std::string_view::npos && !fraction.empty()
                                   ? std::optional<int64_t>(0)
                                   : ParseNumber(whole);
    if (!v || !digits) {
      Fail(n, "expected " + expected + ", found \"" + Shown(t) + "\"");
      return 0;
    }
    return *v;
  }

  // Always false, so that Need can return it directly. A later fault does not replace the first,
  // which may well be its cause.
  bool Fail(int n, std::string message) {
    if (!failed_) {
      failed_ = true;
      error_.line = n;
      error_.message = std::move(message);
    }
    return false;
  }

  // An optional sign and then digits alone. Leading zeros are dropped before the length is
  // checked, so "007" is 7, and at most 15 digits remain, which an int64_t holds without overflow.
  // An empty text or a bare sign is no number.
  static std::optional<int64_t> ParseNumber(std::string_view t) {
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    if (t.empty() || t.size() > 15) return std::nullopt;
    int64_t v = 0;
    for (char c : t) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
  }

 private:
  std::string_view bytes_;
  std::vector<Span> lines_;
  ForeignError& error_;
  bool failed_ = false;
};

constexpr int64_t kInt32Max = 2147483647;

// "COM0" .. "COM8", with or without a colon; -1 when it is none of them.
int ComPortNumber(std::string_view t) {
  // "com1:" gives 1 and "COM0" gives 0; "COM10" has five characters and is refused.
  if (!t.empty() && t.back() == ':') t.remove_suffix(1);
  if (t.size() != 4) return -1;
  std::string upper(t.substr(0, 3));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != "COM" || t[3] < '0' || t[3] > '8') return -1;
  return t[3] - '0';
}

void ComPort(LineReader& r, int n, const char* local_form, ForeignDropFile& f) {
  std::string expected = std::string("the COM port, ") + local_form + " (local) to COM8";
  if (!r.Need(n, expected)) return;
  int port = ComPortNumber(r.Raw(n));
  if (port < 0) {
    r.Fail(n, "expected " + expected + ", found \"" + Shown(r.Raw(n)) + "\"");
    return;
  }
  // Port 0 is how these files mark a local caller, so the kind of line follows from the number.
  f.com_port = static_cast<uint8_t>(port);
  f.line = port == 0 ? CallerLine::kLocal : CallerLine::kSerial;
}

// The record's minutes are 16 bits wide. CHAIN.TXT gives seconds with up to 15 digits, which can
// come to far more minutes than that.
int16_t Minutes(int64_t m) {
  return static_cast<int16_t>(std::clamp<int64_t>(m, -32768, 32767));
}

// DOOR32.SYS: 11 lines.
void ReadDoor32(LineReader& r, ForeignDropFile& f) {
  auto type = r.Number(1, "the comm type (0 local, 1 serial, 2 telnet)", 0, 2, false);
  // The handle may be negative, so the whole 32-bit range is accepted. It must be a number even
  // for a local caller.
  f.handle = static_cast<int32_t>(
      r.Number(2, "the comm or socket handle", -2147483648LL, kInt32Max, false));
  f.line = type == 0 ? CallerLine::kLocal : type == 1 ? CallerLine::kSerial : CallerLine::kTelnet;
  // DOOR32.SYS gives a handle and no port number, so every remote caller is put on port 1.
  f.com_port = type == 0 ? 0 : 1;
  f.baud = static_cast<int32_t>(r.Number(3, "the baud rate", 0, kInt32Max, true));
  f.lock_baud = f.baud;
  f.board_name = r.TextLine(4, "the BBS name");
  r.Need(5, "the caller's record number");
  f.real_name = r.TextLine(6, "the caller's real name");
  std::string alias = r.TextLine(7, "the caller's alias");
  f.user_name = alias.empty() ? f.real_name : alias;
  f.security = static_cast<uint16_t>(r.Number(8, "the security level", 0, 65535, true));
  f.minutes = Minutes(r.Number(9, "the minutes left", -32768, 32767, true));
  // 0 ASCII; 1 ANSI, 2 Avatar, 3 RIP, 4 and on other graphics that speak ANSI too.
  f.ansi = r.Number(10, "the emulation (0 ASCII, 1 ANSI, ...)", 0, 255, true) >= 1;
  f.node = static_cast<int32_t>(r.Number(11, "the node number", 0, 65535, false));
  // Remembered for ForeignWriteBack, which must put new values on the lines they were read from.
  f.security_line = 8;
  f.minutes_line = 9;
}

// DOOR.SYS: 31 lines, or 52 in the longer form; lines past 31 are read when there.
void ReadDoorSys(LineReader& r, ForeignDropFile& f) {
  ComPort(r, 1, "COM0:", f);
  f.baud = static_cast<int32_t>(r.Number(2, "the baud rate", 0, kInt32Max, true));
  r.Need(3, "the data bits (7 or 8)");
  f.node = static_cast<int32_t>(r.Number(4, "the node number", 0, 65535, false));
  f.lock_baud = static_cast<int32_t>(r.Statistic(5, kInt32Max));
  // Without a usable locked rate the line's own speed stands in for it.
  if (f.lock_baud == 0) f.lock_baud = f.baud;
  f.real_name = r.TextLine(10, "the caller's full name");
  f.location = r.TextLine(11, "where the caller calls from");
  f.phone = r.TextLine(12, "the caller's home phone");
  f.security = static_cast<uint16_t>(r.Number(15, "the security level", 0, 65535, true));
  f.calls = static_cast<uint16_t>(r.Statistic(16, 65535));
  f.last_date = ShortDate(r.TextLine(17, "the date of the last call (MM/DD/YY)"));
  r.Seconds(18, "the seconds left");
  f.minutes = Minutes(r.Number(19, "the minutes left", -32768, 32767, true));
  const char* graphics = "the graphics mode (GR, NG, 7E or RIP)";
  if (r.Need(20, graphics)) {
    std::string g(r.Raw(20));
    for (char& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (g == "GR" || g == "RIP")
      f.ansi = true;
    else if (g != "NG" && g != "7E")
      r.Fail(20, std::string("expected ") + graphics + ", found \"" + Shown(r.Raw(20)) + "\"");
  }
  uint16_t lines = static_cast<uint16_t>(r.Statistic(21, 65535));
  // A missing, unreadable or zero line count keeps the structure's default screen length.
  if (lines) f.screen_lines = lines;
  f.conference = static_cast<uint8_t>(r.Statistic(24, 255));
  f.uploads = static_cast<uint16_t>(r.Statistic(28, 65535));
  f.downloads = static_cast<uint16_t>(r.Statistic(29, 65535));
  // The file counts in K. Capping at 2147483647 / 1024 = 2097151 first keeps the product,
  // 2147482624 at most, within 32 bits.
  f.download_bytes_today = static_cast<int32_t>(r.Statistic(30, kInt32Max / 1024) * 1024);
  r.Need(31, "the daily download limit in K");
  f.birth_date = ShortDate(ToCp437(r.Raw(32)));
  f.sysop_name = ToCp437(r.Raw(35));
  f.user_name = f.real_name;
  f.doorsys_alias = ToCp437(r.Raw(36));
  f.last_time = ToCp437(r.Raw(45));
  f.upload_bytes = static_cast<int32_t>(r.Statistic(48, kInt32Max / 1024) * 1024);
  f.download_bytes = static_cast<int32_t>(r.Statistic(49, kInt32Max / 1024) * 1024);
  f.comment = ToCp437(r.Raw(50));
  f.messages = static_cast<uint16_t>(r.Statistic(52, 65535));
  f.security_line = 15;
  f.seconds_line = 18;
  f.minutes_line = 19;
}

std::string JoinName(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  return last.empty() ? first : first + " " + last;
}

// DORINFOn.DEF: 13 lines (the last, -1, is not read).
void ReadDorInfo(LineReader& r, ForeignDropFile& f) {
  f.board_name = r.TextLine(1, "the BBS name");
  std::string first = r.TextLine(2, "the sysop's first name");
  f.sysop_name = JoinName(first, r.TextLine(3, "the sysop's last name"));
  ComPort(r, 4, "COM0", f);
  const std::string expected = "the baud rate, such as 38400 BAUD,N,8,1";
  if (r.Need(5, expected)) {
    std::string_view t = r.Raw(5);
    size_t digits = 0;
    while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
    // The leading digits are the speed: "38400 BAUD,N,8,1" gives 38400. A line that starts with
    // anything else leaves no digits and is a fault.
    std::optional<int64_t> baud = LineReader::ParseNumber(t.substr(0, digits));
    if (!baud)
      r.Fail(5, "expected " + expected + ", found \"" + Shown(t) + "\"");
    else
      f.baud = f.lock_baud = static_cast<int32_t>(std::min<int64_t>(*baud, kInt32Max));
  }
  r.Need(6, "the network flag (0)");
  first = r.TextLine(7, "the caller's first name");
  f.real_name = f.user_name = JoinName(first, r.TextLine(8, "the caller's last name"));
  f.location = r.TextLine(9, "where the caller calls from");
  // 0 ASCII. 1 is ANSI for some hosts and IBM graphics without colour for others,
  // 2 ANSI colour or Avatar: both are taken as ANSI.
  f.ansi = r.Number(10, "the graphics mode (0 ASCII, 1 or 2 ANSI)", 0, 255, true) >= 1;
  f.security = static_cast<uint16_t>(r.Number(11, "the security level", 0, 65535, true));
  f.minutes = Minutes(r.Number(12, "the minutes left", -32768, 32767, true));
  f.security_line = 11;
  f.minutes_line = 12;
}

// CHAIN.TXT: 30 lines, ending in the frame (8N1); some hosts add the COM port's
// speed and a network node (not read).
void ReadChain(LineReader& r, ForeignDropFile& f) {
  r.Need(1, "the caller's record number");
  std::string alias = r.TextLine(2, "the caller's alias");
  f.real_name = r.TextLine(3, "the caller's real name");
  f.user_name = alias.empty() ? f.real_name : alias;
  f.last_date = ShortDate(r.TextLine(8, "the date of the last call (MM/DD/YY)"));
  uint16_t lines = static_cast<uint16_t>(r.Statistic(10, 65535));
  if (lines) f.screen_lines = lines;
  f.security = static_cast<uint16_t>(r.Number(11, "the security level", 0, 65535, true));
  f.ansi = r.Number(14, "the ANSI flag (0 or 1)", 0, 1, false) == 1;
  bool remote = r.Number(15, "the remote flag (0 local, 1 remote)", 0, 1, false) == 1;
  int64_t seconds = r.Seconds(16, "the seconds left");
  // Time left is rounded down and time overdrawn is rounded up, so 119 seconds are 1 minute, -1 is
  // -1 and -61 is -2. A caller past the limit thus does not appear to be exactly at 0.
  f.minutes = Minutes(seconds < 0 ? -((-seconds + 59) / 60) : seconds / 60);
  // A host writes "KB" (the keyboard) instead of a speed for a caller at the console.
  bool keyboard = r.Has(20) && (r.Raw(20) == "KB" || r.Raw(20) == "kb");
  if (keyboard)
    remote = false;
  else
    f.baud = static_cast<int32_t>(
        r.Number(20, "the baud rate (or KB for a local caller)", 0, kInt32Max, true));
  // The wide range is for local callers, whose port number does not matter. The check below holds
  // a remote caller to 1..8, so the cast to a byte loses nothing.
  int64_t port = r.Number(21, "the COM port (1..8 for a remote caller)", 0, 255, false);
  if (r.ok() && remote && (port < 1 || port > 8))
    r.Fail(21, "expected the COM port 1..8 of a remote caller, found \"" + Shown(r.Raw(21)) + "\"");
  f.line = remote ? CallerLine::kSerial : CallerLine::kLocal;
  f.com_port = remote ? static_cast<uint8_t>(port) : 0;
  f.board_name = r.TextLine(22, "the BBS name");
  f.sysop_name = r.TextLine(23, "the sysop's name");
  f.upload_bytes = static_cast<int32_t>(r.Statistic(26, kInt32Max / 1024) * 1024);
  f.uploads = static_cast<uint16_t>(r.Statistic(27, 65535));
  f.download_bytes = static_cast<int32_t>(r.Statistic(28, kInt32Max / 1024) * 1024);
  f.downloads = static_cast<uint16_t>(r.Statistic(29, 65535));
  r.Need(30, "the frame (8N1)");
  if (r.Has(31))
    f.lock_baud =
        static_cast<int32_t>(r.Number(31, "the COM port's baud rate", 0, kInt32Max, true));
  if (f.lock_baud == 0) f.lock_baud = f.baud;
  // The time stands in CHAIN.TXT as seconds alone, so the seconds line is noted here and no
  // minutes line.
  f.security_line = 11;
  f.seconds_line = 16;
}

Text ColorString(uint8_t colour) {
  return AnsiForeground(colour) + "m";
}

}  // namespace

// Compares without regard to case, so "DoorSys" matches "doorsys". `kind` is left as it was when
// no name fits.
bool ForeignKindFromName(std::string_view name, ForeignKind& kind) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (ForeignKind k :
       {ForeignKind::kDoor32, ForeignKind::kDoorSys, ForeignKind::kDorInfo, ForeignKind::kChain}) {
    if (lower == ForeignKindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

const char* ForeignKindName(ForeignKind kind) {
  switch (kind) {
    case ForeignKind::kDoor32:
      return "door32";
    case ForeignKind::kDoorSys:
      return "doorsys";
    case ForeignKind::kDorInfo:
      return "dorinfo";
    case ForeignKind::kChain:
      return "chain";
  }
  return "";
}

bool ParseForeignDropFile(ForeignKind kind, std::string_view bytes, ForeignDropFile& out,
                          ForeignError& error) {
  // A fault from an earlier call is cleared first. `out` is written at the very end, so after a
  // false return it still holds what the caller had in it.
  error = ForeignError{};
  if (bytes.size() > kForeignDropFileMax) {
    error.message = "a drop file of " + std::to_string(bytes.size()) +
                    " bytes is too large (at most " + std::to_string(kForeignDropFileMax) + ")";
    return false;
  }
  ForeignDropFile f;
  f.kind = kind;
  LineReader r(bytes, error);
  switch (kind) {
    case ForeignKind::kDoor32:
      ReadDoor32(r, f);
      break;
    case ForeignKind::kDoorSys:
      ReadDoorSys(r, f);
      break;
    case ForeignKind::kDorInfo:
      ReadDorInfo(r, f);
      break;
    case ForeignKind::kChain:
      ReadChain(r, f);
      break;
  }
  if (!r.ok()) return false;
  out = std::move(f);
  return true;
}

int32_t DorInfoNode(std::string_view path) {
  size_t slash = path.find_last_of("/\\:");
  // Folder and drive are cut off first, with either kind of slash, so "C:\BBS\dorinfo12.def" gives
  // 12. "DORINFO.DEF" has no digits between its fixed parts and gives -1.
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  constexpr std::string_view kStart = "DORINFO", kEnd = ".DEF";
  if (name.size() <= kStart.size() + kEnd.size() || name.rfind(kStart, 0) != 0 ||
      name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return -1;
  std::string_view digits =
      std::string_view(name).substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  // At most five digits reach stoi, which therefore cannot overflow; 99999 passes here and is
  // turned down by the range below, as is 0.
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  int32_t n = std::stoi(std::string(digits));
  return n >= 1 && n <= 65535 ? n : -1;
}

// Gives 1 for remote, 0 for local and -1 when the file does not say. It looks at one or two lines
// and does not parse the rest, so a file with faults elsewhere can still answer. Raw reports no
// faults, which is why the error goes unread.
int SaysRemote(ForeignKind kind, std::string_view bytes) {
  ForeignError unused;
  LineReader r(bytes, unused);
  switch (kind) {
    case ForeignKind::kChain: {
      // The keyboard mark is checked before the remote flag and overrules it, as in ReadChain.
      if (r.Raw(20) == "KB" || r.Raw(20) == "kb") return 0;
      std::string_view flag = r.Raw(15);
      return flag == "1" ? 1 : flag == "0" ? 0 : -1;
    }
    case ForeignKind::kDoorSys:
    case ForeignKind::kDorInfo: {
      int port = ComPortNumber(r.Raw(kind == ForeignKind::kDoorSys ? 1 : 4));
      return port < 0 ? -1 : port > 0;
    }
    case ForeignKind::kDoor32:
      break;
  }
  return -1;
}

HandedOverLine LineHandedOver(const ForeignDropFile& f) {
  // Of the four formats, DOOR32.SYS is the one that passes an open handle. For the others, and for
  // a local caller, the empty result means that no line was handed over.
  if (f.kind != ForeignKind::kDoor32 || f.line == CallerLine::kLocal) return {};
  return {f.com_port, f.handle, f.line == CallerLine::kTelnet};
}

void BuildHostRecords(const ForeignDropFile& f, DropFileRecord& d, HostConfigRecord& c) {
  // Both records are cleared first, so a field that the drop file has no value for does not keep
  // one from an earlier use.
  d.Clear();
  d.SetUserName(f.user_name);
  d.SetLocation(f.location);
  d.SetPhoneNumber(f.phone);
  d.SetLastTime(f.last_time);
  d.SetLastDate(f.last_date);
  d.SetBirthDate(f.birth_date);
  d.SetMessagesPosted(f.messages);
  d.SetSecurityLevel(f.security);
  d.SetLastConference(f.conference);
  d.SetCalls(f.calls);
  d.SetUploads(f.uploads);
  d.SetDownloads(f.downloads);
  d.SetScreenLength(f.screen_lines);
  d.SetDownloadBytesToday(f.download_bytes_today);
  d.SetUploadBytes(f.upload_bytes);
  d.SetDownloadBytes(f.download_bytes);
  d.SetComment(f.comment);
  d.SetCommPort(f.com_port);
  d.SetBaudRate(f.baud);
  d.SetLockRate(f.lock_baud);
  d.SetConference(f.conference);
  // The record's node is a single byte while the readers accept up to 65535, so node 300 is stored
  // as 255 instead of wrapping round to 44.
  d.SetHostNode(static_cast<uint8_t>(std::clamp<int32_t>(f.node, 0, 255)));
  d.SetTimeLeft(f.minutes);
  d.SetAnsiFlag(f.ansi ? 1 : 0);
  d.SetLocalFlag(f.line == CallerLine::kLocal ? 1 : 0);
  d.SetCommType(0);  // the built-in UART driver

  c.Clear();
  c.SetBoardName(f.board_name);
  c.SetSysopName(f.sysop_name);
  // None of the four formats carries colours, so the theme and the chat get fixed ones.
  const uint8_t theme[4] = {7, 9, 15, 1};
  for (int n = 1; n <= 4; ++n) c.SetThemeColor(n, ColorString(theme[n - 1]));
  c.SetSysopChatColor(ColorString(14));
  c.SetCallerChatColor(ColorString(11));
}

// Gives the original file with the time and the security level replaced where they changed; other
// bytes, line ends included, are copied as they were.
std::string ForeignWriteBack(std::string_view original, const ForeignDropFile& read,
                             int16_t minutes, uint16_t security) {
  struct Patch {
    Span at;
    std::string text;
  };
  std::vector<Span> lines = SplitLines(original);
  std::vector<Patch> patches;
  auto put = [&](int n, const std::string& text) {
    if (n < 1 || n > static_cast<int>(lines.size())) return;
    // The trimmed range leaves the blanks and the CR around the old value in place.
    patches.push_back({Trimmed(original, lines[static_cast<size_t>(n - 1)]), text});
  };
  minutes = std::max<int16_t>(minutes, 0);
  // Negative time counts as 0 on both sides, so going from -5 to -1 is no change. When the minutes
  // are the same the seconds line is left alone too and keeps its finer value.
  if (minutes != std::max<int16_t>(read.minutes, 0)) {
    put(read.minutes_line, std::to_string(minutes));
    if (read.seconds_line >= 1 && read.seconds_line <= static_cast<int>(lines.size())) {
      Span s = Trimmed(original, lines[static_cast<size_t>(read.seconds_line - 1)]);
      std::string_view old = original.substr(s.begin, s.end - s.begin);
      std::string seconds = std::to_string(minutes * 60);
      // Keeps the number of decimals the host wrote: with 30 minutes left, "2225.78" becomes
      // "1800.00".
      if (size_t dot = old.find('.'); dot != std::string_view::npos) {
        seconds += '.';
        seconds.append(old.size() - dot - 1, '0');
      }
      put(read.seconds_line, seconds);
    }
  }
  if (security != read.security) put(read.security_line, std::to_string(security));

  std::sort(patches.begin(), patches.end(),
            [](const Patch& a, const Patch& b) { return a.at.begin < b.at.begin; });
  std::string out;
  size_t pos = 0;
  for (const Patch& p : patches) {
    // Copies the untouched bytes up to the patch, then skips the old value by moving to its end,
    // so the new text may be shorter or longer than the old.
    out.append(original.substr(pos, p.at.begin - pos));
    out += p.text;
    pos = p.at.end;
  }
  out.append(original.substr(pos));
  return out;
}
