// The far side of a UART: the caller's line as the COM board sees it. The UART
// model pulls a received byte only when it has room for it and hands over a byte
// to send only when the line can take it, so a flood waits on the host side and a
// slow caller holds the door back; nothing is lost between the two.
#pragma once

#include <cstdint>

namespace pc {

// Levels of the modem input lines, as the far side drives them.
struct ModemInputs {
  bool dcd = false, dsr = false, cts = false, ri = false;
};

// Speed and frame of the line: baud, and the LCR bits 0-6 (length, stop bits,
// parity, break) as the driver wrote them.
struct LineFormat {
  uint32_t baud = 38400;
  uint8_t lcr = 0x03;  // 8N1
};

// The caller's screen as the far side reported it: columns and rows, 0 while not
// known; `reports` grows with every report, so a resize shows.
struct CallerScreen {
  uint16_t columns = 0, rows = 0;
  uint32_t reports = 0;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Reception: a byte is waiting on the line; take it.
  virtual bool ReceiveReady() = 0;
  virtual uint8_t Receive() = 0;
  // Line errors of the byte Receive() just gave, as LSR bits: parity 04h,
  // framing 08h, break 10h (a break arrives as a NUL with 18h).
  virtual uint8_t ReceiveErrors() { return 0; }

  // Transmission: the line can take a byte now; send it.
  virtual bool TransmitReady() = 0;
  virtual void Transmit(uint8_t byte) = 0;

  // The speed and frame the line had before the driver set any (the host that
  // answered the call set them); the UART starts with them in its divisor and LCR.
  virtual LineFormat InitialFormat() = 0;
  // The driver changed the divisor or the LCR.
  virtual void SetFormat(const LineFormat& format) = 0;

  // Outputs of the UART's modem control register, and the far side's inputs.
  virtual void SetControl(bool dtr, bool rts) = 0;
  virtual ModemInputs Inputs() = 0;

  // What the caller's terminal said of its screen; a modem line knows nothing of it.
  virtual CallerScreen Screen() { return {}; }

  // Called at every interrupt window, before the UART looks at the line: move
  // bytes to and from the host, pick up line changes. Must be cheap when idle.
  // False when the line knows it has nothing new for the UART: no byte to take and
  // its modem inputs as Inputs() last gave them, so the UART need not ask.
  virtual bool Service(int64_t now_micros) {
    (void)now_micros;
    return true;
  }
};

}  // namespace pc
