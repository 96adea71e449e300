/*
 * Checks the reading of four kinds of drop file written by other hosts, the records built from
 * them, the writing back of changed values, and what a file tells about the caller's line. Each
 * kind has one complete sample as a list of lines; With and First derive a case from it by
 * changing or cutting lines, and Lines joins the result into file bytes. Parse then runs the
 * parser and, if that succeeds, BuildHostRecords and FieldsOf, so the tables can compare plain
 * texts by field name. Failures are compared by line number and exact message.
 */
#include "kit/foreign/foreign_drop_files.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The line end follows each line, the last one included, so {"a", "b"} gives "a\r\nb\r\n". A case
// for a file whose last line has no end joins the lines before it here and appends the last by
// hand. Some cases pass "\n" to show that files with bare line feeds are read, and written back,
// just as well.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// Eleven lines, and the tables refer to them by number counted from 1: 1 is the comm type, 2 the
// descriptor, 3 the speed, 4 the board, 6 the real name, 7 the alias, 8 the security level, 9 the
// minutes left, 10 the graphics mode and 11 the node. Changing the order here would silently
// change what each With in the tables edits.
const std::vector<std::string> kDoor32 = {"2",      "5",   "38400", "Mystic BBS", "12", "John Doe",
                                          "Johnny", "110", "45",    "1",          "3"};

// The long form; the first 31 lines are the short one.
const std::vector<std::string> kDoorSys = {"COM2:",
                                           "38400",
                                           "8",
                                           "4",
                                           "115200",
                                           "Y",
                                           "Y",
                                           "Y",
                                           "Y",
                                           "John Doe",
                                           "Springfield, IL",
                                           "555-123-4567",
                                           "555-765-4321",
                                           "SECRET",
                                           "110",
                                           "1456",
                                           "03/14/1998",
                                           "2700",
                                           "45",
                                           "GR",
                                           "23",
                                           "Y",
                                           "1,2,3",
                                           "7",
                                           "01/01/2099",
                                           "12",
                                           "Z",
                                           "10",
                                           "20",
                                           "300",
                                           "999999",
                                           "10/22/1970",
                                           "C:\\BBS\\MAIN\\",
                                           "C:\\BBS\\GEN\\",
                                           "Sam Sysop",
                                           "Johnny",
                                           "00:05",
                                           "Y",
                                           "N",
                                           "Y",
                                           "14",
                                           "10",
                                           "07/07/2026",
                                           "14:32",
                                           "07:30",
                                           "6",
                                           "3",
                                           "23456",
                                           "76329",
                                           "Likes pagers",
                                           "10",
                                           "283"};

const std::vector<std::string> kDorInfo = {
    "The Board", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "DOE", "Springfield, IL",
    "1",         "110", "45",    "-1"};

const std::vector<std::string> kChain = {"12",
                                         "Johnny",
                                         "John Doe",
                                         "",
                                         "30",
                                         "M",
                                         "16097.00",
                                         "05/19/89",
                                         "80",
                                         "25",
                                         "110",
                                         "0",
                                         "0",
                                         "1",
                                         "1",
                                         "2725.78",
                                         "C:\\WWIV\\GFILES\\",
                                         "C:\\WWIV\\DATA\\",
                                         "890519.LOG",
                                         "38400",
                                         "2",
                                         "TDS BBS",
                                         "Sam Sysop",
                                         "83520",
                                         "554",
                                         "5050",
                                         "22",
                                         "42",
                                         "1",
                                         "8N1",
                                         "115200",
                                         "7400"};

// The line number counts from 1, as in the error messages, and must lie within the list, since
// nothing here checks it. The list is taken by value, so the shared samples stay as they are and
// calls can be nested: With(With(kDoor32, 8, "0"), 9, "100") changes two lines of one copy.
std::vector<std::string> With(std::vector<std::string> lines, size_t line, std::string value) {
  lines[line - 1] = std::move(value);
  return lines;
}

// Gives the first n lines, as in a file that was cut short; n must not be larger than the list.
// First(kDoor32, 10) drops the node number and nothing else.
std::vector<std::string> First(const std::vector<std::string>& lines, size_t n) {
  return {lines.begin(), lines.begin() + static_cast<long>(n)};
}

using Fields = std::map<std::string, std::string>;

// The fields the conversion fills, as texts.
Fields FieldsOf(const DropFileRecord& d, const HostConfigRecord& c) {
  auto s = [](const Text& t) { return std::string(t.view()); };
  // Takes the widest integer so that the record's differing number types all end up as comparable
  // decimal text, with negative values kept.
  auto n = [](int64_t v) { return std::to_string(v); };
  // ExpectFields walks over this map, so a field takes part in the check for unexpected values
  // only if it is listed here. A field newly filled by the conversion needs its entry, or no table
  // can see it.
  return {{"UserName", s(d.UserName())},
          {"Location", s(d.Location())},
          {"PhoneNumber", s(d.PhoneNumber())},
          {"LastTime", s(d.LastTime())},
          {"LastDate", s(d.LastDate())},
          {"BirthDate", s(d.BirthDate())},
          {"Comment", s(d.Comment())},
          {"SecurityLevel", n(d.SecurityLevel())},
          {"TimeLeft", n(d.TimeLeft())},
          {"AnsiFlag", n(d.AnsiFlag())},
          {"LocalFlag", n(d.LocalFlag())},
          {"CommType", n(d.CommType())},
          {"CommPort", n(d.CommPort())},
          {"BaudRate", n(d.BaudRate())},
          {"LockRate", n(d.LockRate())},
          {"HostNode", n(d.HostNode())},
          {"ScreenLength", n(d.ScreenLength())},
          {"Calls", n(d.Calls())},
          {"Uploads", n(d.Uploads())},
          {"Downloads", n(d.Downloads())},
          {"UploadBytes", n(d.UploadBytes())},
          {"DownloadBytes", n(d.DownloadBytes())},
          {"DownloadBytesToday", n(d.DownloadBytesToday())},
          {"MessagesPosted", n(d.MessagesPosted())},
          {"Conference", n(d.Conference())},
          {"LastConference", n(d.LastConference())},
          {"BoardName", s(c.BoardName())},
          {"SysopName", s(c.SysopName())},
          {"ThemeColor1", s(c.ThemeColor(1))},
          {"CallerChatColor", s(c.CallerChatColor())}};
}

struct Parsed {
  bool ok;
  ForeignDropFile file;
  // Has a meaning after a failed parse; the tests print it when a file that should be accepted is
  // refused.
  ForeignError error;
  // Stays empty when the parse fails, which is why the tests assert ok before they look a field
  // up.
  Fields fields;
};

Parsed Parse(ForeignKind kind, const std::string& bytes) {
  Parsed p;
  p.ok = ParseForeignDropFile(kind, bytes, p.file, p.error);
  if (p.ok) {
    // Fresh records for each parse, so a field that the conversion leaves alone shows its starting
    // value and nothing from an earlier case.
    DropFileRecord d;
    HostConfigRecord c;
    BuildHostRecords(p.file, d, c);
    p.fields = FieldsOf(d, c);
  }
  return p;
}

// Only the fields named; every other one must be empty or zero.
void ExpectFields(const Fields& got, const Fields& expected) {
  // Walks over what was produced, not over what was expected, so a value that turns up in a field
  // the case does not name is an error too. The short DOOR.SYS case names no BirthDate, for
  // example, because the 31 lines stop just before it, and the field must then be empty.
  for (const auto& [name, value] : got) {
    // The two colours have defaults and so are not empty in any case; they are compared on their
    // own below.
    if (name == "ThemeColor1" || name == "CallerChatColor") continue;
    auto it = expected.find(name);
    if (it != expected.end())
      EXPECT_EQ(value, it->second) << name;
    else
      EXPECT_TRUE(value.empty() || value == "0") << name << " is " << value;
  }
  // The colours the kit uses without a configuration of its host's.
  EXPECT_EQ(got.at("ThemeColor1"), "\x1b[0;37m");
  EXPECT_EQ(got.at("CallerChatColor"), "\x1b[0;1;36m");
}

struct FormatCase {
  const char* name;
  ForeignKind kind;
  std::string bytes;
  // Has to name each field that comes out neither empty nor "0"; a field left out is expected to
  // be blank.
  Fields expected;
};
// GoogleTest finds this overload through the parameter's namespace and prints the case name in its
// messages instead of a dump of the structure's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ForeignFormat, FieldByField) {
  const FormatCase& c = GetParam();
  Parsed p = Parse(c.kind, c.bytes);
  // Stops here on a refused file and shows the parser's own message; going on would compare an
  // empty field map.
  ASSERT_TRUE(p.ok) << "line " << p.error.line << ": " << p.error.message;
  ExpectFields(p.fields, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ForeignDropFiles, ForeignFormat,
    ::testing::Values(FormatCase{"door32",
                                 ForeignKind::kDoor32,
                                 Lines(kDoor32),
                                 {{"UserName", "Johnny"},
                                  {"SecurityLevel", "110"},
                                  {"TimeLeft", "45"},
                                  {"AnsiFlag", "1"},
                                  {"CommPort", "1"},
                                  {"BaudRate", "38400"},
                                  {"LockRate", "38400"},
                                  {"HostNode", "3"},
                                  {"ScreenLength", "24"},
                                  {"BoardName", "Mystic BBS"}}},
                      // Line 36 (a host's short chat handle) is not the name: line 10 is.
                      FormatCase{"doorsys_long",
                                 ForeignKind::kDoorSys,
                                 Lines(kDoorSys),
                                 {{"UserName", "John Doe"},
                                  {"Location", "Springfield, IL"},
                                  {"PhoneNumber", "555-123-4567"},
                                  {"LastTime", "07:30"},
                                  {"LastDate", "03/14/98"},
                                  {"BirthDate", "10/22/70"},
                                  {"Comment", "Likes pagers"},
                                  {"SecurityLevel", "110"},
                                  {"TimeLeft", "45"},
                                  {"AnsiFlag", "1"},
                                  {"CommPort", "2"},
                                  {"BaudRate", "38400"},
                                  {"LockRate", "115200"},
                                  {"HostNode", "4"},
                                  {"ScreenLength", "23"},
                                  {"Calls", "1456"},
                                  {"Uploads", "10"},
                                  {"Downloads", "20"},
                                  {"UploadBytes", "24018944"},
                                  {"DownloadBytes", "78160896"},
                                  {"DownloadBytesToday", "307200"},
                                  {"MessagesPosted", "283"},
                                  {"Conference", "7"},
                                  {"LastConference", "7"},
                                  {"SysopName", "Sam Sysop"}}},
                      // Two-digit years as they are.
                      FormatCase{
                          "doorsys_short_local",
                          ForeignKind::kDoorSys,
                          Lines(With(With(First(kDoorSys, 31), 1, "COM0:"), 17, "3/4/98"), "\n"),
                          {{"UserName", "John Doe"},
                           {"Location", "Springfield, IL"},
                           {"PhoneNumber", "555-123-4567"},
                           {"LastDate", "03/04/98"},
                           {"SecurityLevel", "110"},
                           {"TimeLeft", "45"},
                           {"AnsiFlag", "1"},
                           {"LocalFlag", "1"},
                           {"BaudRate", "38400"},
                           {"LockRate", "115200"},
                           {"HostNode", "4"},
                           {"ScreenLength", "23"},
                           {"Calls", "1456"},
                           {"Uploads", "10"},
                           {"Downloads", "20"},
                           {"DownloadBytesToday", "307200"},
                           {"Conference", "7"},
                           {"LastConference", "7"}}},
                      FormatCase{"dorinfo",
                                 ForeignKind::kDorInfo,
                                 Lines(kDorInfo),
                                 {{"UserName", "JOHN DOE"},
                                  {"Location", "Springfield, IL"},
                                  {"SecurityLevel", "110"},
                                  {"TimeLeft", "45"},
                                  {"AnsiFlag", "1"},
                                  {"CommPort", "1"},
                                  {"BaudRate", "38400"},
                                  {"LockRate", "38400"},
                                  {"ScreenLength", "24"},
                                  {"BoardName", "The Board"},
                                  {"SysopName", "Sam Sysop"}}},
                      FormatCase{"chain",
                                 ForeignKind::kChain,
                                 Lines(kChain, "\n"),
                                 {{"UserName", "Johnny"},
                                  {"LastDate", "05/19/89"},
                                  {"SecurityLevel", "110"},
                                  {"TimeLeft", "45"},  // 2725.78 seconds
                                  {"AnsiFlag", "1"},
                                  {"CommPort", "2"},
                                  {"BaudRate", "38400"},
                                  {"LockRate", "115200"},
                                  {"ScreenLength", "25"},
                                  {"Uploads", "22"},
                                  {"Downloads", "1"},
                                  {"UploadBytes", "5171200"},
                                  {"DownloadBytes", "43008"},
                                  {"BoardName", "TDS BBS"},
                                  {"SysopName", "Sam Sysop"}}}),
    [](const ::testing::TestParamInfo<FormatCase>& case_info) { return case_info.param.name; });

struct VariantCase {
  const char* name;
  ForeignKind kind;
  std::string bytes;
  // Unlike FormatCase, a field that is not named here is not looked at, so a row can concentrate
  // on the one line it changes.
  Fields expected;  // only these fields are checked
};
void PrintTo(const VariantCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(ForeignVariant, Field) {
  const VariantCase& c = GetParam();
  Parsed p = Parse(c.kind, c.bytes);
  ASSERT_TRUE(p.ok) << "line " << p.error.line << ": " << p.error.message;
  // The lookup uses at(), so a name that FieldsOf does not produce fails the test instead of
  // passing unnoticed.
  for (const auto& [name, value] : c.expected) EXPECT_EQ(p.fields.at(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(
    ForeignDropFiles, ForeignVariant,
    ::testing::Values(VariantCase{"door32_local",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 1, "0")),
                                  {{"LocalFlag", "1"}, {"CommPort", "0"}}},
                      VariantCase{"door32_no_alias",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 7, "")),
                                  {{"UserName", "John Doe"}}},
                      VariantCase{"door32_ascii",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 10, "0")),
                                  {{"AnsiFlag", "0"}}},
                      VariantCase{"door32_avatar_speaks_ansi",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 10, "2")),
                                  {{"AnsiFlag", "1"}}},
                      // Hosts that give unlimited time: as much as the record holds.
                      VariantCase{"door32_minutes_beyond_the_record",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 9, "99999")),
                                  {{"TimeLeft", "32767"}}},
                      VariantCase{"door32_blanks_around_values_and_end_of_file_mark",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 9, " 45 \t")) + "\x1a",
                                  {{"TimeLeft", "45"}}},
                      VariantCase{"door32_last_line_without_line_end",
                                  ForeignKind::kDoor32,
                                  Lines(First(kDoor32, 10)) + "7",
                                  {{"HostNode", "7"}}},
                      VariantCase{"door32_utf8_name_to_code_page_437",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 7, "J\xc3\xb6rg \xe2\x99\xa5")),
                                  {{"UserName", "J\x94rg \x03"}}},
                      VariantCase{"door32_code_page_437_name_kept",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 7, "J\x94rg")),
                                  {{"UserName", "J\x94rg"}}},
                      VariantCase{"door32_name_cut_to_its_room",
                                  ForeignKind::kDoor32,
                                  Lines(With(kDoor32, 7, std::string(40, 'x'))),
                                  {{"UserName", std::string(30, 'x')}}},
                      VariantCase{"doorsys_lower_case_port_without_colon",
                                  ForeignKind::kDoorSys,
                                  Lines(With(kDoorSys, 1, "com3")),
                                  {{"CommPort", "3"}, {"LocalFlag", "0"}}},
                      VariantCase{"doorsys_no_graphics",
                                  ForeignKind::kDoorSys,
                                  Lines(With(kDoorSys, 20, "NG")),
                                  {{"AnsiFlag", "0"}}},
                      VariantCase{"doorsys_four_digit_birth_year_with_dashes",
                                  ForeignKind::kDoorSys,
                                  Lines(With(kDoorSys, 32, "10-22-1970")),
                                  {{"BirthDate", "10/22/70"}}},
                      VariantCase{"doorsys_statistics_that_are_no_numbers_are_zero",
                                  ForeignKind::kDoorSys,
                                  Lines(With(With(kDoorSys, 16, "many"), 24, "G")),
                                  {{"Calls", "0"}, {"Conference", "0"}}},
                      VariantCase{"dorinfo_ascii",
                                  ForeignKind::kDorInfo,
                                  Lines(With(kDorInfo, 10, "0")),
                                  {{"AnsiFlag", "0"}}},
                      VariantCase{"dorinfo_graphics_2_is_ansi_too",
                                  ForeignKind::kDorInfo,
                                  Lines(With(kDorInfo, 10, "2")),
                                  {{"AnsiFlag", "1"}}},
                      VariantCase{"dorinfo_local",
                                  ForeignKind::kDorInfo,
                                  Lines(With(kDorInfo, 4, "COM0")),
                                  {{"LocalFlag", "1"}, {"CommPort", "0"}}},
                      VariantCase{"dorinfo_without_the_thirteenth_line",
                                  ForeignKind::kDorInfo,
                                  Lines(First(kDorInfo, 12)),
                                  {{"TimeLeft", "45"}}},
                      VariantCase{"dorinfo_alias_in_the_first_name_alone",
                                  ForeignKind::kDorInfo,
                                  Lines(With(kDorInfo, 8, "")),
                                  {{"UserName", "JOHN"}}},
                      VariantCase{"chain_local",
                                  ForeignKind::kChain,
                                  Lines(With(With(kChain, 15, "0"), 21, "0")),
                                  {{"LocalFlag", "1"}, {"CommPort", "0"}}},
                      // A local session as a real host writes it: the keyboard instead of a speed.
                      VariantCase{"chain_local_keyboard",
                                  ForeignKind::kChain,
                                  Lines(With(With(With(kChain, 15, "0"), 20, "KB"), 21, "0")),
                                  {{"LocalFlag", "1"}, {"CommPort", "0"}, {"BaudRate", "0"}}},
                      VariantCase{"chain_whole_seconds",
                                  ForeignKind::kChain,
                                  Lines(With(kChain, 16, "600")),
                                  {{"TimeLeft", "10"}}},
                      // Synchronet's: 30 lines, the last the frame, no speed of the COM port.
                      VariantCase{"chain_without_the_port_speed",
                                  ForeignKind::kChain,
                                  Lines(First(kChain, 30)),
                                  {{"CommPort", "2"},
                                   {"BaudRate", "38400"},
                                   {"LockRate", "38400"},
                                   {"LocalFlag", "0"},
                                   {"TimeLeft", "45"}}}),
    [](const ::testing::TestParamInfo<VariantCase>& case_info) { return case_info.param.name; });

struct BadCase {
  const char* name;
  ForeignKind kind;
  std::string bytes;
  // Counted from 1; 0 means that the file as a whole is refused, as for one that is too large. For
  // a file that ends early it is the number of the first line not found.
  int line;
  // Compared in full, so a change of wording in the parser has to be repeated in the table.
  std::string message;
};
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedForeignFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedForeignFile, NamesTheLineAndWhatWasExpected) {
  const BadCase& c = GetParam();
  ForeignDropFile f;
  ForeignError e;
  // The same output objects are passed as for a good file, but after a failure the test reads just
  // the error.
  EXPECT_FALSE(ParseForeignDropFile(c.kind, c.bytes, f, e));
  EXPECT_EQ(e.line, c.line);
  EXPECT_EQ(e.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    ForeignDropFiles, MalformedForeignFile,
    ::testing::Values(
        BadCase{"empty", ForeignKind::kDoor32, "", 1,
                "expected the comm type (0 local, 1 serial, 2 telnet) (a whole number 0..2); the "
                "file is empty"},
        BadCase{"door32_comm_type", ForeignKind::kDoor32, Lines(With(kDoor32, 1, "3")), 1,
                "expected the comm type (0 local, 1 serial, 2 telnet) (a whole number 0..2), "
                "found \"3\""},
        BadCase{"door32_minutes", ForeignKind::kDoor32, Lines(With(kDoor32, 9, "45 min")), 9,
                "expected the minutes left (a whole number -32768..32767), found \"45 min\""},
        // A terminal is never sent the file's codes: a title and clipboard sequence.
        BadCase{"door32_control_codes_shown", ForeignKind::kDoor32,
                Lines(With(kDoor32, 9,
                           "\x1b]0;X\x07\x1b]52;c;aGk=\x07\x7f\x9b"
                           "2J")),
                9,
                "expected the minutes left (a whole number -32768..32767), found "
                "\"^[]0;X^G^[]52;c;aGk=^G^??2J\""},
        BadCase{"door32_negative_security", ForeignKind::kDoor32, Lines(With(kDoor32, 8, "-5")), 8,
                "expected the security level (a whole number 0..65535), found \"-5\""},
        BadCase{"door32_short", ForeignKind::kDoor32, Lines(First(kDoor32, 10)), 11,
                "expected the node number (a whole number 0..65535); the file ends after line "
                "10"},
        // Past what a node number can be: an error, as below 0, never another node.
        BadCase{"door32_node_past_65535", ForeignKind::kDoor32, Lines(With(kDoor32, 11, "70000")),
                11, "expected the node number (a whole number 0..65535), found \"70000\""},
        BadCase{"door32_node_past_int32", ForeignKind::kDoor32,
                Lines(With(kDoor32, 11, "2147483648")), 11,
                "expected the node number (a whole number 0..65535), found \"2147483648\""},
        BadCase{"doorsys_node_past_65535", ForeignKind::kDoorSys, Lines(With(kDoorSys, 4, "70000")),
                4, "expected the node number (a whole number 0..65535), found \"70000\""},
        BadCase{"door32_first_fault_wins", ForeignKind::kDoor32,
                Lines(With(With(kDoor32, 8, "high"), 9, "long")), 8,
                "expected the security level (a whole number 0..65535), found \"high\""},
        BadCase{"doorsys_port", ForeignKind::kDoorSys, Lines(With(kDoorSys, 1, "COM9:")), 1,
                "expected the COM port, COM0: (local) to COM8, found \"COM9:\""},
        BadCase{"doorsys_graphics", ForeignKind::kDoorSys, Lines(With(kDoorSys, 20, "ANSI")), 20,
                "expected the graphics mode (GR, NG, 7E or RIP), found \"ANSI\""},
        BadCase{"doorsys_short", ForeignKind::kDoorSys, Lines(First(kDoorSys, 30)), 31,
                "expected the daily download limit in K; the file ends after line 30"},
        BadCase{"dorinfo_baud", ForeignKind::kDorInfo, Lines(With(kDorInfo, 5, "FAST,N,8,1")), 5,
                "expected the baud rate, such as 38400 BAUD,N,8,1, found \"FAST,N,8,1\""},
        BadCase{"chain_remote_flag", ForeignKind::kChain, Lines(With(kChain, 15, "2")), 15,
                "expected the remote flag (0 local, 1 remote) (a whole number 0..1), found \"2\""},
        BadCase{"chain_remote_without_port", ForeignKind::kChain, Lines(With(kChain, 21, "0")), 21,
                "expected the COM port 1..8 of a remote caller, found \"0\""},
        BadCase{"chain_short", ForeignKind::kChain, Lines(First(kChain, 29)), 30,
                "expected the frame (8N1); the file ends after line 29"},
        BadCase{"chain_port_speed", ForeignKind::kChain, Lines(With(kChain, 31, "fast")), 31,
                "expected the COM port's baud rate (a whole number 0..2147483647), found \"fast\""},
        BadCase{"chain_seconds", ForeignKind::kChain, Lines(With(kChain, 16, "45:00")), 16,
                "expected the seconds left (seconds, such as 2225 or 2225.78), found \"45:00\""},
        BadCase{"too_large", ForeignKind::kDoor32, std::string(kForeignDropFileMax + 1, '1'), 0,
                "a drop file of 16385 bytes is too large (at most 16384)"}),
    [](const ::testing::TestParamInfo<BadCase>& case_info) { return case_info.param.name; });

struct WriteBackCase {
  const char* name;
  ForeignKind kind;
  std::string original;
  // Signed, because a caller can be over the limit; a negative value such as -7 is written to the
  // file as 0.
  int16_t minutes;
  // Written to the file's security line when it differs from the value that was read; 0 is used
  // for a caller who is locked out.
  uint16_t security;
  // The whole file, so lines that should not change are checked along with the ones that should.
  std::string expected;
};
void PrintTo(const WriteBackCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignWriteBackCase : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(ForeignWriteBackCase, OnlyWhatChangedIsRewritten) {
  const WriteBackCase& c = GetParam();
  ForeignDropFile f;
  ForeignError e;
  // The write-back needs the parsed file beside the original bytes, so a sample that does not
  // parse ends the test here.
  ASSERT_TRUE(ParseForeignDropFile(c.kind, c.original, f, e)) << e.message;
  EXPECT_EQ(ForeignWriteBack(c.original, f, c.minutes, c.security), c.expected);
}

// The new values go into the original text and the rest stays byte for byte, including the
// end-of-file mark and the kind of line end. Nine minutes in DOOR.SYS change two lines, 18 to 540
// seconds and 19 to 9. Twenty minutes in a chain file become 1200.00 if the old value had decimals
// and 1200 if it had none. The blanks around " 45 " remain around the 30, and "9" may grow to
// "100", which moves the text after it.
INSTANTIATE_TEST_SUITE_P(
    ForeignDropFiles, ForeignWriteBackCase,
    ::testing::Values(WriteBackCase{"door32_minutes", ForeignKind::kDoor32, Lines(kDoor32), 30, 110,
                                    Lines(With(kDoor32, 9, "30"))},
                      WriteBackCase{"door32_nothing_changed", ForeignKind::kDoor32,
                                    Lines(kDoor32) + "\x1a", 45, 110, Lines(kDoor32) + "\x1a"},
                      WriteBackCase{"door32_overdue_is_zero_minutes", ForeignKind::kDoor32,
                                    Lines(kDoor32), -7, 110, Lines(With(kDoor32, 9, "0"))},
                      WriteBackCase{"door32_lock_out_and_a_longer_number", ForeignKind::kDoor32,
                                    Lines(With(kDoor32, 9, "9")), 100, 0,
                                    Lines(With(With(kDoor32, 8, "0"), 9, "100"))},
                      WriteBackCase{"doorsys_minutes_and_seconds", ForeignKind::kDoorSys,
                                    Lines(kDoorSys, "\n"), 9, 110,
                                    Lines(With(With(kDoorSys, 18, "540"), 19, "9"), "\n")},
                      WriteBackCase{"dorinfo_blanks_kept", ForeignKind::kDorInfo,
                                    Lines(With(kDorInfo, 12, " 45 ")), 30, 115,
                                    Lines(With(With(kDorInfo, 11, "115"), 12, " 30 "))},
                      WriteBackCase{"chain_seconds_keep_their_decimals", ForeignKind::kChain,
                                    Lines(kChain), 20, 110, Lines(With(kChain, 16, "1200.00"))},
                      WriteBackCase{"chain_whole_seconds", ForeignKind::kChain,
                                    Lines(With(kChain, 16, "2725")), 20, 110,
                                    Lines(With(kChain, 16, "1200"))}),
    [](const ::testing::TestParamInfo<WriteBackCase>& case_info) { return case_info.param.name; });

TEST(ForeignDropFiles, KindNames) {
  // Upper and lower case are treated alike, so these mixed spellings must be recognised.
  for (const char* name : {"door32", "DOORSYS", "DorInfo", "chain"}) {
    ForeignKind k{};
    EXPECT_TRUE(ForeignKindFromName(name, k)) << name;
  }
  ForeignKind k{};
  // The name of a kind is not the name of its file: "doorsys" is known, but "door.sys" with its
  // dot is refused, as is an empty name.
  EXPECT_FALSE(ForeignKindFromName("door.sys", k));
  EXPECT_FALSE(ForeignKindFromName("", k));
}

}  // namespace

namespace {

TEST(ForeignDropFiles, LineHandedOver) {
  struct {
    ForeignKind kind;
    std::string bytes;
    // 1 when the host passes an open line to the door, 0 when it does not; in the rows with 0 the
    // two members after it are placeholders that the loop does not compare.
    uint8_t port;
    int32_t descriptor;
    bool telnet;
  } const cases[] = {
      {ForeignKind::kDoor32, Lines(kDoor32), 1, 5, true},                  // a telnet socket
      {ForeignKind::kDoor32, Lines(With(kDoor32, 2, "-1")), 1, -1, true},  // standard I/O
      {ForeignKind::kDoor32, Lines(With(kDoor32, 1, "1")), 1, 5, false},   // a serial handle
      {ForeignKind::kDoor32, Lines(With(kDoor32, 1, "0")), 0, -1, false},  // local
      // The other formats name a COM port only: its line is the sysop's to bind.
      {ForeignKind::kDoorSys, Lines(kDoorSys), 0, -1, false},
      {ForeignKind::kDorInfo, Lines(kDorInfo), 0, -1, false},
      {ForeignKind::kChain, Lines(kChain), 0, -1, false},
  };
  for (const auto& c : cases) {
    // Goes through the full parse, since LineHandedOver works on the parsed file and not on its
    // bytes.
    Parsed p = Parse(c.kind, c.bytes);
    ASSERT_TRUE(p.ok) << p.error.message;
    HandedOverLine line = LineHandedOver(p.file);
    EXPECT_EQ(line.port, c.port) << c.bytes;
    // Without a handed-over line there is no descriptor or telnet setting to compare.
    if (line.port == 0) continue;
    EXPECT_EQ(line.descriptor, c.descriptor) << c.bytes;
    EXPECT_EQ(line.telnet, c.telnet) << c.bytes;
  }
}

// What another file of the host says of the caller, from its one line, even when
// the door could not run from the file (Synchronet's 30-line CHAIN.TXT).
TEST(ForeignDropFiles, SaysRemote) {
  struct {
    ForeignKind kind;
    std::string bytes;
    int remote;
  } const cases[] = {
      {ForeignKind::kChain, Lines(kChain), 1},
      {ForeignKind::kChain, Lines(With(kChain, 15, "0")), 0},
      {ForeignKind::kChain, Lines(With(kChain, 20, "KB")), 0},  // the keyboard: local
      {ForeignKind::kChain, Lines(First(kChain, 30)), 1},
      {ForeignKind::kChain, Lines(With(kChain, 15, "yes")), -1},
      {ForeignKind::kDoorSys, Lines(kDoorSys), 1},
      {ForeignKind::kDoorSys, Lines(With(kDoorSys, 1, "COM0:")), 0},
      {ForeignKind::kDorInfo, Lines(kDorInfo), 1},
      {ForeignKind::kDorInfo, Lines(With(kDorInfo, 4, "COM0")), 0},
      {ForeignKind::kDorInfo, "", -1},
      {ForeignKind::kDoor32, Lines(kDoor32), -1},  // the file in question, never its witness
  };
  // Works on the raw bytes with no parse before it, so a file that the parser would refuse can
  // still give an answer.
  for (const auto& c : cases) EXPECT_EQ(SaysRemote(c.kind, c.bytes), c.remote) << c.bytes;
}

}  // namespace
