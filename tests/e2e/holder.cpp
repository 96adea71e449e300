#include "tests/e2e/holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/run_binary.h"

namespace e2e {

Holder::Holder(const std::string& path, const std::string& mode) {
  int in[2], out[2];
  // Close-on-exec: a program the test starts later must not keep the holder's input
  // open, or the holder never lets go.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);  // a refused hold is told by held()
    close(in[1]);
    close(out[0]);
    std::string tool = BinaryPath("hostfile");
    execl(tool.c_str(), tool.c_str(), "hold", path.c_str(), mode.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  held_ = line == "held";
}

Holder::~Holder() {
  if (pid_ <= 0) return;
  close(stdin_);  // the tool lets go at the end of its input
  waitpid(pid_, nullptr, 0);
}

}  // namespace e2e
