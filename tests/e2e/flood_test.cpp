// A caller who floods the line with keys: the sysop still gets through, at the
// door's own terminal and from an attached console.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/descriptors.h"

namespace {

// A listening socket on loopback that the door's "tcp:" line connects to.
class CallerSocket {
 public:
  CallerSocket() { listen_fd_ = test::ListenOnLoopback(port_, 1); }
  ~CallerSocket() { close(listen_fd_); }
  int port() const { return port_; }
  // The door's connection, or -1 when none comes within 10 seconds.
  int Accept() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) return -1;
    return accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
};

// Sends keys as fast as the door takes them and reads whatever comes back, so the
// door always has the caller's input waiting and never waits for the line.
class Flooder {
 public:
  explicit Flooder(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  size_t sent() const { return sent_; }
  bool closed() const { return closed_; }

 private:
  void Run() {
    const std::string keys(256, 'a');
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (p.revents & POLLIN) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
      if (p.revents & (POLLHUP | POLLERR)) break;
      if (p.revents & POLLOUT) {
        ssize_t n = send(fd_, keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
          sent_ += static_cast<size_t>(n);
        else if (errno != EAGAIN && errno != EINTR)
          break;
      }
    }
    closed_ = true;
  }
  int fd_;
  std::atomic<bool> stop_{false}, closed_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// More than the door has taken: the rest waits in the kernel.
constexpr size_t kFlooded = 64 * 1024;

// An unpaced line, and one paced as a modem's would be.
const char* const kLineOptions[] = {"", ",cps=4000"};

void WaitUntilFlooding(const Flooder& f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.sent() < kFlooded && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void RemoteCaller(const std::string& dir) {
  ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                      "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "UserName=FLOOD CALLER"})
                .level,
            0);
  ASSERT_EQ(
      e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config", "DisplayDir=" + dir + "/"})
          .level,
      0);
}

// The sysop at the door's terminal starts a chat; the caller floods it; Alt-H
// still hangs up.
TEST(Flood, SysopsHangUpKeyIsTakenDuringAChatFlood) {
  for (const char* options : kLineOptions) {
    SCOPED_TRACE(options);
    std::string dir = e2e::TempDir();
    RemoteCaller(dir);
    std::ofstream(dir + "/CHATSTART") << "Chatting now\r\n";
    CallerSocket caller;
    ASSERT_NE(caller.port(), 0);
    e2e::Tmux sysop(
        "TAMRIX_SPEAKER=none TAMRIX_COM1=tcp:127.0.0.1:" + std::to_string(caller.port()) + options +
            " PCEXPRESS=" + dir + " " + e2e::BinaryPath("qrbpager") + " -N1",
        dir);
    int fd = caller.Accept();
    ASSERT_GE(fd, 0) << sysop.Screen();
    ASSERT_TRUE(sysop.WaitFor("Pageometer:")) << sysop.Screen();
    sysop.Keys("M-c");
    ASSERT_TRUE(sysop.WaitFor("Chatting now")) << sysop.Screen();
    Flooder flood(fd);
    WaitUntilFlooding(flood);
    ASSERT_TRUE(sysop.WaitFor("aaaaaaaaaa")) << sysop.Screen();
    ASSERT_FALSE(flood.closed());
    sysop.Keys("M-h");
    EXPECT_EQ(sysop.WaitExit(), 0) << sysop.Screen();
  }
}

// A console asking the flooded door what it does gets its answer.
TEST(Flood, AttachListIsAnsweredDuringAFlood) {
  for (const char* options : kLineOptions) {
    SCOPED_TRACE(options);
    std::string dir = e2e::TempDir();
    RemoteCaller(dir);
    std::string socks = dir + "/consoles";
    CallerSocket caller;
    ASSERT_NE(caller.port(), 0);
    e2e::Process door(
        {"qrbpager", "-N1"},
        {"PCEXPRESS=" + dir, "TAMRIX_COM1=tcp:127.0.0.1:" + std::to_string(caller.port()) + options,
         "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH_DIR=" + socks},
        dir);
    int fd = caller.Accept();
    ASSERT_GE(fd, 0) << door.Err();
    Flooder flood(fd);
    WaitUntilFlooding(flood);
    ASSERT_FALSE(flood.closed()) << door.Err();
    e2e::Result list;
    for (int i = 0; i < 3; ++i) {  // the first may come before the door listens
      list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
      if (list.out.find("FLOOD CALLER") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(list.level, 0) << list.err;
    EXPECT_EQ(list.out,
              "Node  Caller                          Doing\n"
              "   1  FLOOD CALLER                    waiting for the reason\n")
        << list.err;
    ASSERT_FALSE(flood.closed());
    EXPECT_GT(flood.sent(), kFlooded);
  }
}

}  // namespace
