#include "platform/host/fake_clock.h"

namespace host {

void FakeClock::Wait(int64_t max_micros) {
  if (max_micros < 0) max_micros = 0;
  int64_t until = now_ + max_micros;
  if (!events_.empty() && events_.begin()->first <= until) {
    auto it = events_.begin();
    if (it->first > now_) {
      waited_ += it->first - now_;
      now_ = it->first;
    }
    auto event = std::move(it->second);
    events_.erase(it);
    event();
    return;
  }
  waited_ += until - now_;
  now_ = until;
}

}  // namespace host
