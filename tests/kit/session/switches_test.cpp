/*
 * Feeds command lines and PCEXPRESS values to the door and checks the exit level, the text shown
 * and the settings left in the global DoorSession. Most switches are rows of a table run by a
 * single test body; help, a door's own leading argument and the length limit of the host folder
 * have tests of their own. The session is examined after the door has ended, so these tests depend
 * on its values surviving the run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"

namespace {

// Compared byte for byte with the whole output. The number in the text is also the exit level.
const char kError1[] =
    "\r\nTAMRIX 2.67: Abnormal termination.\r\n"
    "ERROR #1 Unknown or incorrect argument on command line.\r\n"
    "\r\nUse /? or -? for help with command line switches...\r\n\r\n";
const char kError2[] =
    "\r\nTAMRIX 2.67: Abnormal termination.\r\n"
    "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\r\n"
    "\r\nUse /? or -? for help with command line switches...\r\n\r\n";

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  int level;
  const char* out;  // null: no output expected
  // Looks at the session after the run; left empty, the session is not checked.
  std::function<bool()> session_ok;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTable, LevelOutputAndSession) {
  const SwitchCase& c = GetParam();
  std::vector<std::string> argv = {"QRBPAGER.EXE"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  test::TestHost host(argv);
  EXPECT_EQ(host.RunDoor(), c.level);
  EXPECT_EQ(host.out(), c.out ? c.out : "");
  if (c.session_ok) {
    EXPECT_TRUE(c.session_ok());
  }
}

// The lambdas in the table can use this without a capture because it has static storage. They read
// DoorSession when they are called, not when the table is built.
const auto& S = DoorSession;

// Arguments are taken in order and the first one that ends the door decides: "x" before "-?" gives
// error 1 and no help. A word without a dash or slash is an error, while an unknown letter behind
// one is ignored. -NX passes and leaves node 0, but a bare -N ends with level 2.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTable,
    ::testing::Values(
        SwitchCase{"none",
                   {},
                   0,
                   nullptr,
                   [] { return S.NodeNumber == 0 && !S.QuietMode && S.DirectScreenWrites; }},
        SwitchCase{"quiet_lower", {"-q"}, 0, nullptr, [] { return S.QuietMode; }},
        SwitchCase{"quiet_upper", {"-Q"}, 0, nullptr, [] { return S.QuietMode; }},
        SwitchCase{"quiet_word", {"/Quiet"}, 0, nullptr, [] { return S.QuietMode; }},
        SwitchCase{"direct", {"-d"}, 0, nullptr, [] { return !S.DirectScreenWrites; }},
        SwitchCase{"node7", {"-N7"}, 0, nullptr, [] { return S.NodeNumber == 7; }},
        SwitchCase{"node_slash", {"/n3"}, 0, nullptr, [] { return S.NodeNumber == 3; }},
        SwitchCase{"node_letter", {"-NX"}, 0, nullptr, [] { return S.NodeNumber == 0; }},
        SwitchCase{"node_colon", {"-N:7"}, 2, kError2, nullptr},
        SwitchCase{"node_missing", {"-N"}, 2, kError2, nullptr},
        SwitchCase{"lone_dash", {"-"}, 1, kError1, nullptr},
        SwitchCase{"plain_word", {"foo"}, 1, kError1, nullptr},
        SwitchCase{"error_before_help", {"x", "-?"}, 1, kError1, nullptr},
        SwitchCase{"error_after_good", {"-Q", "bad"}, 1, kError1, nullptr},
        SwitchCase{"pass2_flags",
                   {"-A", "-c", "/L", "-t", "-i"},
                   0,
                   nullptr,
                   [] {
                     return !S.AnsiOn && !S.CarrierCheck && S.LocalMode && !S.TimeLimitOn &&
                            S.InternalAnsi;
                   }},
        SwitchCase{"unknown_letter_ignored", {"-Z", "/xyz"}, 0, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SwitchCase>& case_info) { return case_info.param.name; });

TEST(Switches, HelpEndsWithLevelZeroAndListsEverySwitch) {
  for (const char* arg : {"-?", "/?"}) {
    // Help stands before "bad", so the door ends with 0 without complaining about it, and -Q does
    // not silence the help text.
    test::TestHost host({"QRBPAGER.EXE", "-Q", arg, "bad"});
    EXPECT_EQ(host.RunDoor(), 0) << arg;
    const std::string& out = host.out();
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix; the closing rule that follows is checked separately.
    EXPECT_EQ(
        out.rfind("\r\n Valid command line switches for all doors written with TAMRIX Version "
                  "2.67\r\n\r\n\r\n -A  Force no ANSI color switch\r\n"
                  " -C  Force no carrier checking switch\r\n"
                  " -D  Force no direct screen writes switch\r\n"
                  " -L  Force local mode switch\r\n"
                  " -I  Force internal ansi emulation switch\r\n"
                  " -N  Node number switch\r\n"
                  " -T  Time limit override switch\r\n"
                  " -Q  Local quiet mode switch\r\n"
                  " -?  This help screen switch\r\n\r\n",
                  0),
        0u)
        << arg;
    // The closing rule: box-drawing line characters around a bracketed credit.
    size_t rule = out.rfind("\r\n", out.size() - 3) + 2;
    // The search began in front of the final line break and so found the one before it. For
    // "ab\r\nXY\r\n", 8 characters long, rule is 4 and the length 8 - 4 - 2 = 2, which gives "XY".
    std::string line = out.substr(rule, out.size() - rule - 2);
    ASSERT_GT(line.size(), 10u);
    // Cast because char may be signed, and 196 would then compare as -60.
    EXPECT_EQ(static_cast<uint8_t>(line.front()), 196);
    EXPECT_EQ(static_cast<uint8_t>(line.back()), 196);
    EXPECT_NE(line.find("[ "), std::string::npos);
  }
}

TEST(Switches, FirstSwitchArgSkipsEarlierArguments) {
  // A door that takes an argument of its own sets FirstSwitchArg past it.
  test::TestHost host({"QRBPAGER.EXE", "notaswitch", "-Q"});
  // The start-up is spelled out in place of RunDoor because FirstSwitchArg must be set before
  // KitStartup reads the switches. Index 1 is "notaswitch", which would otherwise end the door
  // with level 1; index 2 is -Q.
  int level = host.Run([] {
    InitializeModules();
    DoorSession.FirstSwitchArg = 2;
    KitStartup();
  });
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(DoorSession.QuietMode);
}

struct HostDirCase {
  // Null leaves PCEXPRESS unset, "" sets it to nothing; both must give an empty HostDir, not a
  // lone backslash.
  const char* value;
  const char* expected;
};

void PrintTo(const HostDirCase& c, std::ostream* os) {
  *os << (c.value ? c.value : "(unset)");
}

class HostDir : public ::testing::TestWithParam<HostDirCase> {};

TEST_P(HostDir, OneTrailingBackslash) {
  std::vector<std::string> env;
  if (GetParam().value) env.push_back(std::string("PCEXPRESS=") + GetParam().value);
  test::TestHost host({"QRBPAGER.EXE"}, env);
  EXPECT_EQ(host.RunDoor(), 0);
  EXPECT_EQ(DoorSession.HostDir, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Env, HostDir,
                         ::testing::Values(HostDirCase{"C:\\BBS", "C:\\BBS\\"},
                                           HostDirCase{"C:\\BBS\\", "C:\\BBS\\"},
                                           HostDirCase{nullptr, ""}, HostDirCase{"", ""}));

TEST(HostDirLength, CutTo79Characters) {
  // The value is 3 + 100 = 103 characters long, well over the limit; it must be cut at the end and
  // keep its beginning.
  test::TestHost host({"QRBPAGER.EXE"}, {"PCEXPRESS=C:\\" + std::string(100, 'D')});
  EXPECT_EQ(host.RunDoor(), 0);
  EXPECT_EQ(DoorSession.HostDir.size(), 79u);
  EXPECT_EQ(DoorSession.HostDir.substr(0, 3), "C:\\");
}

}  // namespace
