// The door in a real terminal (tmux, 80 by 25).
#include <gtest/gtest.h>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

TEST(Terminal, LocalRunWithoutHostFilesLeavesTheTerminalAsItWas) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux("echo before; TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  tmux.Keys("Enter");
  EXPECT_EQ(tmux.WaitExit(30), 0);
  // The match at position 0 wants EXIT=0 on the row right after "before", so a single row of the
  // door left on the screen makes the test fail.
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.rfind("before\nEXIT=0\n", 0), 0u) << screen;
}

TEST(Terminal, HelpStaysReadableAfterTheDoorEnds) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux(e2e::BinaryPath("qrbpager") + " -?", dir);
  EXPECT_EQ(tmux.WaitExit(), 0);
  // The help is read after the exit, when the shell has already printed the level below it, so
  // text that vanished with the door would be missed here.
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find(" -?  This help screen switch\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ QRB pAGER for Linux hosts ]"), std::string::npos) << screen;
}

}  // namespace

namespace {

TEST(Terminal, CtrlCIsTheSysopsBreakWithLevel255) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux("TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  // tmux types the key into the pane instead of sending a signal, so the door meets Ctrl-C the way
  // a sysop's keyboard delivers it.
  tmux.Keys("C-c");
  EXPECT_EQ(tmux.WaitExit(), 255);
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.rfind("^C\nEXIT=255\n", 0), 0u) << screen;  // readable after the end
}

TEST(Terminal, SysopHotKeysOnTheStatusBarThenThrowOut) {
  std::string dir = e2e::TempDir();
  e2e::Result made =
      e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA0", "drop", "TimeLeft=30", "LocalFlag=1"});
  ASSERT_EQ(made.level, 0) << made.err;
  e2e::Tmux tmux("PCEXPRESS=" + dir + " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  tmux.Keys("F2");
  ASSERT_TRUE(tmux.WaitFor(" Min [ 30]")) << tmux.Screen();
  // Shift-Up adds one minute, 30 to 31, and Shift-Left takes five, 31 to 26. Waiting for the new
  // number keeps the next key from overtaking the change before it.
  tmux.Keys("S-Up");
  ASSERT_TRUE(tmux.WaitFor(" Min [ 31]")) << tmux.Screen();
  tmux.Keys("S-Left");
  ASSERT_TRUE(tmux.WaitFor(" Min [ 26]")) << tmux.Screen();
  tmux.Keys("Up");  // without Shift the key is the editor's, not a hot key
  tmux.Keys("M-q");
  EXPECT_TRUE(tmux.WaitFor("The Sysop is throwing you out of the door!")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("5 4 3")) << tmux.Screen();
  EXPECT_EQ(tmux.WaitExit(), 1);
}

}  // namespace

namespace {

TEST(Terminal, SysopEditsReachTheWrittenBackDropFile) {
  std::string dir = e2e::TempDir();
  std::string drop = dir + "/PCEDOOR.DA0";
  ASSERT_EQ(
      e2e::Run({"hostfile", "create", drop, "drop", "TimeLeft=30", "SecurityLevel=100"}).level, 0);
  e2e::Tmux tmux("PCEXPRESS=" + dir + " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:"));
  tmux.Keys("F2");
  ASSERT_TRUE(tmux.WaitFor(" LvL [100]"));
  // Shift-PageUp raises the level by five, from 100 to the 105 that the drop file must hold at the
  // end.
  tmux.Keys("S-PPage");
  ASSERT_TRUE(tmux.WaitFor(" LvL [105]")) << tmux.Screen();
  tmux.Keys("S-IC");   // Vip
  tmux.Keys("S-End");  // 50 lines on a 25-line terminal, then back
  ASSERT_TRUE(tmux.WaitFor(" LvL [105]")) << tmux.Screen();
  tmux.Keys("S-End");
  tmux.Keys("M-c");  // a chat, ended with Esc
  tmux.Literal("Hello");
  // Escape goes out once the typed word has shown, so it ends a chat that is really open.
  ASSERT_TRUE(tmux.WaitFor("Hello")) << tmux.Screen();
  tmux.Keys("Escape");
  tmux.Keys("M-h");
  EXPECT_EQ(tmux.WaitExit(), 0);
  // Reads a field through a separate run of the hostfile command, so the value comes from the disk
  // and not from the door's memory. The output ends in a newline.
  auto field = [&](const char* name) { return e2e::Run({"hostfile", "get", drop, name}).out; };
  EXPECT_EQ(field("SecurityLevel"), "105\n");
  EXPECT_EQ(field("Vip"), "1\n");
}

}  // namespace
