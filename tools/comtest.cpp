// Tries a caller's line without any driver: powers the PC on with the TAMRIX_COMn
// bindings, then polls the UART's registers through port I/O, echoing what the
// caller types and reporting the modem lines on standard error.
//
//   TAMRIX_COM1=listen:127.0.0.1:2323,telnet comtest 1     # then: telnet localhost 2323
//
// The caller's Ctrl-X drops DTR (the line hangs up), Ctrl-Z ends the test as a door
// ends, leaving the line as it is; a carrier loss ends it too.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/program.h"
#include "platform/host/host_main.h"
#include "platform/host/usage.h"
#include "platform/pc/machine.h"

namespace {

int port = 0;  // COM1

void Report(const std::string& text) {
  std::string line = "comtest: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", v);
  return buf;
}

std::string Lines(uint8_t msr) {
  return std::string("DCD ") + (msr & 0x80 ? "1" : "0") + " DSR " + (msr & 0x20 ? "1" : "0") +
         " CTS " + (msr & 0x10 ? "1" : "0") + " RI " + (msr & 0x40 ? "1" : "0");
}

void ReleaseSlice() {
  pc::Registers r;
  r.ax = 0x1000;
  pc::TheMachine().cpu.Intr(0x15, r);
}

void Send(uint16_t base, uint8_t byte) {
  pc::IoBus& io = pc::TheMachine().io;
  while (!(io.In(base + 5) & 0x20)) ReleaseSlice();
  io.Out(base, byte);
}

void ComTest() {
  pc::Machine& m = pc::TheMachine();
  if (!m.com.Present(port)) {
    Report("COM" + std::to_string(port + 1) + " has no line: set TAMRIX_COM" +
           std::to_string(port + 1));
    dos::Halt(2);
  }
  pc::IoBus& io = m.io;
  uint16_t base = m.com.Place(port).base;
  uint8_t lcr = io.In(base + 3);
  io.Out(base + 3, lcr | 0x80);
  unsigned divisor = io.In(base) | io.In(base + 1) << 8;
  io.Out(base + 3, lcr);
  Report("COM" + std::to_string(port + 1) + " at " + Hex(base) + " IRQ " +
         std::to_string(m.com.Place(port).irq) + ", " +
         std::to_string(divisor ? 115200 / divisor : 0) + " baud, LCR " + Hex(lcr) + ", IIR " +
         Hex(io.In(base + 2)));
  for (char c : std::string("comtest: typed keys come back; Ctrl-X hangs up, Ctrl-Z ends\r\n"))
    Send(base, static_cast<uint8_t>(c));

  uint8_t last = io.In(base + 6);
  Report("modem lines " + Lines(last));
  for (;;) {
    bool busy = false;
    while (io.In(base + 5) & 0x01) {
      busy = true;
      uint8_t c = io.In(base);
      if (c == 0x18) {
        io.Out(base + 4, io.In(base + 4) & ~0x01);
        Report("DTR dropped");
      } else if (c == 0x1A) {
        Report("end");
        while (!(io.In(base + 5) & 0x40)) ReleaseSlice();
        dos::Halt(0);
      } else {
        Send(base, c);
        if (c == '\r') Send(base, '\n');  // Enter starts a new line, as a door's editor does
      }
    }
    uint8_t msr = io.In(base + 6);
    if ((msr ^ last) & 0xF0) {
      Report("modem lines " + Lines(msr));
      if ((last & 0x80) && !(msr & 0x80)) {
        // What came before the carrier went is still answered.
        while (io.In(base + 5) & 0x01) Send(base, io.In(base));
        Report("carrier lost");
        while (!(io.In(base + 5) & 0x40)) ReleaseSlice();
        dos::Halt(0);
      }
      last = msr;
    }
    m.console.CheckBreak();
    if (!busy) ReleaseSlice();
  }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: comtest [1..8]   (the COM port, 1 when not given)\n"
          "Runs COMn of the PC set up by TAMRIX_COM1..8 without any driver: echoes what the\n"
          "caller types, reports the modem lines on standard error; Ctrl-X drops DTR,\n"
          "Ctrl-Z ends. See man qrbpager for the line settings.\n");
      return 0;
    }
    if (a == "--version") {
      host::PrintToolVersion("comtest");
      return 0;
    }
  }
  if (argc > 1) {
    port = std::atoi(argv[1]) - 1;
    if (port < 0 || port > 7) {
      std::fprintf(stderr, "usage: comtest [1..8]   (the COM port, 1 when not given)\n");
      return 2;
    }
  }
  // The reports go to the terminal; the screen model stays unseen.
  setenv("TAMRIX_CONSOLE", "none", 0);
  host::RunProgram(argc, argv, envp, ComTest);
}
