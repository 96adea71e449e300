// Another process on the same host: a forked child runs `work` (typically opening
// a file through the DOS services), reports its result and keeps everything it
// opened until it is released.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace test {

class OtherProcess {
 public:
  explicit OtherProcess(const std::function<uint16_t()>& work) {
    int report[2], release[2];
    if (pipe(report) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(release[1]);
      uint16_t r = work();
      (void)!write(report[1], &r, sizeof r);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(report[1]);
    close(release[0]);
    release_ = release[1];
    if (read(report[0], &result_, sizeof result_) != sizeof result_) result_ = 0xFFFF;
    close(report[0]);
  }
  ~OtherProcess() { Release(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  uint16_t result() const { return result_; }

  // The child ends, and with it everything it held open.
  void Release() {
    if (pid_ <= 0) return;
    (void)!write(release_, "x", 1);
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  uint16_t result_ = 0xFFFF;
};

}  // namespace test
