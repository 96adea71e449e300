// The sysop's shell to DOS in a real terminal: Alt-J, a command in the sysop's own
// shell under the DOS prompt, EXIT, and the door goes on; alone and with a caller
// waiting on a socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/caller.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

const char kReminder[] = "Type \"EXIT\" to return to TAMRIX Version 2.67";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder as the DOS prompt shows it: C: is the host's own file system.
std::string DosPath(const std::string& dir) {
  std::string p = "C:" + dir;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

TEST(ShellToDos, LocalSysopRunsACommandAndComesBack) {
  // bash works the prompt out afresh; sh shows the one worked out at the start.
  struct Case {
    std::string shell;
    bool follows_cd;
  } cases[] = {{"/bin/bash", true}, {"/bin/sh", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    const std::string& shell = c.shell;
    std::string dir = e2e::TempDir();
    e2e::Tmux tmux(
        std::string("SHELL=") + shell + " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager"), dir);
    ASSERT_TRUE(tmux.WaitFor("Reason:"));
    tmux.Keys("M-j");
    std::string prompt = DosPath(dir) + ">";
    ASSERT_TRUE(tmux.WaitFor(prompt)) << tmux.Screen();
    tmux.Literal("echo shell-was-here >proof.txt");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("proof.txt\n" + std::string(kReminder) + "\n" + prompt))
        << tmux.Screen();
    tmux.Literal("cd /");
    tmux.Keys("Enter");
    ASSERT_TRUE(
        tmux.WaitFor(prompt + "cd /\n" + kReminder + "\n" + (c.follows_cd ? "C:\\>" : prompt)))
        << tmux.Screen();
    tmux.Literal("EXIT");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("Reason:SysOp has left the building...Thnx for waiting."))
        << tmux.Screen();
    EXPECT_EQ(Contents(dir + "/proof.txt"), "shell-was-here\n");
    tmux.Literal("Back");
    tmux.Keys("Enter");
    EXPECT_EQ(tmux.WaitExit(30), 0) << tmux.Screen();
  }
}

TEST(ShellToDos, CallerWaitsOnASocketWhileTheSysopIsAway) {
  // Unpaced, and paced as a modem: there the UART still holds the message's last
  // characters when the door moves on to the shell.
  for (std::string pacing : {"", ",cps=960"}) {
    SCOPED_TRACE("line" + pacing);
    std::string dir = e2e::TempDir();
    auto hostfile = [](std::vector<std::string> args) {
      args.insert(args.begin(), "hostfile");
      e2e::Result r = e2e::Run(args);
      ASSERT_EQ(r.level, 0) << r.err;
    };
    hostfile({"create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0", "AnsiFlag=1", "TimeLeft=30",
              "CommPort=1", "ScreenLength=25", "UserName=JOHN CALLER"});
    hostfile({"create", dir + "/EXPRESS.CF1", "config", "BoardName=Test Board"});
    // A free port picked beforehand: the door's standard error is the sysop's
    // terminal, which the shell writes its prompt to.
    int port = e2e::FreePort();
    ASSERT_NE(port, 0);
    e2e::Tmux sysop("SHELL=/bin/bash TAMRIX_COM1=listen:127.0.0.1:" + std::to_string(port) +
                        pacing + " PCEXPRESS=. TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager") +
                        " -N1",
                    dir);
    ASSERT_TRUE(sysop.WaitFor("listening on")) << sysop.Screen();
    e2e::TcpCaller caller;
    ASSERT_TRUE(caller.Connect(port));
    ASSERT_TRUE(sysop.WaitFor("Reason:")) << sysop.Screen();
    ASSERT_TRUE(caller.WaitFor("Reason:"));

    sysop.Keys("M-j");
    ASSERT_TRUE(caller.WaitFor("SysOp has left the building...")) << caller.Received() << "\n---\n"
                                                                  << sysop.Screen();
    ASSERT_TRUE(sysop.WaitFor(std::string(kReminder) + "\n" + DosPath(dir) + ">"))
        << sysop.Screen();
    caller.Send("typed while the sysop was away");
    sysop.Literal("echo shell-was-here >proof.txt");
    sysop.Keys("Enter");
    for (int i = 0; i < 500 && !fs::exists(dir + "/proof.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sysop.Literal("EXIT");
    sysop.Keys("Enter");
    ASSERT_TRUE(caller.WaitFor("Thnx for waiting.")) << caller.Received();
    std::string got = caller.Received();
    EXPECT_NE(got.find("SysOp has left the building...Thnx for waiting."), std::string::npos);
    EXPECT_EQ(Contents(dir + "/proof.txt"), "shell-was-here\n");

    // What the caller typed meanwhile never reached the reason field; what comes now does.
    caller.Send("Back");
    ASSERT_TRUE(caller.WaitFor("Thnx for waiting.Back")) << caller.Received();
    EXPECT_EQ(caller.Received().find("typed while"), std::string::npos);
    ASSERT_TRUE(sysop.WaitFor("Thnx for waiting.Back")) << sysop.Screen();
    caller.Send("\r");
    EXPECT_TRUE(caller.WaitClosed(30));
    EXPECT_EQ(sysop.WaitExit(10), 0) << sysop.Screen();
  }
}

}  // namespace
