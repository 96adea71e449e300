// Port I/O on 16-bit addresses, routed to the devices that the board wiring
// placed there. An address with no device reads 0xFF.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// A device's registers on the bus. The handlers get the offset from the base; plain
// function pointers with a context, as a driver's traffic is a port access after
// another and each one should cost little more than the device's own work.
struct IoDevice {
  uint16_t base = 0;
  uint16_t count = 0;
  void* context = nullptr;
  uint8_t (*in)(void* context, uint16_t offset) = nullptr;
  void (*out)(void* context, uint16_t offset, uint8_t value) = nullptr;
};

class IoBus {
 public:
  static constexpr int kMaxDevices = 32;

  // The bus of the one machine, whose windows its accesses are.
  IoBus() { Reset(); }
  void Reset();
  // Where devices overlap, the one attached first answers.
  void Attach(const IoDevice& device);
  // Defined in machine.h, inline: a driver's traffic is an access after another, and
  // each one should cost little more than the device's own work.
  inline uint8_t In(uint16_t port);
  inline void Out(uint16_t port, uint8_t value);

 private:
  [[gnu::noinline]] uint8_t InAfterWindow(uint16_t port);
  [[gnu::noinline]] void OutAfterWindow(uint16_t port, uint8_t value);

  // Slot 0 is the empty bus; every port names the slot of its device.
  std::array<IoDevice, kMaxDevices + 1> devices_{};
  std::array<uint8_t, 0x10000> slot_of_{};
  int count_ = 0;
};

}  // namespace pc
