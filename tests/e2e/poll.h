// Waiting for something another program does: checked every 20 ms until it holds or
// the time runs out. The time is a guard against a hang, never a measure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace e2e {

template <typename Done>
bool Poll(double seconds, Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A socket, or a file with something in it, at `path`.
bool WaitForFile(const std::string& path, double seconds = 10);

// The exit level of the child `pid` once it ended, -1 when a signal ended it, -2 when
// it still runs after `seconds`.
int WaitForExit(pid_t pid, double seconds = 10);

// The port a door started with "listen:...:0" says it listens on, in the standard
// error it writes to `err_file`; 0 when it says nothing within `seconds`.
int ListeningPortIn(const std::string& err_file, double seconds = 10);

}  // namespace e2e
