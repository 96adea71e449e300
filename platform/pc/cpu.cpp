#include "platform/pc/cpu.h"

#include "platform/pc/machine.h"

namespace pc {

void Cpu::Reset() {
  interrupts_enabled_ = true;
  vectors_.fill(nullptr);
}

bool Cpu::DisableInterrupts() {
  bool previous = interrupts_enabled_;
  interrupts_enabled_ = false;
  return previous;
}

void Cpu::EnableInterrupts() {
  bool was = interrupts_enabled_;
  interrupts_enabled_ = true;
  if (!was) TheMachine().InterruptWindow();
}

void Cpu::RestoreInterrupts(bool previous) {
  if (previous)
    EnableInterrupts();
  else
    interrupts_enabled_ = false;
}

void Cpu::Intr(uint8_t n, Registers& regs) {
  // Copy first: a handler may replace its own vector while it runs.
  InterruptHandler handler = vectors_[n];
  if (handler) handler(regs);
}

}  // namespace pc
