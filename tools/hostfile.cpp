// hostfile: makes, shows and changes the host's drop file (PCEDOOR.DA + node) and
// configuration (EXPRESS.CF + node) without a hex editor, and can hold a file open
// with a DOS sharing mode, as another node would. Files are opened through the DOS
// file services, so the sharing rules of the doors apply to it as well.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/cp437.h"
#include "kit/foreign/foreign_drop_files.h"
#include "kit/session/host_files.h"
#include "kit/session/host_records.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/host/posix_files.h"
#include "platform/host/usage.h"

namespace {

constexpr int kBadInput = 1;
constexpr int kFileProblem = 2;
constexpr int kBadSetting = 3;

const char kUsage[] =
    "usage:\n"
    "  hostfile create FILE drop|config [--fill=BYTE] [FIELD=VALUE ...]\n"
    "  hostfile show FILE\n"
    "  hostfile get FILE FIELD\n"
    "  hostfile set FILE FIELD=VALUE ...\n"
    "  hostfile hold FILE MODE     keep FILE open with DOS open MODE (0x12, 0x40, ...)\n"
    "                              until standard input ends; prints \"held\" once open\n"
    "  hostfile from-door32|from-doorsys|from-dorinfo|from-chain FILE [DROP CONFIG]\n"
    "                              the drop file and configuration the door builds from\n"
    "                              another host's drop file: shown, or made as DROP, CONFIG\n"
    "FILE is a host path or a DOS path (drives as in TAMRIX_DRIVE_C and so on).\n"
    "Texts take \\\\, \\e (escape) and \\xHH; numbers are decimal or 0x hexadecimal.\n"
    "Exit levels: 0 done, 1 bad input (nothing written), 2 a file problem, 3 a bad drive "
    "setting.\n";

// Thrown by Fail and caught in main, which prints the message on standard error and makes level
// the exit status.
struct Failure {
  int level;
  std::string message;
};

// Being noreturn, it lets a caller end in Fail without a return value. The throw unwinds the
// stack, so a fully built OpenFile is closed on the way out.
[[noreturn]] void Fail(int level, const std::string& message) {
  throw Failure{level, message};
}

// For the number kinds this is the range NumberValue accepts; kText sends a value through
// TextValue and Shown instead.
enum class Kind { kText, kU8, kU16, kI16, kI32 };

// One named field of a record type. Either the text pair or the number pair of functions is set
// and the other is null, and kind must agree with that, since callers test kind and not the
// pointers. Numbers pass as int64_t so that one signature serves every width, signed or not.
template <class R>
struct Field {
  std::string name;
  Kind kind;
  Text (*get_text)(const R&);
  void (*set_text)(R&, std::string_view);
  int64_t (*get_number)(const R&);
  void (*set_number)(R&, int64_t);
};

// Needs an alias R for the record type where it is used. The name comes from the accessor itself:
// TEXT_FIELD(Comment) makes a field called "Comment" that reads with r.Comment() and writes with
// r.SetComment(s).
#define TEXT_FIELD(F)                                                                              \
  Field<R> {                                                                                       \
#F, Kind::kText,                                                                               \
        [](const R& r) { return r.F(); }, [](R & r, std::string_view s) { r.Set##F(s); }, nullptr, \
                                                                                       nullptr     \
  }
// The setter casts to the getter's type. The value survives that because NumberValue has already
// held it to the range of K, so K must match the type the getter returns.
#define NUMBER_FIELD(F, K)                                                                       \
  Field<R> {                                                                                     \
#F, K, nullptr, nullptr,                                                                     \
        [](const R& r)                                                                           \
             -> int64_t { return r.F(); },                                                       \
                                        [](R & r,                                                \
                                           int64_t                                               \
                                               v) { r.Set##F(static_cast<decltype(r.F())>(v)); } \
  }

// The order here is the order in which Show prints. FindField ignores case and takes the first
// match, so two names must differ in more than case.
std::vector<Field<DropFileRecord>> DropFields() {
  using R = DropFileRecord;
  return {TEXT_FIELD(UserName),
          TEXT_FIELD(Location),
          TEXT_FIELD(PhoneNumber),
          TEXT_FIELD(LastTime),
          TEXT_FIELD(LastDate),
          TEXT_FIELD(FirstDate),
          TEXT_FIELD(BirthDate),
          NUMBER_FIELD(MessagesPosted, Kind::kU16),
          NUMBER_FIELD(MessagesReceived, Kind::kU16),
          NUMBER_FIELD(SecurityLevel, Kind::kU16),
          NUMBER_FIELD(LastConference, Kind::kU16),
          NUMBER_FIELD(Calls, Kind::kU16),
          NUMBER_FIELD(Uploads, Kind::kU16),
          NUMBER_FIELD(Downloads, Kind::kU16),
          NUMBER_FIELD(Ratio, Kind::kU16),
          NUMBER_FIELD(RatioType, Kind::kU16),
          NUMBER_FIELD(ScreenLength, Kind::kU16),
          NUMBER_FIELD(ComputerType, Kind::kU16),
          NUMBER_FIELD(TimePerDay, Kind::kU16),
          NUMBER_FIELD(DownloadBytesToday, Kind::kI32),
          NUMBER_FIELD(UploadBytes, Kind::kI32),
          NUMBER_FIELD(DownloadBytes, Kind::kI32),
          NUMBER_FIELD(KillUser, Kind::kU8),
          NUMBER_FIELD(Vip, Kind::kU8),
          TEXT_FIELD(Comment),
          NUMBER_FIELD(UploadBytesWeek, Kind::kI32),
          NUMBER_FIELD(DownloadBytesWeek, Kind::kI32),
          NUMBER_FIELD(TopUploadCps, Kind::kU16),
          NUMBER_FIELD(TopDownloadCps, Kind::kU16),
          NUMBER_FIELD(ByteCredit, Kind::kI32),
          NUMBER_FIELD(FileCredit, Kind::kI16),
          NUMBER_FIELD(UploadBytesMonth, Kind::kI32),
          NUMBER_FIELD(DownloadBytesMonth, Kind::kI32),
          NUMBER_FIELD(ChatMark, Kind::kU8),
          NUMBER_FIELD(CommPort, Kind::kU8),
          NUMBER_FIELD(BaudRate, Kind::kI32),
          NUMBER_FIELD(LockRate, Kind::kI32),
          NUMBER_FIELD(Conference, Kind::kU8),
          NUMBER_FIELD(HostNode, Kind::kU8),
          NUMBER_FIELD(TimeLeft, Kind::kI16),
          NUMBER_FIELD(AnsiFlag, Kind::kU8),
          NUMBER_FIELD(LocalFlag, Kind::kU8),
          NUMBER_FIELD(CommType, Kind::kU8)};
}

// Entries of the computer-type table that fit before the next field.
constexpr int kComputerTypeEntries = 35;

std::vector<Field<HostConfigRecord>> ConfigFields() {
  using R = HostConfigRecord;
  // Field holds plain function pointers, which cannot capture n, so each colour has its own pair
  // of lambdas and n picks one from the tables: theme(3) takes get[2] and set[2]. Only 1 to 4 are
  // valid.
  auto theme = [](int n) {
    static Text (*const get[4])(const R&) = {
        [](const R& r) { return r.ThemeColor(1); }, [](const R& r) { return r.ThemeColor(2); },
        [](const R& r) { return r.ThemeColor(3); }, [](const R& r) { return r.ThemeColor(4); }};
    static void (*const set[4])(R&, std::string_view) = {
        [](R& r, std::string_view s) { r.SetThemeColor(1, s); },
        [](R& r, std::string_view s) { r.SetThemeColor(2, s); },
        [](R& r, std::string_view s) { r.SetThemeColor(3, s); },
        [](R& r, std::string_view s) { r.SetThemeColor(4, s); }};
    return Field<R>{
        "ThemeColor" + std::to_string(n), Kind::kText, get[n - 1], set[n - 1], nullptr, nullptr};
  };
  return {TEXT_FIELD(BoardName),
          TEXT_FIELD(SysopName),
          TEXT_FIELD(DisplayDir),
          theme(1),
          theme(2),
          theme(3),
          theme(4),
          TEXT_FIELD(SysopChatColor),
          TEXT_FIELD(CallerChatColor),
          NUMBER_FIELD(PortIrq, Kind::kU8),
          NUMBER_FIELD(PortBase, Kind::kU16),
          TEXT_FIELD(BbsLocation)};
}

#undef TEXT_FIELD
#undef NUMBER_FIELD

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is defined for unsigned char values and EOF, and a byte above 0x7F
  // could be negative as a plain char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Code page 437 text as the tool shows it: UTF-8, with control codes and the
// backslash escaped so that the shown value can be given back to "set".
std::string Shown(const Text& t) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    uint8_t b = t.byte(i);
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      // Two digits are written even for small values, because TextValue takes exactly two. Byte
      // 0x1B gives kHex[1] and kHex[11], so \x1B; byte 7 gives \x07.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      cp437::AppendUtf8(out, cp437::Glyph(b));
    }
  }
  return out;
}

// The way back from Shown: turns a UTF-8 argument into code page 437, one byte for each character
// or escape. The field name serves the messages only. A value that cannot be converted ends in
// Fail, before the caller has handed anything to a setter.
std::string TextValue(const std::string& field, std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    auto b = static_cast<uint8_t>(in[i]);
    if (b == '\\') {
      // The size is tested before the next character is looked at, so a single backslash at the
      // end of the value drops through to the Fail below.
      if (i + 1 < in.size() && in[i + 1] == '\\') {
        out += '\\';
        i += 2;
      } else if (i + 1 < in.size() && in[i + 1] == 'e') {
        out += '\x1b';
        i += 2;
      } else if (i + 3 < in.size() && in[i + 1] == 'x' &&
                 std::isxdigit(static_cast<unsigned char>(in[i + 2])) &&
                 std::isxdigit(static_cast<unsigned char>(in[i + 3]))) {
        // Both digits have been checked, so stoi has a valid number to read: \x41 adds the byte
        // 0x41, and i moves past all four characters.
        out += static_cast<char>(std::stoi(std::string(in.substr(i + 2, 2)), nullptr, 16));
        i += 4;
      } else {
        Fail(kBadInput, field + ": unknown escape in \"" + std::string(in) + "\"");
      }
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The first byte tells the length of the sequence: 0xC3 gives 2 and 0xE2 gives 3. A byte from
    // 0x80 to 0xBF cannot start one and gives 0, which is refused, as is a sequence cut off by the
    // end of the value.
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > in.size()) Fail(kBadInput, field + ": the value is not UTF-8");
    // Keeps the payload bits of the first byte, then adds six from each following one. For é,
    // bytes C3 A9: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9, its Unicode number.
    char32_t c = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
    for (int k = 1; k < len; ++k) c = c << 6 | (static_cast<uint8_t>(in[i + k]) & 0x3F);
    int code = cp437::FromUnicode(c);
    if (code < 0)
      Fail(kBadInput,
           field + ": \"" + std::string(in.substr(i, len)) + "\" is not in code page 437");
    out += static_cast<char>(code);
    i += len;
  }
  return out;
}

// Works in int64_t, wider than any field, so a value too large for the field is caught by the
// range test instead of wrapping. An empty value is refused as not a number.
int64_t NumberValue(const std::string& field, Kind kind, const std::string& in) {
  int64_t lo = 0, hi = 0;
  switch (kind) {
    case Kind::kU8:
      hi = 255;
      break;
    case Kind::kU16:
      hi = 65535;
      break;
    case Kind::kI16:
      lo = -32768, hi = 32767;
      break;
    case Kind::kI32:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case Kind::kText:
      break;
  }
  const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
  // The sign is taken off before the base is looked for, so -0x10 is read as -16. A bare 0x is too
  // short for the prefix test, stays decimal and fails on the x.
  bool negative = !in.empty() && in[0] == '-';
  std::string digits = negative ? in.substr(1) : in;
  int base =
      digits.size() > 2 && (digits.compare(0, 2, "0x") == 0 || digits.compare(0, 2, "0X") == 0)
          ? 16
          : 10;
  if (base == 16) digits = digits.substr(2);
  // Twelve digits are enough for each range and keep stoll from overflowing: twelve hexadecimal
  // digits stay below 2 to the 48th. Leading zeros count towards the limit.
  bool ok = !digits.empty() && digits.size() <= 12;
  for (char ch : digits) {
    auto c = static_cast<unsigned char>(ch);
    ok = ok && (base == 16 ? std::isxdigit(c) : std::isdigit(c));
  }
  if (!ok) Fail(kBadInput, field + ": \"" + in + "\" is not a number (" + range + ")");
  int64_t v = std::stoll(digits, nullptr, base);
  if (negative) v = -v;
  if (v < lo || v > hi) Fail(kBadInput, field + ": " + in + " is out of range " + range);
  return v;
}

// ComputerTypes[N] of the configuration, N counted from 0; nothing for other names.
std::optional<size_t> ComputerTypeIndex(const std::string& name) {
  const std::string prefix = "ComputerTypes[";
  // At least one character must stand between the brackets. ComputerTypes[] therefore counts as an
  // ordinary name, which FindField then reports as unknown.
  if (name.size() <= prefix.size() + 1 || !SameNoCase(name.substr(0, prefix.size()), prefix) ||
      name.back() != ']')
    return std::nullopt;
  // For ComputerTypes[12] the name has 17 characters and the prefix 14, so 17 - 14 - 1 = 2
  // characters are taken: "12". A hexadecimal index works too, as NumberValue reads it.
  std::string index = name.substr(prefix.size(), name.size() - prefix.size() - 1);
  int64_t n = NumberValue(name, Kind::kU8, index);
  // Only the upper end needs a test, since the kU8 range has already ruled out negative numbers.
  if (n >= kComputerTypeEntries)
    Fail(kBadInput,
         name + ": the table has entries 0.." + std::to_string(kComputerTypeEntries - 1));
  return static_cast<size_t>(n);
}

// Returns a reference into fields, so the list must outlive its use. A list made in the call to
// Assign lasts until that call is over, which is enough.
template <class R>
const Field<R>& FindField(const std::vector<Field<R>>& fields, const std::string& name) {
  for (const Field<R>& f : fields)
    if (SameNoCase(f.name, name)) return f;
  Fail(kBadInput, "unknown field \"" + name + "\" (\"hostfile show\" lists them)");
}

// Applies one FIELD=VALUE to the record in memory; writing it to the file is left to the caller.
// The split is at the first equals sign, so Comment=a=b stores "a=b".
template <class R>
void Assign(R& r, const std::vector<Field<R>>& fields, const std::string& assignment) {
  size_t eq = assignment.find('=');
  if (eq == std::string::npos) Fail(kBadInput, "\"" + assignment + "\" is not FIELD=VALUE");
  std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  // The computer-type table is handled for the configuration only. For a drop file this block is
  // not compiled, and such a name goes on to FindField, which refuses it.
  if constexpr (std::is_same_v<R, HostConfigRecord>) {
    if (std::optional<size_t> n = ComputerTypeIndex(name)) {
      std::string text = TextValue(name, value);
      r.SetComputerTypeName(*n, text);
      // Reading the entry back shows whether the whole text was stored. If it was not, the record
      // holds altered text by now, but Fail leaves before any caller writes it out.
      if (r.ComputerTypeName(*n).view() != text)
        Fail(kBadInput, name + ": at most " +
                            std::to_string(HostConfigRecord::kComputerTypeSize - 1) +
                            " characters");
      return;
    }
  }
  const Field<R>& f = FindField(fields, name);
  if (f.kind == Kind::kText) {
    std::string text = TextValue(f.name, value);
    f.set_text(r, text);
    // The setter keeps what fits in the field's room.
    if (f.get_text(r).view() != text)
      Fail(kBadInput, f.name + ": at most " + std::to_string(f.get_text(r).size()) + " characters");
  } else {
    f.set_number(r, NumberValue(f.name, f.kind, value));
  }
}

// Both show and get take their values from here, so a field prints the same way in either. Numbers
// come out in decimal, which NumberValue accepts again.
template <class R>
std::string ValueOf(const R& r, const std::vector<Field<R>>& fields, const std::string& name) {
  if constexpr (std::is_same_v<R, HostConfigRecord>) {
    if (std::optional<size_t> n = ComputerTypeIndex(name)) return Shown(r.ComputerTypeName(*n));
  }
  const Field<R>& f = FindField(fields, name);
  return f.kind == Kind::kText ? Shown(f.get_text(r)) : std::to_string(f.get_number(r));
}

template <class R>
void Show(const R& r, const std::vector<Field<R>>& fields) {
  for (const Field<R>& f : fields) std::cout << f.name << '=' << ValueOf(r, fields, f.name) << '\n';
  if constexpr (std::is_same_v<R, HostConfigRecord>) {
    for (int i = 0; i < kComputerTypeEntries; ++i) {
      Text t = r.ComputerTypeName(static_cast<size_t>(i));
      // Empty entries are left out of the listing; asking for one with get still prints an empty
      // line.
      if (!t.empty()) std::cout << "ComputerTypes[" << i << "]=" << Shown(t) << '\n';
    }
  }
}

// Takes the result of a DOS file call, where 0 means success. Anything else is thrown as a file
// problem, so code after a Check can rely on the call having worked.
void Check(uint16_t e, const std::string& what, const std::string& path) {
  if (e) Fail(kFileProblem, path + ": " + what + ": " + dos::ErrorText(e));
}

// A host file held for this tool alone while it is read and rewritten.
struct OpenFile {
  uint16_t handle = 0;
  std::string path;
  std::string bytes;

  explicit OpenFile(const std::string& p, uint8_t mode) : path(p) {
    Check(dos::Open(path, mode, handle), "cannot open", path);
    // Seeking to the end with offset 0 gives the position reached, which is the file's size.
    uint32_t size = 0;
    Check(dos::Seek(handle, dos::kSeekEnd, 0, size), "cannot read", path);
    // The size is all that tells the two kinds apart. WithRecordOfSize chooses the record type by
    // it and Load copies the bytes into that record, so any other size has to stop here.
    if (size != kDropFileSize && size != kHostConfigSize) {
      // A constructor that throws gets no destructor call, so the handle is closed by hand.
      dos::Close(handle);
      Fail(kFileProblem, path + " is " + std::to_string(size) + " bytes: a drop file has " +
                             std::to_string(kDropFileSize) + ", a configuration " +
                             std::to_string(kHostConfigSize));
    }
    bytes.resize(size);
    uint32_t at = 0;
    uint16_t done = 0;
    Check(dos::Seek(handle, dos::kSeekStart, 0, at), "cannot read", path);
    Check(dos::Read(handle, bytes.data(), static_cast<uint16_t>(size), done), "cannot read", path);
    if (done != size) Fail(kFileProblem, path + ": read short");
  }
  ~OpenFile() { dos::Close(handle); }

  // Writes over the old contents from the start, through the handle open since the read, so the
  // sharing mode holds without a gap. The data must be as long as the file, as nothing here
  // shortens it.
  void Rewrite(const uint8_t* data, size_t size) {
    uint32_t at = 0;
    uint16_t done = 0;
    Check(dos::Seek(handle, dos::kSeekStart, 0, at), "cannot write", path);
    Check(dos::Write(handle, data, static_cast<uint16_t>(size), done), "cannot write", path);
    // DOS reports a full disk as a successful write with a smaller count, so the count is tested
    // as well as the error.
    if (done != size) Fail(kFileProblem, path + ": disk full, written short");
  }
};

template <class R>
void Load(R& r, const std::string& bytes) {
  // The record must have room for all the bytes; the callers get it from WithRecordOfSize, given
  // the size of these same bytes.
  std::copy(bytes.begin(), bytes.end(), r.data());
}

// A file made new is the program's alone; a host file gets the mode any new file
// of the sysop's gets (the umask's), set on the open file, not by name.
void GiveUsualMode(uint16_t handle) {
  dos::StandardBinding b;
  // When the handle is not backed by a plain host file, the mode is left alone.
  if (dos::HandleBinding(handle, b) != 0 || b.kind != dos::StandardBinding::Kind::kFile) return;
  // The umask can be read only by setting it, so it is put back at once. With a umask of 022 the
  // file gets 0666 & ~022 = 0644.
  mode_t mask = umask(0);
  umask(mask);
  (void)!fchmod(b.file, 0666 & ~mask);
}

int Create(const std::vector<std::string>& args) {
  if (args.size() < 2) Fail(kBadInput, kUsage);
  const std::string& path = args[0];
  bool drop = SameNoCase(args[1], "drop");
  if (!drop && !SameNoCase(args[1], "config"))
    Fail(kBadInput, "\"" + args[1] + "\": the kind is drop or config");
  // Only one of these is written in the end. The arguments are all applied before the file is
  // made, so a bad one leaves nothing on disk.
  DropFileRecord d;
  HostConfigRecord c;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Arguments take effect from left to right, and a fill covers the whole record. It belongs
    // before the fields: Calls=5 --fill=0 loses the 5.
    if (a.rfind("--fill=", 0) == 0) {
      auto v = static_cast<uint8_t>(NumberValue("--fill", Kind::kU8, a.substr(7)));
      std::fill(d.data(), d.data() + d.size(), v);
      std::fill(c.data(), c.data() + c.size(), v);
    } else if (drop) {
      Assign(d, DropFields(), a);
    } else {
      Assign(c, ConfigFields(), a);
    }
  }
  // Made new in one step: a name another user put there meanwhile (a link to a
  // file of the sysop's) is never followed and emptied.
  uint16_t handle = 0;
  if (uint16_t e = dos::CreateNew(path, 0, handle); e == dos::error::kFileExists)
    Fail(kFileProblem, path + " already exists (\"hostfile set\" changes it)");
  else
    Check(e, "cannot create", path);
  GiveUsualMode(handle);
  const uint8_t* data = drop ? d.data() : c.data();
  size_t size = drop ? d.size() : c.size();
  uint16_t done = 0;
  uint16_t e = dos::Write(handle, data, static_cast<uint16_t>(size), done);
  uint16_t closed = dos::Close(handle);
  if (e || done != size || closed) {
    dos::Delete(path);  // never a file half made
    // A write error is reported ahead of a close error. When both are 0 the count was short, Check
    // returns, and the Fail below reports the full disk.
    Check(e ? e : closed, "cannot write", path);
    Fail(kFileProblem, path + ": disk full, nothing made");
  }
  return 0;
}

// Runs `run` with an empty record of the kind the file's size tells, and its fields.
template <class Run>
void WithRecordOfSize(size_t size, Run run) {
  // Any other size is taken for a configuration, which holds because OpenFile lets only the two
  // sizes through. The callback is compiled for both record types, so its body must suit each.
  if (size == kDropFileSize) {
    DropFileRecord d;
    run(d, DropFields());
  } else {
    HostConfigRecord c;
    run(c, ConfigFields());
  }
}

int ShowOrGet(const std::vector<std::string>& args, bool one) {
  if (args.size() != (one ? 2u : 1u)) Fail(kBadInput, kUsage);
  // Looking does not get in a door's way: only a holder that denies readers stops it.
  OpenFile f(args[0], dos::open_mode::kRead | dos::open_mode::kDenyNone);
  auto run = [&](auto& r, const auto& fields) {
    Load(r, f.bytes);
    if (!one) {
      std::cout << "# " << args[0] << ": "
                << (f.bytes.size() == kDropFileSize ? "drop file" : "configuration") << ", "
                << f.bytes.size() << " bytes\n";
      Show(r, fields);
      return;
    }
    std::cout << ValueOf(r, fields, args[1]) << '\n';
  };
  WithRecordOfSize(f.bytes.size(), run);
  return 0;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() < 2) Fail(kBadInput, kUsage);
  // Others are shut out from the read until the rewrite is done, so a change by another program
  // cannot fall in between and be lost.
  OpenFile f(args[0], dos::open_mode::kReadWrite | dos::open_mode::kDenyAll);
  auto run = [&](auto& r, const auto& fields) {
    Load(r, f.bytes);
    // Every assignment has to succeed before the one rewrite. If the third of three is bad, the
    // first two are dropped with the record and the file stays as it was.
    for (size_t i = 1; i < args.size(); ++i) Assign(r, fields, args[i]);
    f.Rewrite(r.data(), r.size());
  };
  WithRecordOfSize(f.bytes.size(), run);
  return 0;
}

int Hold(const std::vector<std::string>& args) {
  if (args.size() != 2) Fail(kBadInput, kUsage);
  // The mode goes to the DOS open unchanged. In 0x12 the low digit asks for reading and writing
  // and the high digit denies all sharing; 0x40 is read only and denies nothing.
  auto mode = static_cast<uint8_t>(NumberValue("MODE", Kind::kU8, args[1]));
  uint16_t handle = 0;
  Check(dos::Open(args[0], mode, handle), "cannot open", args[0]);
  // endl flushes, which a script waiting for this word on a pipe depends on, as the program then
  // blocks on its input.
  std::cout << "held" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  dos::Close(handle);
  return 0;
}

// Writes a new host file; a file half made is removed.
void MakeFile(const std::string& path, const uint8_t* data, size_t size) {
  // Made new in one step: a name another user put there meanwhile (a link to a
  // file of the sysop's) is never followed and emptied.
  uint16_t handle = 0;
  if (uint16_t e = dos::CreateNew(path, 0, handle); e == dos::error::kFileExists)
    Fail(kFileProblem, path + " already exists (\"hostfile set\" changes it)");
  else
    Check(e, "cannot create", path);
  GiveUsualMode(handle);
  uint16_t done = 0;
  uint16_t e = dos::Write(handle, data, static_cast<uint16_t>(size), done);
  uint16_t closed = dos::Close(handle);
  if (e || done != size || closed) {
    // Comes before the reports, because Check and Fail throw and nothing after them would run.
    dos::Delete(path);
    Check(e ? e : closed, "cannot write", path);
    Fail(kFileProblem, path + ": disk full, nothing made");
  }
}

// Where the door will look for the caller, as the file says.
std::string LineOf(const ForeignDropFile& f) {
  // The cases run from least to most specific: no line at all, a port of 0 that leaves the line to
  // the TAMRIX_COMn binding, a negative descriptor that means standard I/O, and last a descriptor
  // with a number.
  if (f.line == CallerLine::kLocal) return "local";
  std::string com = "on COM" + std::to_string(f.com_port);
  HandedOverLine handed = LineHandedOver(f);
  if (handed.port == 0)
    return com + " (the line TAMRIX_COM" + std::to_string(f.com_port) + " binds)";
  if (handed.descriptor < 0) return com + ": standard I/O";
  return com + ": " + (handed.telnet ? "telnet on descriptor " : "descriptor ") +
         std::to_string(handed.descriptor) + " (standard I/O when it is not open)";
}

int FromForeign(ForeignKind kind, const std::vector<std::string>& args) {
  // One argument shows the result and three also name the two files to make. Two are refused,
  // since the drop file and configuration are made as a pair.
  if (args.size() != 1 && args.size() != 3) Fail(kBadInput, kUsage);
  const std::string& path = args[0];
  uint16_t handle = 0;
  Check(dos::Open(path, dos::open_mode::kRead | dos::open_mode::kDenyNone, handle), "cannot open",
        path);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint16_t done = 0;
    uint16_t e = dos::Read(handle, buffer, sizeof buffer, done);
    // OpenFile accepts only the two host sizes, so this handle is managed by hand and must be
    // closed before Check throws.
    if (e) dos::Close(handle);
    Check(e, "cannot read", path);
    // Ends at the end of the file, or once the limit is passed. A huge file therefore costs at
    // most one buffer, 4096 bytes, beyond kForeignDropFileMax.
    if (done == 0 || bytes.size() > kForeignDropFileMax) break;
    bytes.append(buffer, done);
  }
  dos::Close(handle);
  ForeignDropFile file;
  ForeignError error;
  if (!ParseForeignDropFile(kind, bytes, file, error))
    Fail(kBadInput,
         path + (error.line ? ", line " + std::to_string(error.line) : "") + ": " + error.message);
  DropFileRecord d;
  HostConfigRecord c;
  BuildHostRecords(file, d, c);
  if (args.size() == 3) {
    MakeFile(args[1], d.data(), d.size());
    MakeFile(args[2], c.data(), c.size());
    return 0;
  }
  std::cout << "# " << path << ": " << ForeignKindName(kind) << ", caller " << LineOf(file)
            << "\n# drop file\n";
  Show(d, DropFields());
  std::cout << "# configuration\n";
  Show(c, ConfigFields());
  return 0;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  host::PosixFiles files;
  std::vector<dos::DriveMapping> drives;
  host::BadDriveSetting bad;
  if (!host::ReadDriveSettings(envp, drives, bad)) {
    std::cerr << "hostfile: " << bad.name << " must be " << bad.allowed << ", not \"" << bad.value
              << "\"\n";
    return kBadSetting;
  }
  // The file services keep using the files object, so it has to live until they are detached at
  // the end of main.
  dos::AttachFileSystem(&files, drives);
  std::vector<std::string> args(argv + 1, argv + argc);
  int level = 0;
  try {
    if (args.empty()) Fail(kBadInput, kUsage);
    std::string command = args[0];
    // With the command word removed, each command finds its own first operand, usually the file,
    // at args[0].
    args.erase(args.begin());
    if (command == "create")
      level = Create(args);
    else if (command == "show")
      level = ShowOrGet(args, false);
    else if (command == "get")
      level = ShowOrGet(args, true);
    else if (command == "set")
      level = Set(args);
    else if (command == "hold")
      level = Hold(args);
    else if (ForeignKind kind{};
             command.rfind("from-", 0) == 0 && ForeignKindFromName(command.substr(5), kind))
      level = FromForeign(kind, args);
    else if (command == "-h" || command == "--help" || command == "help")
      std::cout << kUsage;
    else if (command == "--version")
      host::PrintToolVersion("hostfile");
    else
      Fail(kBadInput, "unknown command \"" + command + "\"\n" + kUsage);
  } catch (const Failure& f) {
    // The usage text already ends in a newline, and other messages get one here. back() needs a
    // message that is not empty.
    std::cerr << "hostfile: " << f.message << (f.message.back() == '\n' ? "" : "\n");
    level = f.level;
  }
  // Reached after a failure too, as the catch block only records the level. It detaches the file
  // services before the files object is destroyed.
  dos::AttachFileSystem(nullptr);
  return level;
}
