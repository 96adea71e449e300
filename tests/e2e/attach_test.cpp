// A headless door and the sysop's consoles attached to it from tmux panes: the
// door's screen with its bar, hot keys and chat from there, detaching and coming
// back, two consoles at once, the list of doors, users who may not attach, the
// page tone and the page command, a console that is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/wav.h"

extern char** environ;

namespace {

bool WaitForFile(const std::string& path, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  struct stat st {};
  while (std::chrono::steady_clock::now() < end) {
    if (stat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || st.st_size > 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A door started in the background with no terminal, as a BBS starts it.
class HeadlessDoor {
 public:
  HeadlessDoor(const std::string& dir, std::vector<std::string> args,
               const std::vector<std::string>& env, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind("TAMRIX_", 0) != 0 && entry.rfind("PCEXPRESS=", 0) != 0 &&
          entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
        envs.push_back(entry);
    }
    envs.push_back("TAMRIX_CONSOLE=none");
    envs.push_back("TAMRIX_SPEAKER=none");
    envs.push_back("PCEXPRESS=" + dir);
    for (const std::string& e : env) envs.push_back(e);
    std::vector<std::string> argv = prefix;
    argv.push_back(e2e::BinaryPath("qrbpager"));
    for (std::string& a : args) argv.push_back(a);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      int out = open((dir + "/door.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> a, e;
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      for (std::string& s : envs) e.push_back(s.data());
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
  }
  ~HeadlessDoor() {
    if (pid_ > 0 && level_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() {
    if (level_ != -2) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    level_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  int Wait(double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return level_;
  }

 private:
  pid_t pid_ = -1;
  int level_ = -2;
};

class AttachTest : public ::testing::Test {
 protected:
  AttachTest() : dir(e2e::TempDir()), socks(dir + "/consoles") {}

  void Drop(int node, const std::string& name) {
    ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA" + std::to_string(node), "drop",
                        "UserName=" + name, "TimeLeft=30", "LocalFlag=1"})
                  .level,
              0);
  }
  std::string Console(const std::string& extra = "TAMRIX_SPEAKER=none",
                      const std::string& args = "") {
    return "env -u XDG_RUNTIME_DIR TAMRIX_ATTACH_DIR=" + socks + " " + extra + " " +
           e2e::BinaryPath("qrbpager") + " --attach " + args;
  }
  std::vector<std::string> DoorEnv() { return {"TAMRIX_ATTACH_DIR=" + socks}; }

  std::string dir, socks;
};

TEST_F(AttachTest, WatchChatDetachAndAttachAgain) {
  Drop(0, "JOHN DOE");
  HeadlessDoor door(dir, {}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  {
    e2e::Tmux console(Console(), dir);
    ASSERT_TRUE(console.WaitFor("Reason:")) << console.Screen();
    std::string screen = console.Screen();
    EXPECT_NE(screen.find("QRB pAGER v2.o fOR pC-eXPRESS"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Using TAMRIX Version 2.67"), std::string::npos) << screen;
    console.Keys("F1");
    ASSERT_TRUE(console.WaitFor(" User [JOHN DOE")) << console.Screen();
    console.Literal("Hello");
    ASSERT_TRUE(console.WaitFor("Hello")) << console.Screen();
    // The caller's colour and the sysop's: the chat's echo in yellow.
    console.Keys("M-c");
    console.Literal("Yo");
    ASSERT_TRUE(console.WaitFor("Yo")) << console.Screen();
    std::string coloured = console.ScreenWithAttributes();
    size_t yo = coloured.find("Yo");
    EXPECT_NE(coloured.rfind("\x1b[93m", yo), std::string::npos) << coloured;  // yellow
    e2e::Result list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
    EXPECT_NE(list.out.find("   0  JOHN DOE                        chat\n"), std::string::npos)
        << list.out;
    console.Keys("Escape");
    console.Keys("C-]");
    EXPECT_EQ(console.WaitExit(), 0);
    EXPECT_NE(console.Screen().find("qrbpager: detached from node 0; the door goes on"),
              std::string::npos)
        << console.Screen();
  }
  EXPECT_TRUE(door.Running());
  e2e::Tmux again(Console(), dir);
  ASSERT_TRUE(again.WaitFor(" User [JOHN DOE")) << again.Screen();  // the screen as it is now
  EXPECT_NE(again.Screen().find("Hello"), std::string::npos) << again.Screen();
  again.Keys("M-h");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(again.WaitExit(), 0);
  EXPECT_NE(again.Screen().find("qrbpager: the door on node 0 has ended"), std::string::npos)
      << again.Screen();
}

TEST_F(AttachTest, TwoConsolesSeeOneScreenAndBothType) {
  HeadlessDoor door(dir, {"-N3"}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node3"));
  e2e::Tmux first(Console("TAMRIX_SPEAKER=none", "3"), dir);
  e2e::Tmux second(Console("TAMRIX_SPEAKER=none", "3"), dir, 100, 30);
  ASSERT_TRUE(first.WaitFor("Reason:"));
  ASSERT_TRUE(second.WaitFor("Reason:"));
  first.Literal("one ");
  ASSERT_TRUE(second.WaitFor("one ")) << second.Screen();
  second.Literal("two");
  ASSERT_TRUE(first.WaitFor("one two")) << first.Screen();
  second.Keys("M-q");  // throw out: level 1
  EXPECT_EQ(door.Wait(), 1);
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_EQ(second.WaitExit(), 0);
}

TEST_F(AttachTest, ListShowsEveryDoorAndWhatItIsDoing) {
  e2e::Result none = e2e::Run({"qrbpager", "--attach"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_EQ(none.level, 1);
  EXPECT_NE(none.err.find("qrbpager: no door is running"), std::string::npos) << none.err;

  Drop(1, "ANNA \xc3\x96STERBERG");  // UTF-8 in, code page 437 in the file
  Drop(2, "BERT");
  HeadlessDoor one(dir, {"-N1"}, DoorEnv());
  HeadlessDoor two(dir, {"-N2"}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node1"));
  ASSERT_TRUE(WaitForFile(socks + "/node2"));
  e2e::Result list;
  for (int i = 0; i < 200; ++i) {  // until both are at their prompt
    list = e2e::Run({"qrbpager", "--attach"}, {"TAMRIX_ATTACH_DIR=" + socks});
    size_t first = list.out.find("waiting for the reason");
    if (first != std::string::npos &&
        list.out.find("waiting for the reason", first + 1) != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(list.level, 0) << list.err;
  EXPECT_EQ(list.out,
            "Node  Caller                          Doing\n"
            "   1  ANNA \xc3\x96STERBERG                  waiting for the reason\n"
            "   2  BERT                            waiting for the reason\n");
  e2e::Result bad = e2e::Run({"qrbpager", "--attach", "7"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_EQ(bad.level, 1);
  EXPECT_EQ(bad.err, "qrbpager: no door is running on node 7\n");
}

// The door runs as nobody; root reaches the socket past its file modes and is
// still refused by the door's own check of who is calling.
TEST_F(AttachTest, OtherUsersAreRefusedAndSeeNothing) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  chmod(dir.c_str(), 0777);
  {
    HeadlessDoor door(dir, {}, DoorEnv(), as_nobody);
    ASSERT_TRUE(WaitForFile(socks + "/node0")) << ReadFile(dir + "/door.out");
    e2e::Result r = e2e::Run({"qrbpager", "--attach", "0"}, {"TAMRIX_ATTACH_DIR=" + socks});
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(r.err,
              "qrbpager: node 0 refuses user 0 (root): only user 65534 (nobody) may attach\n");
    EXPECT_EQ(r.out, "");  // nothing of the screen
    EXPECT_TRUE(door.Running());
  }
  // The other way round the folder keeps a stranger out before the door is asked.
  std::string root_socks = dir + "/root-consoles";
  HeadlessDoor door(dir, {}, {"TAMRIX_ATTACH_DIR=" + root_socks});
  ASSERT_TRUE(WaitForFile(root_socks + "/node0"));
  std::vector<std::string> argv = as_nobody;
  argv.push_back(e2e::BinaryPath("qrbpager"));
  argv.push_back("--attach");
  argv.push_back("0");
  e2e::Result r = e2e::Run(argv, {"TAMRIX_ATTACH_DIR=" + root_socks});
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.err, "qrbpager: cannot reach node 0: Permission denied\n");
  EXPECT_EQ(r.out, "");
}

// A group the sysop names may attach; the folder and socket become the group's.
TEST_F(AttachTest, MembersOfTheNamedGroupMayAttach) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  chmod(dir.c_str(), 0755);
  HeadlessDoor door(dir, {"-N4"}, {"TAMRIX_ATTACH_DIR=" + socks, "TAMRIX_ATTACH_GROUP=65534"});
  ASSERT_TRUE(WaitForFile(socks + "/node4")) << ReadFile(dir + "/door.out");
  struct stat st {};
  ASSERT_EQ(stat(socks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(st.st_gid, 65534u);
  ASSERT_EQ(stat((socks + "/node4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  auto as = [&](const std::string& gid) {
    return e2e::Run({"/usr/bin/setpriv", "--reuid=4321", "--regid=" + gid, "--clear-groups",
                     e2e::BinaryPath("qrbpager"), "--attach", "--list"},
                    {"TAMRIX_ATTACH_DIR=" + socks});
  };
  e2e::Result member = as("65534");
  EXPECT_EQ(member.level, 0) << member.err;
  EXPECT_NE(member.out.find("   4  -"), std::string::npos) << member.out;
  e2e::Result stranger = as("4321");
  EXPECT_EQ(stranger.level, 1);
  EXPECT_NE(stranger.err.find("Permission denied"), std::string::npos) << stranger.err;
}

struct BadSettingCase {
  const char* name;
  std::string setting;
  std::string message;
};

TEST_F(AttachTest, BadSettingsStopTheDoorWithLevel3) {
  const BadSettingCase cases[] = {
      {"attach", "TAMRIX_ATTACH=yes", "qrbpager: TAMRIX_ATTACH must be on or off, not \"yes\"\n"},
      {"relative folder", "TAMRIX_ATTACH_DIR=consoles",
       "qrbpager: TAMRIX_ATTACH_DIR must be an absolute path, not \"consoles\"\n"},
      {"group", "TAMRIX_ATTACH_GROUP=no-such-group",
       "qrbpager: TAMRIX_ATTACH_GROUP must be a group of this machine (name or number), not "
       "\"no-such-group\"\n"},
      {"folder without a parent", "TAMRIX_ATTACH_DIR=" + dir + "/a/b",
       "qrbpager: cannot make the console folder " + dir + "/a/b: No such file or directory\n"},
  };
  for (const BadSettingCase& c : cases) {
    e2e::Result r = e2e::Run({"qrbpager"}, {c.setting}, dir, "x\r");
    EXPECT_EQ(r.level, 3) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
  }
}

// A folder that others may write to could hold anyone's socket: the console does
// not let a program it cannot trust draw on the sysop's terminal.
TEST_F(AttachTest, ConsoleRefusesASocketOthersCouldHavePlaced) {
  HeadlessDoor door(dir, {}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  ASSERT_EQ(chmod(socks.c_str(), 0777), 0);
  e2e::Result r = e2e::Run({"qrbpager", "--attach", "0"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.err,
            "qrbpager: others may write to the console folder " + socks + "; not attaching\n");
  EXPECT_EQ(r.out, "");
}

// The caller's name and reason hold shell syntax; they reach the command only as
// values in its environment.
TEST_F(AttachTest, PageCommandGetsNodeCallerAndReason) {
  Drop(5, "$(touch named)");
  std::string command = "env | grep ^QRB_ | sort > pages.txt";
  e2e::Result r =
      e2e::Run({"qrbpager", "-N5"},
               {"PCEXPRESS=" + dir, "TAMRIX_ATTACH_DIR=" + socks, "TAMRIX_PAGE_COMMAND=" + command},
               dir, "Help\"; touch typed; echo \"\r");
  EXPECT_EQ(r.level, 0) << r.err;
  ASSERT_TRUE(WaitForFile(dir + "/pages.txt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFile(dir + "/pages.txt"),
            "QRB_CALLER=$(touch named)\n"
            "QRB_NODE=5\n"
            "QRB_REASON=Help\"; touch typed; echo \"\n");
  EXPECT_NE(access((dir + "/named").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/typed").c_str(), F_OK), 0);
}

TEST_F(AttachTest, PageToneSoundsOnTheAttachedConsole) {
  HeadlessDoor door(dir, {}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  std::string wav = dir + "/console.wav";
  e2e::Tmux console(Console("TAMRIX_SPEAKER=wav:" + wav), dir);
  ASSERT_TRUE(console.WaitFor("Reason:"));
  console.Literal("Sysop!");
  console.Keys("Enter");
  ASSERT_TRUE(console.WaitFor("Pageometer:"));
  EXPECT_EQ(door.Wait(20), 0);
  EXPECT_EQ(console.WaitExit(), 0);
  int rate = 0;
  std::vector<int16_t> samples = test::ReadWav(wav, &rate);
  std::vector<test::ToneRun> runs = test::ToneRuns(samples, rate);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(runs[0].hz, 1500, 30);
  EXPECT_NEAR(runs[0].seconds, 5.6, 0.5);
}

// A console stopped by SIGSTOP while the other types a flood into a chat: the door
// answers the other at once; the stopped one, when it goes on, shows the screen
// as it is then.
TEST_F(AttachTest, StoppedConsoleHoldsNothingBack) {
  HeadlessDoor door(dir, {}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  e2e::Tmux stuck("sh -c 'echo $$ > stuck.pid; exec " + Console() + "'", dir);
  e2e::Tmux typist(Console(), dir);
  ASSERT_TRUE(stuck.WaitFor("Reason:"));
  ASSERT_TRUE(typist.WaitFor("Reason:"));
  int pid = 0;
  std::ifstream(dir + "/stuck.pid") >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  typist.Keys("M-c");
  std::string flood;
  for (int i = 0; i < 60; ++i) flood += "line " + std::to_string(i) + std::string(60, '-') + " ";
  for (int round = 0; round < 12; ++round) typist.Literal(flood);
  typist.Literal("THE END");
  ASSERT_TRUE(typist.WaitFor("THE END", 30)) << typist.Screen();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(stuck.WaitFor("THE END")) << stuck.Screen();
  EXPECT_EQ(stuck.Screen(), typist.Screen());
  typist.Keys("Escape");
  typist.Keys("M-h");
  EXPECT_EQ(door.Wait(), 0);
}

// A remote caller on loopback TCP and the sysop attached from a pane: chat both
// ways; then the console is stopped while the caller goes on typing, and the
// caller's echo comes all the same.
TEST_F(AttachTest, CallerOnTcpChatsWithTheAttachedSysop) {
  ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                      "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "UserName=JOHN CALLER"})
                .level,
            0);
  ASSERT_EQ(
      e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config", "BoardName=Test"}).level, 0);
  e2e::Process door({"qrbpager", "-N1"},
                    {"PCEXPRESS=" + dir, "TAMRIX_COM1=listen:127.0.0.1:0", "TAMRIX_CONSOLE=none",
                     "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH_DIR=" + socks},
                    dir);
  int port = e2e::ListeningPort(door);
  ASSERT_NE(port, 0) << door.Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(WaitForFile(socks + "/node1")) << door.Err();
  e2e::Tmux sysop("sh -c 'echo $$ > sysop.pid; exec " + Console() + "'", dir);
  ASSERT_TRUE(sysop.WaitFor("Pageometer:")) << sysop.Screen();
  EXPECT_NE(sysop.Screen().find("QRB pAGER v2.o fOR pC-eXPRESS"), std::string::npos);

  sysop.Keys("M-c");
  sysop.Literal("Yo");
  ASSERT_TRUE(caller.WaitFor("Yo")) << caller.Received();
  caller.Send("Hi");
  ASSERT_TRUE(sysop.WaitFor("YoHi")) << sysop.Screen();

  int pid = 0;
  std::ifstream(dir + "/sysop.pid") >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Each burst scrolls the chat's screen nine times: a stopped console's socket is
  // soon full, and the caller's echo must not wait for it.
  for (int round = 0; round < 60; ++round) {
    char marker[8];
    std::snprintf(marker, sizeof marker, "M%02d", round);
    caller.Send(std::string(9, '\r') + marker + "\r");
    ASSERT_TRUE(caller.WaitFor(marker)) << round;
  }
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(sysop.WaitFor("M59")) << sysop.Screen();
  // The caller hangs up: the console is told why the door ended.
  caller.Close();
  EXPECT_EQ(door.Wait(), 99);
  EXPECT_EQ(sysop.WaitExit(), 0);
  std::string screen = sysop.Screen();
  EXPECT_NE(screen.find("No carrier..., Exiting with error level 99.\n"
                        "qrbpager: the door on node 1 has ended\n"),
            std::string::npos)
      << screen;
}

}  // namespace
