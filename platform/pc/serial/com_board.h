// The COM board: which UART sits at which I/O base and IRQ. The one table of the
// ports' usual places lives here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/serial/pic.h"
#include "platform/pc/serial/serial_line.h"
#include "platform/pc/serial/uart.h"

namespace pc {

// One COM port of the board: a UART of the class, at the base and IRQ, wired to
// the line. A port without a line has no UART: its registers read FFh. A base or
// IRQ of 0 takes the port's usual one (COM1 3F8h/4, COM2 2F8h/3, COM3 3E8h/4,
// COM4 2E8h/3, COM5..8 4220h, 4228h, 5220h, 5228h on IRQ 3).
struct ComPortConfig {
  SerialLine* line = nullptr;
  UartClass uart = UartClass::k16550A;
  uint16_t base = 0;
  uint8_t irq = 0;
};

constexpr int kComPorts = 8;

struct ComPlace {
  uint16_t base;
  uint8_t irq;
};
// Where COMn (0-based) sits unless configured otherwise.
ComPlace UsualComPlace(int n);

class ComBoard {
 public:
  // Places a UART for every port with a line; the others leave their addresses empty.
  void Reset(const std::array<ComPortConfig, kComPorts>& ports, IoBus& io, Pic& pic, int64_t now);

  bool Present(int n) const { return present_[n]; }
  bool Any() const { return count_ > 0; }
  ComPlace Place(int n) const { return places_[n]; }
  Uart& uart(int n) { return uarts_[n]; }

  // An interrupt window for every UART; true when the program is waiting on a line.
  bool Service(int64_t now, bool take_input) {
    bool stalled = false;
    for (int i = 0; i < count_; ++i) stalled |= uarts_[order_[i]].Service(now, take_input);
    return stalled;
  }
  bool HasWork() const {
    for (int i = 0; i < count_; ++i)
      if (uarts_[order_[i]].HasWork()) return true;
    return false;
  }
  // A UART still has bytes to send.
  bool Sending() const {
    for (int i = 0; i < count_; ++i)
      if (uarts_[order_[i]].Sending()) return true;
    return false;
  }
  int64_t NextTimeout() const {
    int64_t at = INT64_MAX;
    for (int i = 0; i < count_; ++i) at = std::min(at, uarts_[order_[i]].TimeoutAt());
    return at;
  }

 private:
  // What a UART's IRQ output reaches: the line at the 8259, shared with the ports on it.
  struct IrqWire {
    ComBoard* board;
    int irq;
    uint8_t bit;  // the port's among those raising the line
  };
  static void IrqChanged(void* wire, bool level);

  std::array<Uart, kComPorts> uarts_{};
  std::array<bool, kComPorts> present_{};
  std::array<ComPlace, kComPorts> places_{};
  std::array<IrqWire, kComPorts> wires_{};
  Pic* pic_ = nullptr;
  // For each IRQ line, the ports whose UART drives it now: the line is up while any does.
  std::array<uint8_t, 16> raising_{};

  std::array<int, kComPorts> order_{};
  int count_ = 0;
};

}  // namespace pc
