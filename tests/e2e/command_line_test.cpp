// The door's command line as a sysop meets it: help, errors and exit levels.
#include <gtest/gtest.h>

#include "tests/e2e/run_binary.h"

namespace {

std::string Rule() {
  std::string dashes;
  for (int i = 0; i < 25; ++i) dashes += "\u2500";
  return dashes + "[ QRB pAGER for Linux hosts ]" + dashes;
}

const std::string kHelp =
    "\n"
    " Valid command line switches for all doors written with TAMRIX Version 2.67\n"
    "\n"
    "\n"
    " -A  Force no ANSI color switch\n"
    " -C  Force no carrier checking switch\n"
    " -D  Force no direct screen writes switch\n"
    " -L  Force local mode switch\n"
    " -I  Force internal ansi emulation switch\n"
    " -N  Node number switch\n"
    " -T  Time limit override switch\n"
    " -Q  Local quiet mode switch\n"
    " -?  This help screen switch\n"
    "\n" +
    Rule() + "\n";

std::string ErrorScreen(const std::string& line) {
  return "\nTAMRIX 2.67: Abnormal termination.\n" + line +
         "\n\nUse /? or -? for help with command line switches...\n\n";
}

struct Case {
  std::vector<std::string> args;
  int level;
  std::string out;
};

// The host program's long options print and end, wherever they stand, before any
// setting is read or a line waits for its caller.
TEST(CommandLine, LongHelpAndVersionEndAtOnce) {
  const struct {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"--help"}, "Usage: qrbpager [SWITCH ...]\n"},
      {{"-N1", "--help"}, "Usage: qrbpager [SWITCH ...]\n"},
      {{"--version"}, "qrbpager " QRB_VERSION "\n"},
      {{"--attach", "--version"}, "qrbpager " QRB_VERSION "\n"},
  };
  std::string dir = e2e::TempDir();
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"qrbpager"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A listening line and a bad setting would each be met first by a door that ran.
    e2e::Result r = e2e::Run(argv, {"TAMRIX_COM1=listen:127.0.0.1:0", "TAMRIX_ADAPTER=bad"}, dir);
    EXPECT_EQ(r.level, 0) << c.args.back();
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "") << c.args.back();
  }
  // Every line of the usage fits an 80-column terminal.
  e2e::Result r = e2e::Run({"qrbpager", "--help"}, {}, dir);
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
}

// Two dashes are the host program's: anything else so written is refused before a
// page could start, with the option it was likely meant to be.
TEST(CommandLine, MistypedLongOptionsAreRefused) {
  const std::string tail = "; qrbpager --help lists the options\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--hepl"}, "qrbpager: unknown option --hepl (did you mean --help?)" + tail},
      {{"-N1", "--versoin"}, "qrbpager: unknown option --versoin (did you mean --version?)" + tail},
      {{"--atach"}, "qrbpager: unknown option --atach (did you mean --attach?)" + tail},
      {{"--HELP"}, "qrbpager: unknown option --HELP (did you mean --help?)" + tail},
      {{"--frobnicate"}, "qrbpager: unknown option --frobnicate" + tail},
      {{"-N1", "--attach"}, "qrbpager: --attach goes first: qrbpager --attach [NODE | --list]\n"},
      {{"--list"}, "qrbpager: --list goes first: qrbpager --attach [NODE | --list]\n"},
  };
  std::string dir = e2e::TempDir();
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"qrbpager"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::Result r = e2e::Run(argv, {"TAMRIX_COM1=listen:127.0.0.1:0", "TAMRIX_ADAPTER=bad"}, dir);
    EXPECT_EQ(r.level, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST(CommandLine, HelpAndErrorsExactlyWithTheirLevels) {
  const std::string e1 = ErrorScreen("ERROR #1 Unknown or incorrect argument on command line.");
  const std::string e2 =
      ErrorScreen("ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9");
  const Case cases[] = {
      {{"-?"}, 0, kHelp}, {{"/?"}, 0, kHelp}, {{"foo"}, 1, e1},
      {{"-"}, 1, e1},     {{"-N:7"}, 2, e2},  {{"-Q", "-N7", "-?"}, 0, kHelp},
  };
  std::string dir = e2e::TempDir();
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"qrbpager"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::Result r = e2e::Run(argv, {}, dir);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.level, c.level) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST(CommandLine, BadBindingSettingStopsBeforeTheDoorRuns) {
  e2e::Result r = e2e::Run({"qrbpager", "-?"}, {"TAMRIX_CONSOLE=vga"});
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("TAMRIX_CONSOLE"), std::string::npos);
}

}  // namespace
