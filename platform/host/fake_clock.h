// A clock that only moves when told to, for tests: waits advance it, and events
// scheduled at a time (a key press, a caller's byte) happen when it gets there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/pc/host_clock.h"

namespace host {

class FakeClock : public pc::HostClock {
 public:
  explicit FakeClock(int64_t start = pc::FromDateTime(1997, 1, 5, 17, 45, 0)) : now_(start) {}

  int64_t LocalMicros() override {
    int64_t t = now_;
    now_ += read_step_;
    return t;
  }
  bool Wait(int64_t max_micros) override;

  void Set(int64_t local_micros) {
    now_ = local_micros;
    if (on_move_) on_move_();
  }
  void Advance(int64_t micros) {
    now_ += micros;
    if (on_move_) on_move_();
  }
  // Told when a test moves the clock, so the machine takes the time as passed.
  void OnMove(std::function<void()> on_move) { on_move_ = std::move(on_move); }
  // A clock that runs while the program works: every read moves it on by `micros`.
  void SetReadStep(int64_t micros) { read_step_ = micros; }
  // Runs `event` once the clock reaches `at` (during a wait).
  void At(int64_t at, std::function<void()> event) { events_.emplace(at, std::move(event)); }
  void After(int64_t micros, std::function<void()> event) { At(now_ + micros, std::move(event)); }
  bool idle() const { return events_.empty(); }
  // How far the program may sleep without a scheduled event before a test gives up.
  int64_t waited() const { return waited_; }
  // Every wait that could sleep: how long it was allowed, and how long it slept.
  struct Sleep {
    int64_t at, allowed, slept;
  };
  const std::vector<Sleep>& sleeps() const { return sleeps_; }
  void ClearSleeps() { sleeps_.clear(); }

 private:
  int64_t now_;
  int64_t waited_ = 0;
  int64_t read_step_ = 0;
  std::function<void()> on_move_;
  std::vector<Sleep> sleeps_;
  static constexpr size_t kMaxSleeps = 1 << 16;  // the first ones, for a test to look at
  std::multimap<int64_t, std::function<void()>> events_;
};

}  // namespace host
