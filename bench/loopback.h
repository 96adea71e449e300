// What the line benchmarks share: loopback TCP sockets, a reader that times the last
// byte, socat moving the same bytes beside the door, and a machine with COM1 on a
// socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/lines/descriptor_line.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/pc/machine.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Port 0 asks for a free one, which comes back in `port`.
inline int Listener(uint16_t& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

inline int Connect(uint16_t port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(10'000);  // socat is still starting
  }
  std::perror("connect");
  std::exit(1);
}

// Both ends of one loopback TCP connection.
struct TcpPair {
  int near = -1, far = -1;
};

inline TcpPair ConnectedPair() {
  uint16_t port = 0;
  int server = Listener(port);
  TcpPair p;
  p.near = Connect(port);
  p.far = accept(server, nullptr, nullptr);
  close(server);
  return p;
}

// Reads until `total` bytes came; returns when the last one did.
inline Clock::time_point Drain(int fd, size_t total, size_t& got) {
  std::vector<char> buf(1 << 16);
  got = 0;
  while (got < total) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return Clock::now();
}

// MB/s of socat moving `total` bytes from one loopback socket to another. `extra` goes
// to socat before the addresses (a block size, say).
inline double SocatMove(size_t total, const std::vector<std::string>& extra = {}) {
  uint16_t in_port = 0, out_port = 0;
  int probe = Listener(in_port);  // a free port for socat to listen on
  close(probe);
  int server = Listener(out_port);
  std::string from = "TCP-LISTEN:" + std::to_string(in_port) + ",bind=127.0.0.1,reuseaddr";
  std::string to = "TCP:127.0.0.1:" + std::to_string(out_port);
  std::vector<const char*> argv{"socat", "-u"};
  for (const std::string& e : extra) argv.push_back(e.c_str());
  argv.push_back(from.c_str());
  argv.push_back(to.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp("socat", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int writer = Connect(in_port);
  int peer = accept(server, nullptr, nullptr);
  close(server);
  Clock::time_point end;
  size_t got = 0;
  std::thread reader([&] { end = Drain(peer, total, got); });
  std::vector<char> block(1 << 16);
  auto start = Clock::now();
  for (size_t sent = 0; sent < total;) {
    size_t n = std::min(block.size(), total - sent);
    ssize_t w = write(writer, block.data(), n);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  reader.join();
  close(writer);
  close(peer);
  waitpid(pid, nullptr, 0);
  return total / Seconds(start, end) / 1e6;
}

// A machine powered on with COM1 on the socket `fd`, no screen and no sound.
struct SocketMachine {
  host::RealClock clock;
  host::ModelOnlyDisplay display{2};
  host::SilentSpeaker speaker;
  std::unique_ptr<host::DescriptorLine> line;

  explicit SocketMachine(int fd) {
    line = std::make_unique<host::DescriptorLine>(host::DescriptorLine::Kind::kSocket, fd, fd, true,
                                                  host::LineOptions{});
    clock.AddSource(line.get());
    pc::MachineConfig config;
    config.com[0].line = line.get();
    pc::TheMachine().PowerOn(&clock, &display, &speaker, config);
  }
  ~SocketMachine() { clock.RemoveSource(line.get()); }
  SocketMachine(const SocketMachine&) = delete;
  SocketMachine& operator=(const SocketMachine&) = delete;
};

}  // namespace bench
