// The sysop's console in a real terminal (tmux, 80 by 25): letters of other
// languages, the error screen after the door ends, a screen taller than the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// "ö" is Alt-T's code, "É" Alt-Q's, "ú" Alt-H's and "═" the Right key's: typed,
// they are letters at the reason prompt and in chat.
TEST(SysopConsole, LettersWithHotKeyCodesAreTyped) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux("TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  tmux.Literal("x\u00f6\u00c9\u00fa\u2550y");
  ASSERT_TRUE(tmux.WaitFor("x\u00f6\u00c9\u00fa\u2550y")) << tmux.Screen();
  tmux.Keys("M-c");
  tmux.Literal("p\u00f6\u00c9\u00fa\u2550q");
  ASSERT_TRUE(tmux.WaitFor("p\u00f6\u00c9\u00fa\u2550q")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.find("Enter path + filename"), std::string::npos) << screen;
  tmux.Keys("Escape");
  tmux.Keys("M-h");
  EXPECT_EQ(tmux.WaitExit(), 0);
}

// A fault at the reason prompt: the door's screen is gone at the end, the error
// screen's lines are still on the terminal.
TEST(SysopConsole, RuntimeErrorScreenStaysReadable) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux(
      "TAMRIX_SPEAKER=none sh -c 'echo $$ > door.pid; exec " + e2e::BinaryPath("qrbpager") + "'",
      dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  int pid = 0;
  std::ifstream(dir + "/door.pid") >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  EXPECT_EQ(tmux.WaitExit(), 0);
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.rfind("  * TAMRIX has trapped a runtime error.\n\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("  let an error in a door ruine your bbs.\n"), std::string::npos);
  EXPECT_NE(screen.find("  FATAL ERROR: Bad pointer operation at "), std::string::npos) << screen;
  EXPECT_NE(screen.find("  \u2500\u2500\u2500\u2500\u2500\u2500\u2500[ ERROR INFORMATION ]"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\nEXIT=0\n"), std::string::npos) << screen;
}

// 50 lines on a 25-row terminal: the rows that hold the cursor are shown, below the
// bar, so the More prompt of a long file is seen.
TEST(SysopConsole, TallScreenOnAShortTerminalFollowsTheCursor) {
  std::string dir = e2e::TempDir();
  ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA0", "drop", "TimeLeft=30",
                      "LocalFlag=1", "ScreenLength=50"})
                .level,
            0);
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "Line " + std::to_string(i) + "\r\n";
  std::ofstream(dir + "/LONG.TXT", std::ios::binary) << text;
  e2e::Tmux tmux("PCEXPRESS=" + dir + " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  tmux.Keys("F1");
  ASSERT_TRUE(tmux.WaitFor(" User ["));
  tmux.Keys("S-End");
  tmux.Keys("M-t");
  ASSERT_TRUE(tmux.WaitFor("Enter path + filename")) << tmux.Screen();
  tmux.Literal(dir + "/LONG.TXT");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("More [Y/n] >")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.rfind(" User [", 0), 0u) << screen;  // the bar on top
  EXPECT_NE(screen.find("Line 49\n"), std::string::npos) << screen;
  EXPECT_EQ(Count(screen, "\n"), 25u);
  tmux.Keys("n");
  tmux.Keys("M-h");
  EXPECT_EQ(tmux.WaitExit(), 0);
}

}  // namespace
