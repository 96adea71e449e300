#include "platform/host/real_clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

namespace host {

int64_t RealClock::LocalMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return (static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1'000'000 + ts.tv_nsec / 1000;
}

void RealClock::Watch(int fd, std::function<void()> on_readable) {
  Unwatch(fd);
  watched_.push_back({fd, std::move(on_readable)});
}

void RealClock::Unwatch(int fd) {
  std::erase_if(watched_, [fd](const Watched& w) { return w.fd == fd; });
}

void RealClock::Wait(int64_t max_micros) {
  if (max_micros < 0) max_micros = 0;
  std::vector<pollfd> fds;
  fds.reserve(watched_.size());
  for (const Watched& w : watched_) fds.push_back({w.fd, POLLIN, 0});
  timespec timeout{static_cast<time_t>(max_micros / 1'000'000),
                   static_cast<long>(max_micros % 1'000'000 * 1000)};
  int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
  if (n <= 0) return;
  // Copy: a callback may change what is watched.
  std::vector<Watched> now = watched_;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    for (const Watched& w : now)
      if (w.fd == fds[i].fd && w.on_readable) w.on_readable();
  }
}

}  // namespace host
