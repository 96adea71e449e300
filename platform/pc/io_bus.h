// Port I/O on 16-bit addresses, routed to the devices that the board wiring
// placed there. An address with no device reads 0xFF.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

struct IoDevice {
  uint16_t base = 0;
  uint16_t count = 0;
  std::function<uint8_t(uint16_t offset)> in;
  std::function<void(uint16_t offset, uint8_t value)> out;
};

class IoBus {
 public:
  void Reset() {
    devices_.clear();
    last_ = 0;
  }
  void Attach(IoDevice device) {
    devices_.push_back(std::move(device));
    last_ = 0;
  }
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

 private:
  IoDevice* Find(uint16_t port);
  std::vector<IoDevice> devices_;
  size_t last_ = 0;  // the device found last: a driver talks to one chip at a time
};

}  // namespace pc
