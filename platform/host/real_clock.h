// The system clock, and the host wait: poll() on the descriptors of the bindings,
// so a waiting door sleeps and still wakes at once when input arrives.
#pragma once

#include <functional>
#include <vector>

#include "platform/pc/clock.h"

namespace host {

class RealClock : public pc::HostClock {
 public:
  int64_t LocalMicros() override;
  void Wait(int64_t max_micros) override;

  // `on_readable` runs inside Wait when fd has input (or hung up).
  void Watch(int fd, std::function<void()> on_readable);
  void Unwatch(int fd);

 private:
  struct Watched {
    int fd;
    std::function<void()> on_readable;
  };
  std::vector<Watched> watched_;
};

}  // namespace host
