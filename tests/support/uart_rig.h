// A machine with a UART on COM1 (or another port) wired to a scripted caller's
// line, the communications library initialised, and helpers to look at the chips
// from outside as a test probe would.
#pragma once

#include <cstdint>
#include <string>

#include "comm/port_ops.h"
#include "comm/port_record.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "platform/pc/machine.h"
#include "tests/support/scripted_line.h"
#include "tests/support/test_host.h"

namespace test {

struct UartSetup {
  pc::UartClass uart = pc::UartClass::k16550A;
  pc::BiosKind bios = pc::BiosKind::kAt;
  int com = 0;        // which COM port the line is on
  uint16_t base = 0;  // 0: the port's usual one
  uint8_t irq = 0;
  pc::LineFormat initial;  // what the host left in the divisor and LCR
};

inline pc::MachineConfig ConfigFor(ScriptedLine* line, const UartSetup& s) {
  line->initial = s.initial;
  pc::MachineConfig c;
  c.bios = s.bios;
  c.com[static_cast<size_t>(s.com)] = {line, s.uart, s.base, s.irq};
  return c;
}

class UartRig {
 public:
  explicit UartRig(UartSetup setup = {}) : host({"TEST.EXE"}, {}, ConfigFor(&line, setup)) {
    InitPortRegistry();
    InitUartDriver();
    InitTimers();
    InitPortOps();
  }
  ~UartRig() {
    if (port) PortDriverTable.ReleasePort(port);
  }

  static uint8_t In(uint16_t address) { return pc::TheMachine().io.In(address); }
  static void Out(uint16_t address, uint8_t value) { pc::TheMachine().io.Out(address, value); }

  static uint16_t Divisor(uint16_t base) {
    uint8_t lcr = In(base + 3);
    Out(base + 3, lcr | 0x80);
    uint16_t d = static_cast<uint16_t>(In(base) | In(base + 1) << 8);
    Out(base + 3, lcr);
    return d;
  }
  static void SetDivisor(uint16_t base, uint16_t divisor) {
    uint8_t lcr = In(base + 3);
    Out(base + 3, lcr | 0x80);
    Out(base, static_cast<uint8_t>(divisor));
    Out(base + 1, static_cast<uint8_t>(divisor >> 8));
    Out(base + 3, lcr);
  }

  // Lets the machine run: the line is serviced and interrupts are delivered, until
  // the caller's bytes have all been taken (or the UART stops taking them).
  static void Pump(int windows = 200) {
    for (int i = 0; i < windows; ++i) pc::TheMachine().InterruptWindow();
  }
  void PumpAll() {
    size_t last = line.incoming.size() + 1;
    while (line.incoming.size() < last) {
      last = line.incoming.size();
      Pump();
    }
  }

  // The same, and then a time-slice release, so bytes below the FIFO's trigger level
  // come in with the character timeout.
  // A release right after an interrupt returns without waiting, so two are made.
  void Settle() {
    PumpAll();
    ReleaseTimeSlice();
    ReleaseTimeSlice();
    PumpAll();
  }

  void Open(uint8_t number = 0, uint16_t in_size = 5000, uint16_t out_size = 5000) {
    PortDriverTable.OpenPortKeepLine(port, number, in_size, out_size);
  }

  // Everything waiting in the input ring, read with ReadChar.
  std::string ReadAll() {
    std::string s;
    uint8_t ch;
    while (PortDriverTable.CharAvailable(port)) {
      PortDriverTable.ReadChar(port, ch);
      s += static_cast<char>(ch);
    }
    return s;
  }
  void Write(const std::string& s) {
    for (char c : s) PortDriverTable.WriteChar(port, static_cast<uint8_t>(c));
  }

  ScriptedLine line;
  TestHost host;
  PortRecord* port = nullptr;
};

}  // namespace test
