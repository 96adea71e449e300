// A door run by a host on a pty, as ENiGMA and WWIV run native doors: standard
// input, output and error one open file of the pty's slave, in cooked mode. Whatever
// way the door ends, the host finds the pty as it left it: the same file status
// flags (no O_NONBLOCK, or the host's next read fails with EAGAIN) and settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/e2e/board.h"
#include "tests/e2e/run_binary.h"

namespace {

// The door in a session of its own on the slave, the test reading the master.
class DoorOnPty {
 public:
  DoorOnPty(const std::string& dir, const std::vector<std::string>& env) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> envs = e2e::ProgramEnvironment(env);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      close(master_);
      e2e::ExecProgram({"qrbpager", "-N1"}, envs, dir);
    }
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO once no process holds the slave
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~DoorOnPty() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(slave_);  // the reader sees EIO
    reader_.join();
    close(master_);
  }
  int slave() const { return slave_; }
  pid_t pid() const { return pid_; }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // "level N", "signal N", or "running" (a hang guard, no timing).
  std::string End() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? "level " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "running";
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string seen_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

using e2e::kReasonPrompt;

std::string Node(int minutes) {
  std::string dir = e2e::TempDir();
  EXPECT_EQ(
      e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0", "AnsiFlag=1",
                "TimeLeft=" + std::to_string(minutes), "CommPort=1", "UserName=JOHN CALLER"})
          .level,
      0);
  EXPECT_EQ(e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config"}).level, 0);
  return dir;
}

TEST(HostPty, EveryEndLeavesTheFlagsAndSettingsAsFound) {
  struct {
    const char* name;
    int minutes;
    std::vector<std::string> env;
    void (*end)(DoorOnPty& door);
    std::string how;
  } cases[] = {
      {"normal end", 30, {}, [](DoorOnPty& d) { d.Type("Hello\r"); }, "level 0"},
      {"SIGTERM", 30, {}, [](DoorOnPty& d) { kill(d.pid(), SIGTERM); }, "level 99"},
      {"caller's hang-up", 30, {}, [](DoorOnPty& d) { kill(d.pid(), SIGHUP); }, "level 99"},
      {"fatal signal", 30, {}, [](DoorOnPty& d) { kill(d.pid(), SIGQUIT); }, "signal 3"},
      {"runtime error", 30, {}, [](DoorOnPty& d) { kill(d.pid(), SIGSEGV); }, "level 0"},
      // The door hangs up (DTR drops) when the caller's time is up: the pty is let go.
      {"door's hang-up", 0, {}, [](DoorOnPty& d) { d.Type("x"); }, "level 0"},
      // COM1 is open and raw when COM2's setting fails.
      {"bad setting", 30, {"TAMRIX_COM2=tty:/nonexistent"}, nullptr, "level 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Node(c.minutes);
    std::vector<std::string> env = {"PCEXPRESS=" + dir, "TAMRIX_COM1=stdio", "TAMRIX_CONSOLE=none",
                                    "TAMRIX_SPEAKER=none"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    DoorOnPty door(dir, env);
    int flags = fcntl(door.slave(), F_GETFL);
    termios settings{};
    ASSERT_EQ(tcgetattr(door.slave(), &settings), 0);
    if (c.end) {
      ASSERT_TRUE(door.WaitFor(kReasonPrompt));
      c.end(door);
    }
    EXPECT_EQ(door.End(), c.how);
    EXPECT_EQ(fcntl(door.slave(), F_GETFL), flags);
    termios after{};
    ASSERT_EQ(tcgetattr(door.slave(), &after), 0);
    EXPECT_TRUE(SameSettings(after, settings));
  }
}

}  // namespace
