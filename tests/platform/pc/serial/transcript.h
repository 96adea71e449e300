// Port traffic as a transcript, one step a line:
//   OUT 3FB 80            write a register
//   IN 3FD -> 60          read one and expect the value (IN 3FD alone discards it)
//   IRQ 4 raised / low    the request line at the 8259 input
//   CALLER "AB\r"         the caller's bytes reach the line
//   CALLER 41 ERR 08      one byte with line errors (LSR bits)
//   SENT "AB"             what the UART handed the line since the last SENT
//   HOLD 0 / HOLD -       the line stops taking bytes after this many more / takes all again
//   DCD 0, DSR 1, CTS 0, RI 1    the far side drives a modem input
//   FORMAT 9600 03        the last format the UART gave the line (baud, LCR hex)
//   FORMATS 1             how many times the UART changed the line's format
//   DTR 1 RTS 0           the control lines the UART gave the line
//   WAIT 1000             the program waits so many microseconds (interrupts served)
//   WINDOW                an interrupt window
//   STI / CLI             the CPU's interrupt flag
//   FLAG 0                the CPU's interrupt flag is clear
//   INT 0C                the next interrupt taken was at this vector
//   NO INT                no interrupt was taken since the last INT step
//   # ...                 a comment
// Handlers for hardware vectors are transcripts too: they log their vector and run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/scripted_line.h"
#include "tests/support/test_host.h"

namespace test {

class Transcript {
 public:
  explicit Transcript(pc::MachineConfig config = {});
  // A UART of the class on COMn (1-based) with `line` behind it.
  static pc::MachineConfig WithPort(int n, ScriptedLine& line,
                                    pc::UartClass cls = pc::UartClass::k16550A, uint16_t base = 0,
                                    uint8_t irq = 0, pc::BiosKind bios = pc::BiosKind::kAt);

  void Run(const std::string& script, ScriptedLine* line);
  // While the program runs, the handler of `vector` runs this transcript.
  void Handler(uint8_t vector, std::string script, ScriptedLine* line = nullptr);

  TestHost host;

 private:
  void Step(const std::string& step, ScriptedLine* line);
  std::vector<int> taken_;
  size_t checked_ = 0;
  size_t sent_seen_ = 0;
};

}  // namespace test
