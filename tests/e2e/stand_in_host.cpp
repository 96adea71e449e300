/*
 * Runs a Python host script as a child process and plays the caller who dials it over loopback
 * TCP. The constructor forks the script with its standard output on a pipe, reads a "port N" line
 * from it and connects there; a failure on the way leaves caller_ at -1. What the caller receives
 * gathers in seen_, which WaitFor searches, while the host's own lines pass through host_said_.
 * End drains the call before it takes the host's last line and reaps the child.
 */
#include "tests/e2e/stand_in_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace e2e {
namespace {

constexpr int kWaitMs = 30'000;

// One line from the host's standard output, waiting up to 30 seconds.
std::string HostLine(int fd, std::string& buffer) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    // Looked at before polling, since one read may bring two lines: with "port 4000\nlevel 0\n"
    // the second stays in the buffer for the next call.
    if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    buffer.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

StandInHost::StandInHost(const std::string& recipe, const std::string& node_dir, int node,
                         const std::string& board_dir) {
  int out[2];
  // Not inherited by the hosts started after this one.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::string script = std::string(QRB_SOURCE_DIR) + "/tests/e2e/hosts/stand_in_host.py";
  std::vector<std::string> argv = {
      "python3", script, recipe, node_dir, std::to_string(node), BinaryPath("qrbpager")};
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on descriptor 1 does not carry O_CLOEXEC, so it outlives the exec.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (!board_dir.empty()) setenv("STAND_IN_BOARD", board_dir.c_str(), 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("python3", args.data());
    _exit(127);
  }
  // With the parent's write end open, the pipe would never report end of file after the host
  // exits.
  close(out[1]);
  host_out_ = out[0];
  std::string line = HostLine(host_out_, host_said_);
  // A prefix test: "port 4000" passes, and the number is read from offset 5.
  if (line.rfind("port ", 0) != 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + 5)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  caller_ = s;
}

StandInHost::~StandInHost() {
  HangUp();
  if (host_out_ >= 0) close(host_out_);
  if (pid_ > 0) {
    // A host still there after its caller is gone has failed already; do not wait on it.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

bool StandInHost::ReadSome(int timeout_ms) {
  if (caller_ < 0) return false;
  pollfd p{caller_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(caller_, buf, sizeof buf);
  if (n <= 0) return false;
  seen_.append(buf, static_cast<size_t>(n));
  return true;
}

bool StandInHost::WaitFor(const std::string& text, size_t from) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Searches the gathered text again after each read, so a text split between two reads is still
  // found.
  while (seen_.find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
  }
  return true;
}

void StandInHost::Type(const std::string& bytes) {
  if (caller_ >= 0) (void)!write(caller_, bytes.data(), bytes.size());
}

void StandInHost::HangUp() {
  if (caller_ >= 0) close(caller_);
  // Makes a second hang-up harmless, as when the destructor follows End.
  caller_ = -1;
}

std::string StandInHost::End() {
  // The 30 seconds start afresh with each read, so a long call is cut off only by silence.
  while (ReadSome(kWaitMs)) {
  }
  HangUp();
  std::string line = HostLine(host_out_, host_said_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling or waiting on a process already reaped.
    pid_ = -1;
  }
  return line;
}

}  // namespace e2e
