/*
 * Runs a child program whose output goes to two files, so it cannot stall on a full output pipe
 * and each poll can reread everything from the start. The constructor forks and places the
 * descriptors; afterwards the test feeds the input pipe and polls the files or the exit. level_
 * stays -2 until the child is reaped, and Wait and the destructor rely on that to reap it once.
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

#include "tests/e2e/poll.h"
#include "tests/e2e/run_binary.h"

namespace e2e {

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& cwd, const std::vector<std::pair<int, int>>& fds) {
  std::string dir = TempDir();
  out_path_ = dir + "/stdout";
  err_path_ = dir + "/stderr";
  std::vector<std::string> envs = ProgramEnvironment(env);
  int in_pipe[2];
  if (pipe(in_pipe) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Every source goes above the numbers being filled first, so that no dup2 lands
    // on a descriptor still to be placed (the pipe may well be descriptor 3).
    close(in_pipe[1]);
    // With the pipe on 3 and fds {3, 7}, the pipe moves to 100 or above before 7's copy lands on
    // 3. The lifted copies close at exec.
    auto lift = [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); };
    int in = lift(in_pipe[0]);
    out = lift(out);
    err = lift(err);
    std::pair<int, int> placed[16];
    size_t count = 0;
    for (const auto& [number, fd] : fds)
      if (count < std::size(placed)) placed[count++] = {number, lift(fd)};
    for (size_t i = 0; i < count; ++i)
      dup2(placed[i].second, placed[i].first);  // clears close-on-exec
    // Placed last, the standard streams win over an fds entry numbered 0, 1 or 2.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecProgram(argv, envs, cwd);
  }
  close(in_pipe[0]);
  stdin_ = in_pipe[1];
  // A program started later would otherwise inherit this write end, and the child would see no end
  // of input after CloseInput.
  fcntl(stdin_, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
  CloseInput();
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
  // The -1 lets the destructor call this again without closing a reused descriptor.
  stdin_ = -1;
}

std::string Process::Out() const {
  return e2e::FileBytes(out_path_);
}
std::string Process::Err() const {
  return WithoutSyslogNotice(e2e::FileBytes(err_path_));
}

bool Process::WaitErr(const std::string& text, double seconds) const {
  return Poll(seconds, [&] { return Err().find(text) != std::string::npos; });
}
bool Process::WaitOut(const std::string& text, double seconds) const {
  return Poll(seconds, [&] { return Out().find(text) != std::string::npos; });
}

int Process::Wait(double seconds) {
  // A reaped child cannot be waited for twice, so later calls return the stored level.
  if (level_ != -2) return level_;
  int status = 0;
  bool ended = Poll(seconds, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    level_ = -1;
    return -1;
  }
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
