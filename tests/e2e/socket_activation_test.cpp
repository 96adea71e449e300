// The shipped systemd units, run as systemd runs them: systemd-socket-activate is
// handed the listening socket as systemd hands it (LISTEN_FDS, descriptor 3) and
// starts a door per connection, with the service's environment and command line (the
// installed door and its state folder are the built door and a folder of the test's).
// The caller is the Debian telnet client in a real terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/poll.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/descriptors.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> UnitLines(const std::string& name) {
  std::ifstream in(std::string(QRB_SOURCE_DIR) + "/docs/systemd/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#' && line[0] != '[') lines.push_back(line);
  return lines;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// systemd-socket-activate serving `service` (its lines, the state folder made `dir`)
// on a listening socket of the test's.
class Activator {
 public:
  Activator(const std::vector<std::string>& service, const std::string& dir, bool accept) {
    listener_ = test::ListenOnLoopback(port_, 4);
    EXPECT_GE(listener_, 0);
    std::vector<std::string> args = {"/usr/bin/systemd-socket-activate"};
    if (accept) args.push_back("--accept");
    std::string cwd = dir, exec;
    for (std::string line : service) {
      line = Replace(Replace(line, "/usr/bin/qrbpager", e2e::BinaryPath("qrbpager")),
                     "/var/lib/qrbpager", dir);
      std::string key = line.substr(0, line.find('=')), value = line.substr(line.find('=') + 1);
      if (key == "StandardInput" && value == "socket") args.push_back("--inetd");
      if (key == "WorkingDirectory") cwd = value;
      if (key == "ExecStart") exec = value;
      if (key == "Environment") {
        std::istringstream words(value);
        for (std::string w; words >> w;) args.push_back("--setenv=" + w);
      }
    }
    std::istringstream words(exec);
    for (std::string w; words >> w;) args.push_back(w);
    std::vector<std::string> env = e2e::ProgramEnvironment({});
    err_ = dir + "/activate.err";
    pid_ = fork();
    if (pid_ == 0) {
      FILE* err = std::fopen(err_.c_str(), "w");
      dup2(fileno(err), 1);
      dup2(fileno(err), 2);
      if (listener_ == 3)
        fcntl(3, F_SETFD, 0);  // kept across exec, as dup2 onto it would
      else
        dup2(listener_, 3);
      env.push_back("LISTEN_FDS=1");
      env.push_back("LISTEN_PID=" + std::to_string(getpid()));
      e2e::ExecProgram(args, env, cwd);
    }
    close(listener_);
  }
  ~Activator() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Its exit level, or -1 when it still runs (a hang guard, no timing).
  int Exit() {
    int level = e2e::WaitForExit(pid_);
    if (level != -2) pid_ = -1;
    return level == -2 ? -1 : level;
  }
  int port() const { return port_; }
  std::string Err() const { return e2e::WithoutSyslogNotice(e2e::FileBytes(err_)); }

 private:
  int listener_ = -1, port_ = 0;
  pid_t pid_ = -1;
  std::string err_;
};

struct Node {
  std::string dir = e2e::TempDir();
  Node() {
    EXPECT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                        "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "UserName=JOHN CALLER"})
                  .level,
              0);
    EXPECT_EQ(e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config"}).level, 0);
  }
};

// The shipped service: the connection as descriptor 3.
std::vector<std::string> Service() {
  std::vector<std::string> socket = UnitLines("qrbpager.socket");
  EXPECT_NE(std::find(socket.begin(), socket.end(), "Accept=yes"), socket.end());
  std::vector<std::string> service = UnitLines("qrbpager@.service");
  EXPECT_NE(
      std::find(service.begin(), service.end(), "Environment=TAMRIX_COM1=fd:3,telnet,charset=auto"),
      service.end());
  return service;
}

// The caller on standard input and output instead, as inetd hands it over.
std::vector<std::string> StdioService() {
  std::vector<std::string> lines;
  for (const std::string& line : Service())
    lines.push_back(Replace(line, "TAMRIX_COM1=fd:3,", "TAMRIX_COM1=stdio,"));
  lines.push_back("StandardInput=socket");
  lines.push_back("StandardOutput=socket");
  return lines;
}

TEST(SocketActivation, EachServicePagesTheSysopForATelnetCaller) {
  struct {
    const char* name;
    std::vector<std::string> service;
  } cases[] = {{"descriptor 3 (shipped)", Service()},
               {"standard input and output", StdioService()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    Activator activator(c.service, node.dir, true);
    e2e::Tmux caller("telnet 127.0.0.1 " + std::to_string(activator.port()), node.dir);
    // charset=auto found the terminal's UTF-8: the frame's ∩ is drawn as such.
    ASSERT_TRUE(caller.WaitFor("`" + std::string(63, '-') + "\u2229"))
        << caller.Screen() << activator.Err();
    caller.Literal("Sysop!");
    ASSERT_TRUE(caller.WaitFor("Sysop!")) << caller.Screen();
    caller.Keys("Enter");
    EXPECT_TRUE(caller.WaitFor("Coding: pekko^qrb", 20)) << caller.Screen();
    EXPECT_TRUE(caller.WaitFor("Connection closed by foreign host.", 10)) << caller.Screen();
    EXPECT_NE(activator.Err().find("died with code 0"), std::string::npos) << activator.Err();
  }
}

// A socket unit without Accept=yes hands the door the listening socket itself.
TEST(SocketActivation, ListeningSocketIsABadSetting) {
  Node node;
  Activator activator(Service(), node.dir, false);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(activator.port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string message =
      "qrbpager: TAMRIX_COM1: descriptor 3 is a listening socket, not a caller's connection (a "
      "systemd socket unit needs Accept=yes)\n";
  // Without Accept=yes the activator becomes the door.
  EXPECT_EQ(activator.Exit(), 3);
  EXPECT_NE(activator.Err().find(message), std::string::npos) << activator.Err();
  close(fd);
}

}  // namespace
