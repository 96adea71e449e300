// Line errors as a serial device marks them in its input (termios PARMRK): FF FF
// is a data FFh, FF 00 00 a break, FF 00 c the byte c received with a parity or
// framing error. The kernel does not say which of the two, so the frame decides:
// with parity on it counts as a parity error.
#pragma once

#include <cstdint>

namespace host {

class MarkedInput {
 public:
  static constexpr uint8_t kParity = 0x04, kFraming = 0x08, kBreak = 0x10;  // as LSR bits

  // True when `in` completes a byte, given with its errors.
  bool Feed(uint8_t in, bool parity_on, uint8_t& byte, uint8_t& errors) {
    switch (state_) {
      case 0:
        if (in == 0xFF) {
          state_ = 1;
          return false;
        }
        byte = in;
        errors = 0;
        return true;
      case 1:
        if (in == 0x00) {
          state_ = 2;
          return false;
        }
        state_ = 0;
        byte = in;  // FF FF; anything else after FF cannot come, and is taken as data
        errors = 0;
        return true;
      default:
        state_ = 0;
        byte = in;
        // A break is a NUL whose frame has no stop bit.
        errors = in == 0 ? kBreak | kFraming : parity_on ? kParity : kFraming;
        return true;
    }
  }

 private:
  uint8_t state_ = 0;
};

}  // namespace host
