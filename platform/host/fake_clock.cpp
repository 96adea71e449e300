/*
 * Moves the simulated time to the earliest due event, or to the end of the wait, and runs at most
 * one event a call.
 */
#include "platform/host/fake_clock.h"

namespace host {

bool FakeClock::Wait(int64_t max_micros) {
  if (max_micros < 0) max_micros = 0;
  int64_t start = now_;
  int64_t until = now_ + max_micros;
  bool event_ran = false;
  if (!events_.empty() && events_.begin()->first <= until) {
    auto it = events_.begin();
    if (it->first > now_) {
      waited_ += it->first - now_;
      now_ = it->first;
    }
    // Taken out before it runs, so a nested Wait cannot run it again.
    auto event = std::move(it->second);
    events_.erase(it);
    event();
    event_ran = true;
  } else {
    waited_ += until - now_;
    now_ = until;
  }
  if (max_micros > 0 && sleeps_.size() < kMaxSleeps)
    sleeps_.push_back({start, max_micros, now_ - start});
  return event_ran;
}

}  // namespace host
