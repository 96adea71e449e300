// Faults of the program that a DOS runtime would have trapped become runtime
// failures, so the exit procedures still run (the caller's record is written back,
// the error screen is shown):
//   integer division by zero (SIGFPE)            200 Division by zero
//   floating-point overflow / underflow / other  205 / 206 / 207
//   a fault at the stack's guard pages           202 Stack overflow
//   any other bad memory access (SIGSEGV/SIGBUS) 204 Bad pointer operation
//   an illegal instruction                       204
//   memory exhausted (operator new)              203 Heap overflow
// The location is the faulting instruction's offset in the program's code.
#pragma once

#include <csignal>
#include <cstdint>

namespace host {

// Which runtime failure a fault signal stands for; 0 when it is none of them.
uint8_t RuntimeErrorOfSignal(int sig, int code, uintptr_t fault_address, uintptr_t stack_low,
                             uintptr_t stack_high);

void InstallFaultTraps();

}  // namespace host
