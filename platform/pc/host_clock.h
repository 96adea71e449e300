// The one clock of the machine: local wall time in microseconds. The BIOS tick
// counter, the DOS date and time and every delay are derived from it.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint32_t kTicksPerDay = 1573040;  // the BIOS counter wraps here at midnight
constexpr int64_t kMicrosPerDay = 86'400'000'000;

struct DateTime {
  int year, month, day;  // 1..12, 1..31
  int day_of_week;       // 0 = Sunday
  int hour, minute, second, hundredths;
};

// Host side of the clock. Wait() is where the process may sleep: it returns when
// `max_micros` have passed or a host source has input (fake clocks just advance),
// and tells whether something (input, a signal, a source's own deadline, a fake
// clock's event) ended it.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual int64_t LocalMicros() = 0;  // since 1970-01-01 00:00 local time
  virtual bool Wait(int64_t max_micros) = 0;
};

DateTime ToDateTime(int64_t local_micros);
int64_t FromDateTime(int year, int month, int day, int hour, int minute, int second,
                     int hundredths = 0);
// Ticks since local midnight, 0 .. kTicksPerDay - 1.
uint32_t TicksSinceMidnight(int64_t local_micros);

}  // namespace pc
