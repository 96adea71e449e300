#include "tests/e2e/poll.h"

#include <sys/stat.h>
#include <sys/wait.h>

namespace e2e {

bool WaitForFile(const std::string& path, double seconds) {
  return Poll(seconds, [&] {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || st.st_size > 0);
  });
}

int WaitForExit(pid_t pid, double seconds) {
  int status = 0;
  if (!Poll(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace e2e
