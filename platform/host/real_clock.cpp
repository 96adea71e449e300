#include "platform/host/real_clock.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace host {

int64_t RealClock::LocalMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Zones change their offset on a whole minute; a waiting door reads the clock at
  // every wake-up, and the time zone look-up is most of what such a wake-up costs.
  int64_t minute = ts.tv_sec / 60;
  if (minute != offset_minute_) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    offset_minute_ = minute;
    offset_seconds_ = local.tm_gmtoff;
  }
  return (static_cast<int64_t>(ts.tv_sec) + offset_seconds_) * 1'000'000 + ts.tv_nsec / 1000;
}

void RealClock::Watch(int fd, std::function<void()> on_readable) {
  Unwatch(fd);
  watched_.push_back({fd, std::move(on_readable)});
}

void RealClock::Unwatch(int fd) {
  std::erase_if(watched_, [fd](const Watched& w) { return w.fd == fd; });
}

void RealClock::AddSource(PollSource* source) {
  RemoveSource(source);
  sources_.push_back(source);
}

void RealClock::RemoveSource(PollSource* source) {
  std::erase(sources_, source);
}

bool RealClock::Wait(int64_t max_micros) {
  if (max_micros < 0) max_micros = 0;
  int64_t asked = max_micros;
  fds_.clear();
  for (const Watched& w : watched_) fds_.push_back({w.fd, POLLIN, 0});
  size_t watched_count = fds_.size();
  // A copy: a callback may change what is watched. A member, as fds_ is, so an idle
  // wake-up allocates nothing.
  std::vector<PollSource*>& sources = sources_now_;
  sources.assign(sources_.begin(), sources_.end());
  source_ends_.clear();
  for (PollSource* s : sources) {
    s->Prepare(fds_, max_micros);
    source_ends_.push_back(fds_.size());
  }
  if (max_micros < 0) max_micros = 0;
  timespec timeout{static_cast<time_t>(max_micros / 1'000'000),
                   static_cast<long>(max_micros % 1'000'000 * 1000)};
  int n = ppoll(fds_.data(), fds_.size(), &timeout, nullptr);
  // A signal, or a source that wanted to be back sooner, ends the wait early too.
  if (n < 0) return errno == EINTR;
  if (n == 0) return max_micros < asked;
  std::vector<Watched> now = watched_;
  for (size_t i = 0; i < watched_count; ++i) {
    if (fds_[i].revents == 0) continue;
    for (const Watched& w : now)
      if (w.fd == fds_[i].fd && w.on_readable) w.on_readable();
  }
  size_t begin = watched_count;
  for (size_t k = 0; k < sources.size(); ++k) {
    size_t end = source_ends_[k];
    bool any = std::any_of(fds_.begin() + begin, fds_.begin() + end,
                           [](const pollfd& p) { return p.revents != 0; });
    if (any) sources[k]->Ready(fds_.data() + begin, end - begin);
    begin = end;
  }
  return true;
}

}  // namespace host
