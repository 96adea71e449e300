/*
 * Waits for a file, a child's end or a log line by handing Poll a check to repeat until it holds
 * or time runs out.
 */
#include "tests/e2e/poll.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace e2e {

bool WaitForFile(const std::string& path, double seconds) {
  return Poll(seconds, [&] {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISSOCK(st.st_mode) || st.st_size > 0);
  });
}

int WaitForExit(pid_t pid, double seconds) {
  int status = 0;
  // A successful waitpid reaps the child, so a second call for the same pid runs out its time and
  // gives -2.
  if (!Poll(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ListeningPortIn(const std::string& err_file, double seconds) {
  int port = 0;
  Poll(seconds, [&] {
    std::ifstream in(err_file, std::ios::binary);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = err.find(" listening on ");
    // Without the newline, a port still being written could be read as 54 instead of 54321.
    if (at == std::string::npos || err.find('\n', at) == std::string::npos) return false;
    port = std::atoi(err.c_str() + err.rfind(':') + 1);
    return true;
  });
  return port;
}

}  // namespace e2e
