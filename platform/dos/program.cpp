/*
 * Keeps the state of the running program and ends it. A runtime failure is stored as pending and
 * goes through Halt, which runs the exit procedures and then the final exit; Terminate skips the
 * procedures. StartProgram replaces the whole state, but the final exit and code base live outside
 * it and stay set.
 */
#include "platform/dos/program.h"

#include <cstdlib>

#include "platform/dos/arena.h"
#include "platform/dos/standard_io.h"

namespace dos {
namespace {

FinalExit final_exit = nullptr;
uintptr_t code_base = 0;

}  // namespace

ProgramState& Program() {
  static ProgramState state;
  return state;
}

void StartProgram(std::vector<std::string> args) {
  ProgramState& p = Program();
  p = ProgramState{};
  p.args = std::move(args);
  // Slot 0 must exist, or ParamCount would give -1.
  if (p.args.empty()) p.args.push_back("");
  ResetMemory();
}

int ParamCount() {
  return static_cast<int>(Program().args.size()) - 1;
}

Text ParamStr(int i) {
  ProgramState& p = Program();
  if (i < 0 || i >= static_cast<int>(p.args.size())) return Text();
  return Text(p.args[static_cast<size_t>(i)]);
}

void SetFinalExit(FinalExit exit_fn) {
  final_exit = exit_fn;
}

void Halt(int level) {
  ProgramState& p = Program();
  p.exit_code = level;
  // Each procedure is taken off the chain before it runs; it puts its
  // predecessor back itself, so the chain continues.
  while (p.exit_proc != nullptr) {
    ExitProcedure proc = p.exit_proc;
    p.exit_proc = nullptr;
    proc();
  }
  // Read back from the state because an exit procedure may have changed it; only the low byte
  // counts, so 256 ends as 0.
  int code = p.exit_code & 0xFF;
  if (final_exit) final_exit(code);
  std::exit(code);
}

void Terminate(int level) {
  if (final_exit) final_exit(level & 0xFF);
  std::exit(level & 0xFF);
}

void RunError(uint8_t number, uint16_t seg, uint16_t ofs) {
  ProgramState& p = Program();
  p.error_set = true;
  p.error_seg = seg;
  p.error_ofs = ofs;
  Halt(number);
}

void SetCodeBase(uintptr_t base) {
  code_base = base;
}

void RunErrorAt(uint8_t number, uintptr_t code_address) {
  // With base 0x1000, address 0x13345 gives 0x12345: segment 1, offset 0x2345. An address below
  // the base is not shifted.
  uintptr_t offset = code_address >= code_base ? code_address - code_base : code_address;
  RunError(number, static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset));
}

void RunErrorHere(uint8_t number) {
  RunErrorAt(number, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void CtrlBreakExit() {
  StdWriteLn("^C");
  Halt(255);
}

}  // namespace dos
