// A resident FOSSIL driver (revision 5) behind interrupt 14h: it owns the caller's
// line of every COM port it serves, with buffers and flow control of its own, so no
// UART is involved. Ports are numbered as in DX: 0 is COM1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/pc/bios_area.h"
#include "platform/pc/cpu.h"
#include "platform/pc/memory/real_memory.h"
#include "platform/pc/serial/serial_line.h"

namespace pc {

class Fossil {
 public:
  static constexpr uint16_t kInSize = 4096, kOutSize = 4096;
  static constexpr uint16_t kSignature = 0x1954;
  static constexpr uint8_t kRevision = 5;
  static constexpr uint8_t kHighestFunction = 0x1B;
  // The driver's identification string, in the ROM area.
  static constexpr uint16_t kIdSegment = 0xF000, kIdOffset = 0xE800;

  // `wait` lets the machine run, servicing the lines (this driver's Service), and
  // the host sleep a little, while a waiting call waits for its line. `bios` has the screen's size,
  // `ram` the callers' buffers. `clock` gives the time a call services its line at.
  void Reset(const std::array<SerialLine*, 8>& lines, BiosArea* bios, RealMemory* ram,
             std::function<void()> wait, std::function<int64_t()> clock = nullptr);

  bool Any() const { return count_ > 0; }
  bool Serves(int port) const { return port >= 0 && port < 8 && ports_[port].line; }

  // Interrupt 14h. Calls for a port it does not serve return without change.
  void Int14(Registers& r);

  // An interrupt window: the lines are serviced, bytes move between them and the
  // buffers, flow control follows.
  void Service(int64_t now);
  // Bytes could move at the next window.
  bool HasWork() const;

  // The program has ended: a resident driver goes on sending what it holds. Waits
  // (through `wait`) while the lines take it, until one has taken nothing for
  // `quiet_micros` or lost its carrier.
  void SendHeld(int64_t quiet_micros);

 private:
  template <uint16_t N>
  struct Ring {
    std::array<uint8_t, N> bytes{};
    uint16_t head = 0, count = 0;
    bool Full() const { return count == N; }
    void Put(uint8_t b) {
      bytes[(head + count) % N] = b;
      ++count;
    }
    uint8_t Front() const { return bytes[head]; }
    uint8_t Take() {
      uint8_t b = bytes[head];
      head = static_cast<uint16_t>((head + 1) % N);
      --count;
      return b;
    }
    void Clear() { head = count = 0; }
  };

  struct Port {
    SerialLine* line = nullptr;
    Ring<kInSize> in;
    Ring<kOutSize> out;
    uint8_t errors = 0;  // parity, framing, break since the last status
    uint8_t flow = 0;    // function 0Fh: 01h obey XON/XOFF, 02h CTS/RTS, 08h send XON/XOFF
    bool xoff_received = false;
    bool xoff_sent = false;
    int8_t flow_char = -1;  // XON or XOFF waiting to go out ahead of the data
    bool rts_held = false;  // RTS lowered to hold the caller back
    bool dtr = true;
    uint8_t line_byte = 0;  // the settings as function 00h takes them
    LineFormat format{};
    bool breaking = false;
  };

  uint16_t Status(Port& p);
  // The line as it is now, for a call that reports its state.
  void Refresh(Port& p);
  bool Holds(const Port& p) const { return p.out.count || p.flow_char >= 0; }
  void SetControl(Port& p) { p.line->SetControl(p.dtr, !p.rts_held); }
  void SetLine(Port& p, uint8_t settings);
  void SetFlow(Port& p, uint8_t flow);
  void Move(Port& p);
  bool CanSend(const Port& p) const;
  bool Carrier(Port& p) { return p.line->Inputs().dcd; }
  void Info(Port& p, Registers& r);

  std::array<Port, 8> ports_{};
  int count_ = 0;
  BiosArea* bios_ = nullptr;
  RealMemory* ram_ = nullptr;
  std::function<void()> wait_;
  std::function<int64_t()> clock_;
  int64_t now_ = 0;
};

}  // namespace pc
