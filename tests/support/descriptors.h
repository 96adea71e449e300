// Bytes to and from the caller's end of a line under test.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace test {

// Reads until `want` bytes came or the peer is gone; the 10-second poll is a hang
// guard, no timing.
inline std::string ReadFrom(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

inline void WriteTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace test
