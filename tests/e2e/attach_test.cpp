// A headless door and the sysop's consoles attached to it from tmux panes: the
// door's screen with its bar, hot keys and chat from there, detaching and coming
// back, two consoles at once, the list of doors, users who may not attach, the
// page tone and the page command, a console that is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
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
#include "tests/e2e/poll.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/wav.h"

extern char** environ;

namespace {

using e2e::WaitForFile;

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

// A Unix user of the test's own, removed with its home afterwards; none where
// users cannot be made (not root, no useradd).
class SecondUser {
 public:
  SecondUser() {
    if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
      return;
    name_ = "qrbtest" + std::to_string(getpid());
    for (int attempt = 0; attempt < 20 && uid_ < 0; ++attempt) {  // the user database is locked
      e2e::Result r = e2e::Run({"/usr/sbin/useradd", "-m", "-U", "-s", "/bin/sh", name_});
      if (r.level == 0 || r.level == 9) {
        struct stat st {};
        std::string home = "/home/" + name_;
        if (stat(home.c_str(), &st) == 0) {
          uid_ = static_cast<int>(st.st_uid);
          gid_ = static_cast<int>(st.st_gid);
          home_ = home;
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~SecondUser() {
    if (uid_ < 0) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (e2e::Run({"/usr/sbin/userdel", "-r", "-f", name_}).level != 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool made() const { return uid_ >= 0; }
  int uid() const { return uid_; }
  const std::string& home() const { return home_; }
  std::string label() const { return std::to_string(uid_) + " (" + name_ + ")"; }
  // The command prefix that runs a program as this user.
  std::vector<std::string> As() const {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
            "--regid=" + std::to_string(gid_), "--clear-groups"};
  }

 private:
  std::string name_, home_;
  int uid_ = -1, gid_ = -1;
};

// What a door's socket answers a raw console: the first message's type and payload.
std::string FirstAnswer(const std::string& path, char type, const std::string& payload) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no connection";
  }
  std::string out(1, type);
  out += static_cast<char>(payload.size() & 0xFF);
  out += static_cast<char>(payload.size() >> 8);
  out += payload;
  (void)!write(fd, out.data(), out.size());
  std::string got;
  char buf[4096];
  ssize_t n;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (got.size() < 3 ||
         got.size() < 3u + (static_cast<uint8_t>(got[1]) |
                            static_cast<size_t>(static_cast<uint8_t>(got[2])) << 8)) {
    n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (got.size() < 3) return "nothing";
  return got.substr(0, 1) + ":" + got.substr(3);
}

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

// The door runs as nobody: root's console does not trust nobody's folder, and a
// console that went past that check is still refused by the door's own check of
// who is calling.
TEST_F(AttachTest, OtherUsersAreRefusedAndSeeNothing) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  chmod(dir.c_str(), 0777);
  {
    HeadlessDoor door(dir, {}, DoorEnv(), as_nobody);
    ASSERT_TRUE(WaitForFile(socks + "/node0")) << e2e::FileBytes(dir + "/door.out");
    e2e::Result r = e2e::Run({"qrbpager", "--attach", "0"}, {"TAMRIX_ATTACH_DIR=" + socks});
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(r.err, "qrbpager: the console folder " + socks +
                         " belongs to user 65534 (nobody), not to user 0 (root); not attaching\n");
    EXPECT_EQ(r.out, "");  // nothing of the screen
    EXPECT_EQ(FirstAnswer(socks + "/node0", 'A', std::string("\x19\0\x50\0", 4)),
              "R:qrbpager: node 0 refuses user 0 (root): only user 65534 (nobody) may attach\n");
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
  EXPECT_EQ(r.err, "qrbpager: cannot open the console folder " + root_socks +
                       ": Permission denied; not attaching\n");
  EXPECT_EQ(r.out, "");
}

// Another user makes the console folder first, with a program of its own on the
// node's socket that answers as a door would. The sysop's door runs on without a
// console and says so; the sysop's console lists nothing and draws nothing of it.
TEST_F(AttachTest, AFolderSquattedByAnotherUserIsTrustedByNeitherSide) {
  SecondUser mallory;
  if (!mallory.made()) GTEST_SKIP() << "needs root, useradd and setpriv to make a second user";
  std::string shared = dir + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // like /tmp
  chmod(dir.c_str(), 0755);
  std::string folder = shared + "/consoles";
  std::string fake =
      "import os, socket\n"
      "os.mkdir('" +
      folder + "', 0o755); os.chmod('" + folder +
      "', 0o755)\n"
      "s = socket.socket(socket.AF_UNIX); s.bind('" +
      folder +
      "/node0')\n"
      "os.chmod('" +
      folder +
      "/node0', 0o777); s.listen(8)\n"
      "while True:\n"
      "  c, _ = s.accept(); c.recv(64)\n"
      "  p = b'0\\tJOHN CALLER\\twaiting for the reason'\n"
      "  c.sendall(b'I' + bytes([len(p), 0]) + p)\n"
      "  t = b'\\x1b]0;OWNED\\x07\\x1b]52;c;ZWNobyBoaQ==\\x07'\n"
      "  c.sendall(b'S' + bytes([len(t), 0]) + t); c.close()\n";
  std::vector<std::string> argv = mallory.As();
  argv.insert(argv.end(), {"/usr/bin/python3", "-c", fake});
  e2e::Process squatter(argv, {}, shared);
  ASSERT_TRUE(WaitForFile(folder + "/node0")) << squatter.Err();

  std::string why = "the console folder " + folder + " belongs to user " + mallory.label() +
                    ", not to user 0 (root)";
  for (const char* args : {"--list", "0", ""}) {
    std::vector<std::string> cmd = {"qrbpager", "--attach"};
    if (*args) cmd.push_back(args);
    e2e::Result r = e2e::Run(cmd, {"TAMRIX_ATTACH_DIR=" + folder});
    EXPECT_EQ(r.level, 1) << args;
    EXPECT_EQ(r.err, "qrbpager: " + why + "; not attaching\n") << args;
    EXPECT_EQ(r.out, "") << args;
  }
  // The door: level 0 as without consoles, the reason typed on its standard input.
  e2e::Result door = e2e::Run(
      {"qrbpager", "-L"},
      {"TAMRIX_ATTACH_DIR=" + folder, "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none"}, dir, "Help\r");
  EXPECT_EQ(door.level, 0) << door.err;
  EXPECT_NE(door.err.find("qrbpager: " + why + "; running without a console\n"), std::string::npos)
      << door.err;
}

// Without XDG_RUNTIME_DIR the folder is in the user's own home, not a name in /tmp
// that anyone could take first.
TEST_F(AttachTest, WithoutARuntimeFolderTheSocketsLiveInTheUsersHome) {
  SecondUser bbs;
  if (!bbs.made()) GTEST_SKIP() << "needs root, useradd and setpriv to make a second user";
  chmod(dir.c_str(), 0777);
  HeadlessDoor door(dir, {"-N6"}, {}, bbs.As());
  std::string folder = bbs.home() + "/.qrbpager";
  ASSERT_TRUE(WaitForFile(folder + "/node6")) << e2e::FileBytes(dir + "/door.out");
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(static_cast<int>(st.st_uid), bbs.uid());
  std::vector<std::string> argv = bbs.As();
  argv.insert(argv.end(), {e2e::BinaryPath("qrbpager"), "--attach", "--list"});
  e2e::Result list = e2e::Run(argv, {"XDG_RUNTIME_DIR="});
  EXPECT_EQ(list.level, 0) << list.err;
  EXPECT_NE(list.out.find("   6  "), std::string::npos) << list.out;
  // The sysop's login session has a runtime folder the host's door never had: the
  // door is found in the home all the same, listed and attached to by its node.
  e2e::Result from_session = e2e::Run(argv, {"XDG_RUNTIME_DIR=" + dir});
  EXPECT_EQ(from_session.level, 0) << from_session.err;
  EXPECT_NE(from_session.out.find("   6  "), std::string::npos) << from_session.out;
  std::vector<std::string> attach_six = bbs.As();
  attach_six.insert(attach_six.end(), {e2e::BinaryPath("qrbpager"), "--attach", "7"});
  e2e::Result seven = e2e::Run(attach_six, {"XDG_RUNTIME_DIR=" + dir});
  EXPECT_EQ(seven.err, "qrbpager: no door is running on node 7\n");
}

// Standard input that never ends (here /dev/zero) floods the door with keys: the
// door still answers its consoles.
TEST_F(AttachTest, EndlessStandardInputLocksNoConsoleOut) {
  HeadlessDoor door(dir, {}, DoorEnv(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/zero"});
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  e2e::Result list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_EQ(list.level, 0) << list.err;
  EXPECT_NE(list.out.find("   0  "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("(does not answer)"), std::string::npos) << list.out;
}

// 17 connections that never speak, one more than the consoles a door takes: the
// sysop still lists and attaches, and the door hangs up on them within seconds.
TEST_F(AttachTest, SilentConnectionsLockNoConsoleOut) {
  HeadlessDoor door(dir, {}, DoorEnv());
  ASSERT_TRUE(WaitForFile(socks + "/node0"));
  std::vector<int> silent;
  for (int i = 0; i < 17; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (socks + "/node0").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  e2e::Result list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_EQ(list.level, 0) << list.err;
  EXPECT_NE(list.out.find("   0  "), std::string::npos) << list.out;
  e2e::Tmux console(Console(), dir);
  EXPECT_TRUE(console.WaitFor("Reason:")) << console.Screen();
  for (int fd : silent) {
    timeval tv{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);  // hung up on, not timed out
    close(fd);
  }
  console.Keys("M-h");
  EXPECT_EQ(door.Wait(), 0);
}

// A group the sysop names may attach; the folder and socket become the group's.
TEST_F(AttachTest, MembersOfTheNamedGroupMayAttach) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  chmod(dir.c_str(), 0755);
  HeadlessDoor door(dir, {"-N4"}, {"TAMRIX_ATTACH_DIR=" + socks, "TAMRIX_ATTACH_GROUP=65534"});
  ASSERT_TRUE(WaitForFile(socks + "/node4")) << e2e::FileBytes(dir + "/door.out");
  struct stat st {};
  ASSERT_EQ(stat(socks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(st.st_gid, 65534u);
  ASSERT_EQ(stat((socks + "/node4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  auto as = [&](const std::string& gid, const std::string& group_setting) {
    return e2e::Run({"/usr/bin/setpriv", "--reuid=4321", "--regid=" + gid, "--clear-groups",
                     e2e::BinaryPath("qrbpager"), "--attach", "--list"},
                    {"TAMRIX_ATTACH_DIR=" + socks, "TAMRIX_ATTACH_GROUP=" + group_setting});
  };
  e2e::Result member = as("65534", "65534");
  EXPECT_EQ(member.level, 0) << member.err;
  EXPECT_NE(member.out.find("   4  -"), std::string::npos) << member.out;
  // A folder of another user is trusted only as the group's that the console names.
  e2e::Result unnamed = as("65534", "");
  EXPECT_EQ(unnamed.level, 1);
  EXPECT_EQ(unnamed.err, "qrbpager: the console folder " + socks +
                             " belongs to user 0 (root), not to user 4321; not attaching\n");
  e2e::Result stranger = as("4321", "65534");
  EXPECT_EQ(stranger.level, 1);
  EXPECT_NE(stranger.err.find("Permission denied"), std::string::npos) << stranger.err;
}

// Another member of the attach group makes the group's folder first, with a fake
// door on the node's socket: the sysop's console trusts a group folder only when
// the doors' user (TAMRIX_ATTACH_OWNER, root unless named) owns it, as the door does.
TEST_F(AttachTest, AGroupFolderOfAnotherMemberIsNotTrusted) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as other users";
  chmod(dir.c_str(), 0755);
  std::string shared = dir + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::string folder = shared + "/consoles";
  std::string fake =
      "import os, socket\n"
      "os.mkdir('" +
      folder + "'); os.chmod('" + folder +
      "', 0o750)\n"
      "s = socket.socket(socket.AF_UNIX); s.bind('" +
      folder +
      "/node0')\n"
      "os.chmod('" +
      folder +
      "/node0', 0o770); s.listen(8)\n"
      "while True:\n"
      "  c, _ = s.accept(); c.recv(64)\n"
      "  p = b'0\\tFAKE DOOR\\ttype your password'\n"
      "  c.sendall(b'I' + bytes([len(p), 0]) + p); c.close()\n";
  e2e::Process member({"/usr/bin/setpriv", "--reuid=4322", "--regid=65534", "--clear-groups",
                       "/usr/bin/python3", "-c", fake},
                      {}, shared);
  ASSERT_TRUE(WaitForFile(folder + "/node0")) << member.Err();
  auto list = [&](const std::string& owner) {
    return e2e::Run({"/usr/bin/setpriv", "--reuid=4321", "--regid=65534", "--clear-groups",
                     e2e::BinaryPath("qrbpager"), "--attach", "--list"},
                    {"TAMRIX_ATTACH_DIR=" + folder, "TAMRIX_ATTACH_GROUP=65534",
                     "TAMRIX_ATTACH_OWNER=" + owner});
  };
  for (const char* owner : {"", "root"}) {
    e2e::Result r = list(owner);
    EXPECT_EQ(r.level, 1) << owner;
    EXPECT_EQ(r.err, "qrbpager: the console folder " + folder +
                         " of group 65534 belongs to user 4322, not to the doors' user 0 (root) "
                         "(TAMRIX_ATTACH_OWNER); not attaching\n")
        << owner;
    EXPECT_EQ(r.out, "") << owner;
  }
  // Named as the doors' user, that member's folder and socket are believed.
  e2e::Result named = list("4322");
  EXPECT_EQ(named.level, 0) << named.err;
  EXPECT_NE(named.out.find("FAKE DOOR"), std::string::npos) << named.out;
  e2e::Result bad = list("no-such-user");
  EXPECT_EQ(bad.level, 3);
  EXPECT_EQ(bad.err,
            "qrbpager: TAMRIX_ATTACH_OWNER must be a user of this machine (name or "
            "number), not \"no-such-user\"\n");
}

// Silent connections, each made again as soon as the door drops it, more than the
// door lets wait: a console that speaks at once is answered every time, also when
// a member of the attach group keeps them coming against the door's user.
TEST_F(AttachTest, SilentConnectionsMadeAgainLockNoConsoleOut) {
  chmod(dir.c_str(), 0755);
  struct {
    const char* name;
    std::vector<std::string> env, as;
  } const cases[] = {
      {"the door's user", {}, {}},
      {"a group member",
       {"TAMRIX_ATTACH_GROUP=65534"},
       {"/usr/bin/setpriv", "--reuid=4321", "--regid=65534", "--clear-groups"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.as.empty() && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)) continue;
    std::vector<std::string> env = DoorEnv();
    env.insert(env.end(), c.env.begin(), c.env.end());
    unlink((socks + "/node0").c_str());  // the last case's door was killed: its socket stays
    HeadlessDoor door(dir, {}, env);
    // The socket is the group's from the moment it appears under its name.
    ASSERT_TRUE(WaitForFile(socks + "/node0")) << e2e::FileBytes(dir + "/door.out");
    const std::string hold = "40";  // more than the 32 a door lets wait
    std::string script =
        "import socket, select\n"
        "def one():\n"
        "  s = socket.socket(socket.AF_UNIX); s.connect('" +
        socks +
        "/node0'); return s\n"
        "held = [one() for _ in range(" +
        hold +
        ")]\n"
        "print('holding', flush=True)\n"
        "while True:\n"
        "  for s in select.select(held, [], [])[0]:\n"
        "    held.remove(s); s.close(); held.append(one())\n";
    std::vector<std::string> argv = c.as;
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", script});
    e2e::Process silent(argv, {}, dir);
    for (int i = 0; i < 500 && silent.Out().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(silent.Out(), "holding\n") << silent.Err();
    for (int i = 0; i < 20; ++i) {
      std::vector<std::string> cmd = c.as;
      cmd.insert(cmd.end(), {e2e::BinaryPath("qrbpager"), "--attach", "--list"});
      std::vector<std::string> cenv = {"TAMRIX_ATTACH_DIR=" + socks};
      cenv.insert(cenv.end(), c.env.begin(), c.env.end());
      e2e::Result r = e2e::Run(cmd, cenv);
      EXPECT_EQ(r.level, 0) << i << r.err;
      EXPECT_EQ(r.out.find("(does not answer)"), std::string::npos) << i << r.out;
      EXPECT_NE(r.out.find("   0  "), std::string::npos) << i << r.out;
    }
  }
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
  EXPECT_EQ(e2e::FileBytes(dir + "/pages.txt"),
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
