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
  std::string screen = tmux.Screen();
  EXPECT_EQ(screen.rfind("before\nEXIT=0\n", 0), 0u) << screen;
}

TEST(Terminal, HelpStaysReadableAfterTheDoorEnds) {
  std::string dir = e2e::TempDir();
  e2e::Tmux tmux(e2e::BinaryPath("qrbpager") + " -?", dir);
  EXPECT_EQ(tmux.WaitExit(), 0);
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find(" -?  This help screen switch\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ QRB pAGER for Linux hosts ]"), std::string::npos) << screen;
}

}  // namespace
