// Where the sysop's shell runs: on the sysop's terminal (the `tty` console) or on
// the attached console that pressed Alt-J, never on the caller's line, whatever
// the line is (standard I/O from socat, an inherited descriptor, a listening
// socket). The caller's typed commands never run, no descriptor of the door's
// reaches the shell, the door's screen is back after EXIT, and the door ends well.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/e2e/caller.h"
#include "tests/e2e/poll.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/case_name.h"

namespace {

namespace fs = std::filesystem;

const char kReminder[] = "Type \"EXIT\" to return to TAMRIX Version 2.67";
const char kBack[] = "Reason:SysOp has left the building...Thnx for waiting.";
// What the shell is asked to run: its descriptors and its interpreter's, listed.
const char kListFds[] = "ls -l /proc/$$/fd /proc/$PPID/fd > fds.txt; echo $$ > shell.pid";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using e2e::WaitForFile;

bool WaitGone(int pid, double seconds = 10) {
  return e2e::Poll(seconds, [&] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

int Pid(const std::string& path) {
  int pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

// The folder as the DOS prompt shows it: C: is the host's own file system.
std::string DosPath(const std::string& dir) {
  std::string p = "C:" + dir;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string FirstRow(const std::string& screen) {
  return screen.substr(0, screen.find('\n'));
}

// Every descriptor of the shell and of COMMAND.COM is the sysop's terminal: no
// socket, pipe or file of the door's.
void ExpectOnlyTerminals(const std::string& listing, const std::string& terminal) {
  std::istringstream lines(listing);
  std::string line;
  int descriptors = 0;
  while (std::getline(lines, line)) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++descriptors;
    std::string target = line.substr(arrow + 4);
    EXPECT_EQ(target.rfind(terminal, 0), 0u) << line;
  }
  EXPECT_GE(descriptors, 6) << listing;  // 0..2 of both at least
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

void Hostfiles(const std::string& dir) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                                 "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "ScreenLength=25",
                                 "UserName=JOHN CALLER"},
        std::vector<std::string>{"create", dir + "/EXPRESS.CF1", "config", "BoardName=Test"}}) {
    args.insert(args.begin(), "hostfile");
    ASSERT_EQ(e2e::Run(args).level, 0);
  }
}

// The door's command in a script of its own, so a host's wrapper (socat) can run it;
// its level goes to the file "level".
std::string DoorScript(const std::string& dir, const std::string& env, bool ignore_hangup = false) {
  std::string path = dir + "/door.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                      << (ignore_hangup ? "trap '' HUP\n" : "") << "cd " << dir << "\n"
                      << "env PCEXPRESS=. TAMRIX_SPEAKER=none SHELL=/bin/bash " << env << " "
                      << e2e::BinaryPath("qrbpager") << " -N1\necho $? > level\n";
  chmod(path.c_str(), 0755);
  return path;
}

struct LineCase {
  const char* name;
  // The command the sysop's terminal runs, for a door script and a port.
  std::string (*command)(const std::string& script, int port);
  const char* door_env;
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

const LineCase kLines[] = {
    {"stdio from socat",
     [](const std::string& script, int port) {
       return "socat TCP-LISTEN:" + std::to_string(port) +
              ",bind=127.0.0.1,reuseaddr EXEC:" + script;
     },
     "TAMRIX_COM1=stdio TAMRIX_CONSOLE=tty"},
    {"fd:5 from socat",
     [](const std::string& script, int port) {
       return "socat TCP-LISTEN:" + std::to_string(port) +
              ",bind=127.0.0.1,reuseaddr EXEC:" + script + ",fdin=5,fdout=5";
     },
     "TAMRIX_COM1=fd:5"},
    {"listen paced", [](const std::string& script, int) { return script; }, nullptr},
};

class ShellOnTheSysopsTerminal : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShellOnTheSysopsTerminal, NeverOnTheCallersLine) {
  const LineCase& c = GetParam();
  std::string dir = e2e::TempDir();
  Hostfiles(dir);
  int port = e2e::FreePort();
  std::string env =
      c.door_env ? c.door_env : "TAMRIX_COM1=listen:127.0.0.1:" + std::to_string(port) + ",cps=960";
  // The page command's descriptors too, at the page that ends the call.
  env += " TAMRIX_PAGE_COMMAND='ls -l /proc/$$/fd > page-fds.txt'";
  std::string script = DoorScript(dir, env);
  e2e::Tmux sysop(c.command(script, port), dir);
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(sysop.WaitFor("Reason:")) << sysop.Screen();
  ASSERT_TRUE(caller.WaitFor("Reason:")) << caller.Received();
  std::string bar = FirstRow(sysop.Screen());

  sysop.Keys("M-j");
  ASSERT_TRUE(caller.WaitFor("SysOp has left the building...")) << caller.Received();
  ASSERT_TRUE(sysop.WaitFor(std::string(kReminder) + "\n" + DosPath(dir) + ">")) << sysop.Screen();
  // The caller tries the shell; the sysop lists the shell's descriptors.
  caller.Send("touch CALLER-WAS-HERE\r");
  sysop.Literal(kListFds);
  sysop.Keys("Enter");
  ASSERT_TRUE(WaitForFile(dir + "/shell.pid")) << sysop.Screen();
  sysop.Literal("EXIT");
  sysop.Keys("Enter");
  sysop.Literal("zz");  // typed ahead before the door is back: no key of the door's
  ASSERT_TRUE(caller.WaitFor("SysOp has left the building...Thnx for waiting."))
      << caller.Received();
  ASSERT_TRUE(sysop.WaitFor(kBack)) << sysop.Screen();
  EXPECT_EQ(FirstRow(sysop.Screen()), bar);  // the status bar back too
  EXPECT_FALSE(fs::exists(dir + "/CALLER-WAS-HERE"));
  ExpectOnlyTerminals(Contents(dir + "/fds.txt"), "/dev/");
  EXPECT_EQ(Contents(dir + "/fds.txt").find("/dev/null"), std::string::npos);

  caller.Send("Back\r");
  ASSERT_TRUE(caller.WaitFor("Thnx for waiting.Back")) << caller.Received();
  EXPECT_EQ(caller.Received().find("zz"), std::string::npos) << caller.Received();
  EXPECT_TRUE(caller.WaitClosed(30));
  ASSERT_TRUE(WaitForFile(dir + "/level", 30)) << sysop.Screen();
  EXPECT_EQ(Contents(dir + "/level"), "0\n");
  ASSERT_TRUE(WaitForFile(dir + "/page-fds.txt"));
  std::string page = Contents(dir + "/page-fds.txt");
  EXPECT_EQ(page.find("socket:"), std::string::npos) << page;
  EXPECT_EQ(page.find(" 3 -> "), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellOnTheSysopsTerminal, ::testing::ValuesIn(kLines),
                         test::CaseName());

// Alt-J on an attached console: the shell on that console's terminal through a
// pseudo-terminal, its size followed; the other console is told and its keys go
// nowhere; after EXIT both show the door. Ctrl-] in the shell detaches, and the
// shell is hung up.
struct HeadlessCase {
  const char* name;
  bool socat;            // the door under socat, the caller on its standard I/O or fd 5
  const char* line;      // TAMRIX_COM1; empty: listen on the port, paced
  const char* exec_opt;  // socat's options for the door's side
};
void PrintTo(const HeadlessCase& c, std::ostream* os) {
  *os << c.name;
}

const HeadlessCase kHeadless[] = {
    {"stdio from socat", true, "stdio", ""},
    {"fd:5 from socat", true, "fd:5", ",fdin=5,fdout=5"},
    {"listen paced", false, "", ""},
};

class ShellOnAnAttachedConsole : public ::testing::TestWithParam<HeadlessCase> {};

TEST_P(ShellOnAnAttachedConsole, RelayedToTheConsoleThatAskedForIt) {
  const HeadlessCase& c = GetParam();
  std::string dir = e2e::TempDir();
  Hostfiles(dir);
  std::string socks = dir + "/consoles";
  int port = e2e::FreePort();
  std::string line = *c.line ? c.line : "listen:127.0.0.1:" + std::to_string(port) + ",cps=2400";
  std::string script =
      DoorScript(dir, "TAMRIX_COM1=" + line + " TAMRIX_CONSOLE=none TAMRIX_ATTACH_DIR=" + socks);
  std::string command = c.socat ? "socat TCP-LISTEN:" + std::to_string(port) +
                                      ",bind=127.0.0.1,reuseaddr EXEC:" + script + c.exec_opt
                                : script;
  // Started as a BBS starts it: no terminal anywhere.
  e2e::Process door({"/bin/sh", "-c", command}, {}, dir);
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(WaitForFile(socks + "/node1")) << door.Err();
  std::string console = "env -u XDG_RUNTIME_DIR TAMRIX_ATTACH_DIR=" + socks +
                        " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager") + " --attach";
  e2e::Tmux first(console, dir);
  e2e::Tmux second(console, dir, 100, 30);
  ASSERT_TRUE(first.WaitFor("Reason:")) << first.Screen();
  ASSERT_TRUE(second.WaitFor("Reason:")) << second.Screen();
  std::string bar = FirstRow(second.Screen());

  first.Keys("M-j");
  ASSERT_TRUE(first.WaitFor(std::string(kReminder) + "\n" + DosPath(dir) + ">")) << first.Screen();
  ASSERT_TRUE(second.WaitFor("The sysop is in a DOS shell on another console")) << second.Screen();
  ASSERT_TRUE(caller.WaitFor("SysOp has left the building...")) << caller.Received();
  caller.Send("touch CALLER-WAS-HERE\r");
  second.Literal("typed elsewhere");
  first.Resize(100, 30);
  first.Literal(std::string("stty size > size.txt; tty > tty.txt; ") + kListFds);
  first.Keys("Enter");
  ASSERT_TRUE(WaitForFile(dir + "/shell.pid")) << first.Screen();
  EXPECT_EQ(Contents(dir + "/size.txt"), "30 100\n");
  std::string pty = Contents(dir + "/tty.txt");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
  ExpectOnlyTerminals(Contents(dir + "/fds.txt"), pty.substr(0, pty.size() - 1));
  first.Literal("EXIT");
  first.Keys("Enter");
  ASSERT_TRUE(first.WaitFor(kBack)) << first.Screen();
  ASSERT_TRUE(second.WaitFor(kBack)) << second.Screen();
  EXPECT_EQ(FirstRow(second.Screen()), bar);
  EXPECT_EQ(second.Screen().find("The sysop is in a DOS shell"), std::string::npos);
  ASSERT_TRUE(caller.WaitFor("SysOp has left the building...Thnx for waiting."));
  // Nothing typed meanwhile reached the door, from the caller or the other console.
  caller.Send("Back");
  ASSERT_TRUE(second.WaitFor(std::string(kBack) + "Back")) << second.Screen();
  EXPECT_FALSE(fs::exists(dir + "/CALLER-WAS-HERE"));

  // Again, and the sysop detaches in the shell: it is hung up, the door goes on.
  fs::remove(dir + "/shell.pid");
  first.Keys("M-j");
  ASSERT_TRUE(caller.WaitFor("BackSysOp has left the building...")) << caller.Received();
  first.Literal("echo $$ > shell.pid");
  first.Keys("Enter");
  ASSERT_TRUE(WaitForFile(dir + "/shell.pid")) << first.Screen();
  first.Keys("C-]");
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_NE(first.Screen().find("qrbpager: detached from node 1; the door goes on"),
            std::string::npos)
      << first.Screen();
  EXPECT_TRUE(WaitGone(Pid(dir + "/shell.pid")));
  ASSERT_TRUE(caller.WaitFor("BackSysOp has left the building...Thnx for waiting."))
      << caller.Received();
  // The reason's line wraps there.
  ASSERT_TRUE(second.WaitFor("Op has left the building...Thnx for waiting.")) << second.Screen();
  caller.Send("\r");
  EXPECT_TRUE(caller.WaitClosed(30));
  ASSERT_TRUE(WaitForFile(dir + "/level", 30)) << door.Err();
  EXPECT_EQ(Contents(dir + "/level"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellOnAnAttachedConsole, ::testing::ValuesIn(kHeadless),
                         test::CaseName());

// Keys from a feed and no console: no shell, the door goes on, its log says why.
TEST(ShellWithoutAConsole, IsRefusedAndTheDoorGoesOn) {
  std::string dir = e2e::TempDir();
  e2e::Result r = e2e::Run(
      {"/bin/sh", "-c",
       "(printf '\\033j'; sleep 1; printf 'hi\\r') | " + e2e::BinaryPath("qrbpager")},
      {"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH=off", "SHELL=/bin/bash"}, dir);
  EXPECT_EQ(r.level, 0) << r.err;
  EXPECT_NE(r.err.find("qrbpager: no shell: the sysop has no console here (keys from a feed or "
                       "a script); the door goes on"),
            std::string::npos)
      << r.err;
}

// The sysop's terminal closes while the shell runs: the door ends as it does when
// its terminal goes (level 99), and no shell is left.
TEST(ShellOnTheSysopsTerminal, ATerminalThatGoesEndsTheDoorAndTheShell) {
  std::string dir = e2e::TempDir();
  std::string script = DoorScript(dir, "", true);
  {
    e2e::Tmux sysop(script, dir);
    ASSERT_TRUE(sysop.WaitFor("Reason:")) << sysop.Screen();
    sysop.Keys("M-j");
    ASSERT_TRUE(sysop.WaitFor(kReminder)) << sysop.Screen();
    sysop.Literal("echo $$ > shell.pid");
    sysop.Keys("Enter");
    ASSERT_TRUE(WaitForFile(dir + "/shell.pid")) << sysop.Screen();
  }  // the terminal goes
  ASSERT_TRUE(WaitForFile(dir + "/level"));
  EXPECT_EQ(Contents(dir + "/level"), "99\n");
  EXPECT_TRUE(WaitGone(Pid(dir + "/shell.pid")));
}

// A child the door swaps out for, COMMAND.COM /C and the program it runs: none of
// them has the caller's line (here an inherited socket, as a Linux BBS hands it).
TEST(ChildDescriptors, NoChildInheritsTheCallersLine) {
  std::string dir = e2e::TempDir();
  std::string child = dir + "/CHILD.SH";
  std::ofstream(child) << "#!/bin/sh\nls -l /proc/$$/fd\n";
  chmod(child.c_str(), 0755);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"swaprun", "0002", child},
        std::vector<std::string>{"swaprun", "0002", "Z:\\COMMAND.COM", "/C", "CHILD.SH"}}) {
    SCOPED_TRACE(run.back());
    e2e::Process door(run,
                      {"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_XMS=1024",
                       "TAMRIX_COM1=fd:5", "TAMRIX_ATTACH=off"},
                      dir, {{5, pair[1]}});
    EXPECT_EQ(door.Wait(30), 0) << door.Err();
    std::string out = door.Out();
    EXPECT_NE(out.find(" 0 -> /dev/null"), std::string::npos) << out;
    EXPECT_EQ(out.find("socket:"), std::string::npos) << out;
    EXPECT_NE(out.find("status 0000"), std::string::npos) << out;
  }
  close(pair[0]);
  close(pair[1]);
}

// The door installed where DOS paths are long (over 66 characters) and in the
// installed layout (COMMAND.COM in ../lib/qrbpager): its COMSPEC, Z:\COMMAND.COM,
// works all the same.
TEST(DoorFiles, TheShellStartsWhereverTheDoorIsInstalled) {
  std::string dir = e2e::TempDir();
  std::string prefix = dir + "/a-folder-with-a-long-name/another-folder-with-a-long-name/opt";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/lib/qrbpager");
  fs::copy_file(e2e::BinaryPath("qrbpager"), prefix + "/bin/qrbpager");
  fs::copy_file(e2e::BinaryPath("COMMAND.COM"), prefix + "/lib/qrbpager/COMMAND.COM");
  ASSERT_GT(DosPath(prefix + "/lib/qrbpager").size(), 66u);
  e2e::Tmux sysop("env TAMRIX_SPEAKER=none SHELL=/bin/sh " + prefix + "/bin/qrbpager", dir);
  ASSERT_TRUE(sysop.WaitFor("Reason:")) << sysop.Screen();
  sysop.Keys("M-j");
  ASSERT_TRUE(sysop.WaitFor(std::string(kReminder) + "\n" + DosPath(dir) + ">")) << sysop.Screen();
  sysop.Literal("echo \"$COMSPEC\" > comspec.txt; EXIT");
  sysop.Keys("Enter");
  ASSERT_TRUE(sysop.WaitFor(kBack)) << sysop.Screen();
  EXPECT_EQ(Contents(dir + "/comspec.txt"), "Z:\\COMMAND.COM\n");
  sysop.Literal("x");
  sysop.Keys("Enter");
  EXPECT_EQ(sysop.WaitExit(30), 0) << sysop.Screen();
}

}  // namespace
