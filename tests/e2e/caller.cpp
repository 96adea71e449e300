/*
 * Connects to a loopback port, sends bytes and gathers the replies for a test to search. Nothing
 * reads in the background: Received, WaitFor and WaitClosed all go through Pump, which appends to
 * raw_, then moves parsed_ over it and copies data bytes to data_. Bytes already parsed are not
 * looked at again, so telnet has to be set before the first read.
 */
#include "tests/e2e/caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace e2e {
namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

using Clock = std::chrono::steady_clock;

}  // namespace

TcpCaller::~TcpCaller() {
  Close();
}

bool TcpCaller::Connect(int port, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    // Each try gets a new socket, since one whose connect failed can't be relied on for another.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void TcpCaller::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // With MSG_NOSIGNAL a line the peer has closed gives an error here instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TcpCaller::Pump(int timeout_ms) {
  if (fd_ < 0 || closed_) return;
  pollfd p{fd_, POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0) {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    raw_.append(buf, static_cast<size_t>(n));
    // Only the first poll waits; later rounds just drain what has already arrived.
    timeout_ms = 0;
  }
  // Telnet commands out, IAC IAC as one data byte; a command cut by the read waits.
  while (parsed_ < raw_.size()) {
    unsigned char c = static_cast<unsigned char>(raw_[parsed_]);
    if (!telnet || c != kIac) {
      data_ += raw_[parsed_++];
      continue;
    }
    if (parsed_ + 1 >= raw_.size()) break;
    unsigned char cmd = static_cast<unsigned char>(raw_[parsed_ + 1]);
    if (cmd == kIac) {
      data_ += raw_[parsed_];
      parsed_ += 2;
    } else if (cmd >= kWill && cmd <= kDont) {
      // If 255 251 arrives without its option byte, parsed_ stays on the 255 and the next Pump
      // retries all three.
      if (parsed_ + 2 >= raw_.size()) break;
      parsed_ += 3;
    } else if (cmd == kSb) {
      size_t se = raw_.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)}, parsed_);
      if (se == std::string::npos) break;
      parsed_ = se + 2;
    } else {
      parsed_ += 2;
    }
  }
}

const std::string& TcpCaller::Received() {
  Pump(0);
  return data_;
}

bool TcpCaller::WaitFor(const std::string& text, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    Pump(20);
    if (data_.find(text) != std::string::npos) return true;
    // Checked after the search, so text that came just before the close still counts.
    if (closed_ || Clock::now() >= end) return false;
  }
}

bool TcpCaller::WaitClosed(double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!closed_ && Clock::now() < end) Pump(20);
  return closed_;
}

void TcpCaller::Close() {
  if (fd_ >= 0) close(fd_);
  // Send, Pump and a second Close do nothing at -1.
  fd_ = -1;
}

}  // namespace e2e
