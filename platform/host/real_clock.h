// The system clock, and the host wait: poll() on the descriptors of the bindings,
// so a waiting door sleeps and still wakes at once when input arrives.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pc/host_clock.h"

namespace host {

// A binding that takes part in the host wait with descriptors and events that
// change from one wait to the next (a line wants input only while it has room,
// and to write only while output is pending).
class PollSource {
 public:
  virtual ~PollSource() = default;
  // Appends what to wait for now; may shorten `timeout_micros` (a paced line's
  // next byte). Appending nothing leaves the source out of this wait.
  virtual void Prepare(std::vector<pollfd>& fds, int64_t& timeout_micros) = 0;
  // The results for the entries it appended, in their order.
  virtual void Ready(const pollfd* fds, size_t count) = 0;
};

class RealClock : public pc::HostClock {
 public:
  int64_t LocalMicros() override;
  bool Wait(int64_t max_micros) override;

  // `on_readable` runs inside Wait when fd has input (or hung up).
  void Watch(int fd, std::function<void()> on_readable);
  void Unwatch(int fd);

  void AddSource(PollSource* source);
  void RemoveSource(PollSource* source);

 private:
  struct Watched {
    int fd;
    std::function<void()> on_readable;
  };
  int64_t offset_minute_ = INT64_MIN;  // the UTC minute offset_seconds_ was found for
  int64_t offset_seconds_ = 0;
  std::vector<Watched> watched_;
  std::vector<PollSource*> sources_;
  std::vector<pollfd> fds_;
  std::vector<PollSource*> sources_now_;
  std::vector<size_t> source_ends_;
};

}  // namespace host
