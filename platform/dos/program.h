// The running program as DOS and its runtime see it: the command line, the exit
// code, the pending runtime failure and the chain of exit procedures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

namespace dos {

using ExitProcedure = void (*)();

struct ProgramState {
  std::vector<std::string> args;  // args[0] is the program's path
  int exit_code = 0;
  bool error_set = false;  // a runtime failure is pending: error_seg:error_ofs is its location
  uint16_t error_seg = 0, error_ofs = 0;
  ExitProcedure exit_proc = nullptr;  // head of the chain; each handler puts its predecessor back
};

ProgramState& Program();

// A new program with this command line; the chain is empty.
void StartProgram(std::vector<std::string> args);

int ParamCount();
Text ParamStr(int i);

// The one way out: runs the exit-procedure chain, then the host's final exit.
[[noreturn]] void Halt(int level);
// DOS's own end of the process (4Ch from code that no longer has the runtime):
// the host's final exit with this level, without the exit-procedure chain.
[[noreturn]] void Terminate(int level);
// A runtime failure: the pending error number and location are set, then Halt.
[[noreturn]] void RunError(uint8_t number, uint16_t seg, uint16_t ofs);
// The same at a code address: its offset from the start of the program's code,
// split into two 16-bit values as a segment and an offset would be.
[[noreturn]] void RunErrorAt(uint8_t number, uintptr_t code_address);
// At the caller of this function.
[[noreturn]] __attribute__((noinline)) void RunErrorHere(uint8_t number);
void SetCodeBase(uintptr_t base);
// Ctrl-Break seen by the console: "^C" and a line end, then level 255.
[[noreturn]] void CtrlBreakExit();

// The final exit after the chain. The program's own one restores the host terminal
// and ends the process; tests put one in that returns control to them.
using FinalExit = void (*)(int level);
void SetFinalExit(FinalExit exit_fn);

}  // namespace dos
