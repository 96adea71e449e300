/*
 * Runs a program as a child of the test, feeds its standard input through a pipe and sends its
 * output to files in a fresh temporary folder. The constructor builds the environment before the
 * fork and starts the program. The waiting methods then reread the whole output file or try
 * waitpid at short intervals until a deadline. The exit level is kept once the child has been
 * reaped, and Wait and the destructor both go by it.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/run_binary.h"

extern char** environ;

namespace e2e {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The condition is tried before the clock is read, so even a limit of zero seconds gives it one
// chance.
bool Poll(double seconds, auto done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& cwd, const std::vector<std::pair<int, int>>& fds) {
  std::string dir = TempDir();
  out_path_ = dir + "/stdout";
  err_path_ = dir + "/stderr";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Inherited door settings are dropped even when env does not name them, so the tester's own
    // shell cannot change a result.
    bool replaced = name.rfind("TAMRIX_", 0) == 0 || name == "PCEXPRESS";
    for (const std::string& n : env)
      if (n.substr(0, n.find('=')) == name) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  for (const std::string& n : env) envs.push_back(n);
  int in_pipe[2];
  if (pipe(in_pipe) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (const auto& [number, fd] : fds) dup2(fd, number);  // dup2 clears close-on-exec
    dup2(in_pipe[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    // If the child kept this write end, it would never see end of file on its own standard input.
    close(in_pipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string path = argv[0].find('/') == std::string::npos ? BinaryPath(argv[0]) : argv[0];
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  stdin_ = in_pipe[1];
  // Without this a Process started later would inherit the write end, and CloseInput would no
  // longer bring end of file.
  fcntl(stdin_, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
  CloseInput();
  // -2 means not yet reaped; after that the pid may belong to another process and must not be
  // killed.
  if (pid_ > 0 && level_ == -2) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Process::Input(const std::string& bytes) {
  if (stdin_ >= 0) (void)!write(stdin_, bytes.data(), bytes.size());
}

void Process::CloseInput() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

std::string Process::Out() const {
  return ReadFile(out_path_);
}
std::string Process::Err() const {
  return ReadFile(err_path_);
}

bool Process::WaitErr(const std::string& text, double seconds) const {
  return Poll(seconds, [&] { return Err().find(text) != std::string::npos; });
}
bool Process::WaitOut(const std::string& text, double seconds) const {
  return Poll(seconds, [&] { return Out().find(text) != std::string::npos; });
}

int Process::Wait(double seconds) {
  if (level_ != -2) return level_;
  int status = 0;
  bool ended = Poll(seconds, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    level_ = -1;
    return -1;
  }
  // Death by a signal gives -1, the same as a timeout.
  level_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return level_;
}

int ListeningPort(const Process& door, double seconds) {
  const std::string mark = " listening on ";
  if (!door.WaitErr(mark, seconds)) return 0;
  std::string err = door.Err();
  size_t at = err.find(mark) + mark.size();
  size_t end = err.find('\n', at);
  std::string where = err.substr(at, end - at);
  return std::atoi(where.c_str() + where.rfind(':') + 1);
}

}  // namespace e2e
