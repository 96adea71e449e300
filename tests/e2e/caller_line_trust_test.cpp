// Whatever way a caller's line reaches the door (standard input and output, a
// descriptor a host names, the door's own controlling terminal), the caller's bytes
// are the caller's keys, never the sysop's console: the sysop's key sequences sent
// down the line raise no security level, add no minutes, hang nobody up and open
// no shell, and the caller never sees the sysop's screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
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
                           const std::string& security, const std::vector<std::string>& minutes) {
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
      e2e::ExecProgram(
          {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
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
  std::string Err() const { return e2e::WithoutSyslogNotice(e2e::FileBytes(err_)); }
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
      // The handed-over line with options of the sysop's: the terminal asked what it
      // speaks, the line paced.
      {"DOOR32.SYS handle 0, paced", "0", {"TAMRIX_LINE_OPTIONS=charset=auto,cps=2400"}, false},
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
    bool probed = caller.Received().find("\x1b[6n") != std::string::npos;
    EXPECT_EQ(probed, c.env.size() == 1 && c.env[0].find("charset=auto") != std::string::npos);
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

// The sysop asks for the terminal as the console where it is the caller's line.
TEST(CallerLineTrust, TtyConsoleOnTheCallersTerminalIsABadSetting) {
  const std::string message =
      "qrbpager: TAMRIX_CONSOLE must be none when the door's terminal is the caller's line "
      "(attach with qrbpager --attach), not \"tty\"\n";
  for (const char* line : {"stdio", "tty:PTY", "tty:/dev/tty"}) {
    SCOPED_TRACE(line);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string binding =
        line == std::string("tty:PTY") ? std::string("tty:") + ttyname(slave) : std::string(line);
    std::string dir = e2e::TempDir();
    std::vector<std::string> env = e2e::ProgramEnvironment(
        {"TAMRIX_COM1=" + binding, "TAMRIX_CONSOLE=tty", "TAMRIX_SPEAKER=none"});
    std::string err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      close(master);
      e2e::ExecProgram({"qrbpager"}, env, dir);
    }
    close(slave);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(e2e::WithoutSyslogNotice(e2e::FileBytes(err)), message);
    close(master);
  }
}

// What DOOR32.SYS says beside the sysop's settings: Synchronet's Standard I/O
// (comm type 0, handle -1) with TAMRIX_COM1=stdio is a remote caller and needs no
// word; a handle the sysop's binding leaves unused does.
TEST(CallerLineTrust, Door32WarnsOnlyWhereTheSettingsContradictIt) {
  auto door32 = [](const std::string& type, const std::string& handle) {
    return type + "\r\n" + handle +
           "\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJohnny\r\n100\r\n30\r\n1\r\n1\r\n";
  };
  std::string dir = e2e::TempDir(), path = dir + "/door32.sys";
  std::vector<std::string> env = {"TAMRIX_DROPFILE=door32:" + path, "TAMRIX_COM1=stdio"};

  std::ofstream(path, std::ios::binary) << door32("0", "-1");
  e2e::Result r = e2e::Run({"qrbpager"}, env, dir, "");
  EXPECT_EQ(r.level, 99) << r.err;  // remote: no carrier once standard input ends
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("comm type"), std::string::npos) << r.err;

  std::ofstream(path, std::ios::binary) << door32("2", "0");
  r = e2e::Run({"qrbpager"}, env, dir, "");
  EXPECT_EQ(r.level, 99) << r.err;
  EXPECT_NE(r.err.find("qrbpager: warning: TAMRIX_DROPFILE: " + path +
                       ", line 2: the handle 0 is not used: TAMRIX_COM1 binds the line\n"),
            std::string::npos)
      << r.err;
}

// A handle that is open but no line (a log file the host left open) is refused
// before anything is written to it.
TEST(CallerLineTrust, Door32HandleThatIsARegularFileIsRefused) {
  std::string dir = e2e::TempDir(), path = dir + "/door32.sys";
  std::ofstream(path, std::ios::binary)
      << "2\r\n4\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJohnny\r\n100\r\n30\r\n1\r\n1\r\n";
  int log = open((dir + "/host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  e2e::Process door({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path}, dir, {{4, log}});
  EXPECT_EQ(door.Wait(), 3);
  EXPECT_EQ(door.Err(), "qrbpager: TAMRIX_DROPFILE: " + path +
                            ", line 2: the handle 4 is a regular file, not a socket, a pipe or "
                            "a terminal\n");
  // The sysop's own fd:N on it, the same.
  e2e::Process bound({"qrbpager"}, {"TAMRIX_COM1=fd:4"}, dir, {{4, log}});
  EXPECT_EQ(bound.Wait(), 3);
  EXPECT_EQ(bound.Err(),
            "qrbpager: TAMRIX_COM1: descriptor 4 is a regular file, not a socket, "
            "a pipe or a terminal\n");
  EXPECT_EQ(e2e::FileBytes(dir + "/host.log"), "");
  close(log);
}

}  // namespace
