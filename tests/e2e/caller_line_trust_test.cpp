// Whatever way a caller's line reaches the door (standard input and output, a
// descriptor a host names, the door's own controlling terminal), the caller's bytes
// are the caller's keys, never the sysop's console: the sysop's key sequences sent
// down the line raise no security level, add no minutes, hang nobody up and open
// no shell, and the caller never sees the sysop's screen.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/stand_in_host.h"

namespace {

// Shift+PgUp (security up) and Shift+Right (a minute more) ten times each, as an
// xterm sends them, then Alt-J (the shell) and Alt-H (hang up).
std::string SysopKeys() {
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += "\x1b[5;2~";
  for (int i = 0; i < 10; ++i) keys += "\x1b[1;2C";
  return keys + "\x1bj\x1bh";
}

// What the sysop's console would have shown the caller: the terminal taken over,
// a DOS prompt.
void ExpectNoSysopScreen(const std::string& seen) {
  EXPECT_EQ(seen.find("\x1b[?1049h"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("C:\\"), std::string::npos) << seen;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The security level and minutes of a DOOR32.SYS or DOOR.SYS after the call.
void ExpectLevelAndMinutes(const std::string& file, size_t security_line, size_t minutes_line,
                           const std::string& security,
                           const std::vector<std::string>& minutes) {
  std::vector<std::string> lines = Lines(e2e::FileBytes(file));
  ASSERT_GT(lines.size(), std::max(security_line, minutes_line)) << e2e::FileBytes(file);
  EXPECT_EQ(lines[security_line - 1], security);
  EXPECT_NE(std::find(minutes.begin(), minutes.end(), lines[minutes_line - 1]), minutes.end())
      << lines[minutes_line - 1];
}

// A host on the door's own terminal: WWIV's chain with DOOR32.SYS alone (comm type
// 0, no TAMRIX_COM1), and DOOR.SYS with TAMRIX_COM1 naming the door's own pty.
TEST(CallerLineTrust, CallerOnTheDoorsTerminalGetsNoSysopPowers) {
  struct {
    const char* recipe;
    const char* file;
    size_t security_line, minutes_line;
    std::vector<std::string> minutes;
  } const cases[] = {
      {"wwiv_bare", "door32.sys", 8, 9, {"2940", "2939"}},
      {"own_pty", "DOOR.SYS", 15, 19, {"30", "29"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe);
    std::string node_dir = e2e::TempDir();
    e2e::StandInHost host(c.recipe, node_dir, 1);
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.WaitFor("\x1b[10;27H")) << host.seen();
    host.Type(SysopKeys());
    host.Type("\rHelp\r");
    EXPECT_EQ(host.End(), "level 0, pty cooked") << host.seen();
    EXPECT_NE(host.seen().find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!"), std::string::npos)
        << host.seen();
    ExpectNoSysopScreen(host.seen());
    ExpectLevelAndMinutes(node_dir + "/" + c.file, c.security_line, c.minutes_line, "100",
                          c.minutes);
  }
}

// The host's other drop file says the call is local: the terminal is the sysop's,
// and the door draws its console there.
TEST(CallerLineTrust, LocalSessionBesideALocalChainTxtIsTheSysopsConsole) {
  std::string node_dir = e2e::TempDir();
  e2e::StandInHost host("wwiv_bare_local", node_dir, 1);
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.WaitFor("\x1b[?1049h")) << host.seen();
  host.Type("Help\r");
  EXPECT_EQ(host.End(), "level 0, pty cooked") << host.seen();
}

// An inetd that puts the caller's socket on standard input and output (socat's
// EXEC with nofork dup2s it onto 0 and 1), the caller a telnet socket.
class SocketOnStandardInput {
 public:
  SocketOnStandardInput(const std::string& dir, const std::string& door_command,
                        const std::vector<std::string>& env)
      : port_(e2e::FreePort()) {
    std::vector<std::string> envs = e2e::ProgramEnvironment(env);
    envs.push_back("TAMRIX_SPEAKER=none");
    err_ = dir + "/door.err";
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      e2e::ExecProgram({"/usr/bin/socat",
                        "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
                        "EXEC:" + door_command + ",nofork"},
                       envs, dir);
    }
  }
  ~SocketOnStandardInput() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Err() const { return e2e::FileBytes(err_); }
  // The door's exit level (socat became the door); -1 when it does not end.
  int Level() {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  std::string err_;
};

TEST(CallerLineTrust, CallerOnStandardInputSendsTheSysopsKeysAndChangesNothing) {
  const std::string door = e2e::BinaryPath("qrbpager");
  auto door32 = [](const std::string& handle) {
    return "2\r\n" + handle +
           "\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJohnny\r\n100\r\n30\r\n1\r\n1\r\n";
  };
  struct {
    const char* name;
    std::string handle;  // DOOR32.SYS line 2
    std::vector<std::string> env;
    bool through_shell;  // fd 3 a copy of the socket, as systemd's StandardInput=socket
  } const cases[] = {
      {"DOOR32.SYS handle 0", "0", {}, false},
      {"DOOR32.SYS handle 0, paced", "0", {"TAMRIX_LINE_OPTIONS=cps=2400"}, false},
      {"fd:0,telnet", "-1", {"TAMRIX_COM1=fd:0,telnet"}, false},
      {"fd:3 beside the socket on 0", "-1", {"TAMRIX_COM1=fd:3,telnet"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = e2e::TempDir();
    std::ofstream(dir + "/door32.sys", std::ios::binary) << door32(c.handle);
    std::vector<std::string> env = c.env;
    env.push_back("TAMRIX_DROPFILE=door32:" + dir + "/door32.sys");
    std::string command = door;
    if (c.through_shell) {
      command = dir + "/door.sh";
      std::ofstream(command) << "#!/bin/sh\nexec 3<&0\nexec " << door << "\n";
      chmod(command.c_str(), 0700);
    }
    SocketOnStandardInput inetd(dir, command, env);
    e2e::TcpCaller caller;
    caller.telnet = true;
    ASSERT_TRUE(caller.Connect(inetd.port()));
    ASSERT_TRUE(caller.WaitFor("\x1b[10;27H")) << caller.Received() << inetd.Err();
    caller.Send(SysopKeys());
    caller.Send("\rHelp\r");
    EXPECT_TRUE(caller.WaitClosed(30)) << caller.Received();
    EXPECT_EQ(inetd.Level(), 0) << inetd.Err();
    EXPECT_NE(caller.Received().find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!"), std::string::npos)
        << caller.Received();
    ExpectNoSysopScreen(caller.Received());
    ExpectLevelAndMinutes(dir + "/door32.sys", 8, 9, "100", {"30", "29"});
  }
}

}  // namespace
