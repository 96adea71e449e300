/*
 * Installs and runs interrupt handlers, where a handler may replace even the vector it was called
 * through.
 */
#include "platform/pc/cpu.h"

#include "platform/pc/machine.h"

namespace pc {

void Cpu::Reset() {
  interrupts_enabled_ = true;
  for (int n = 0; n < 256; ++n) SetVector(static_cast<uint8_t>(n), nullptr);
}

void Cpu::SetVector(uint8_t n, InterruptHandler handler) {
  std::unique_ptr<InterruptHandler>& slot = vectors_[n];
  // Destroying a running handler would free the captures it still uses, so it is parked.
  if (running_ && slot) replaced_.push_back(std::move(slot));
  if (handler)
    slot = std::make_unique<InterruptHandler>(std::move(handler));
  else
    slot.reset();
}

void Cpu::MachineWindow() {
  TheMachine().InterruptWindow();
}

void Cpu::Intr(uint8_t n, Registers& regs) {
  InterruptHandler* handler = vectors_[n].get();
  if (!handler) return;
  struct Running {
    Cpu& cpu;
    explicit Running(Cpu& c) : cpu(c) { ++cpu.running_; }
    ~Running() {
      // Nested calls keep the count up; only the outermost exit frees parked handlers.
      if (--cpu.running_ == 0 && !cpu.replaced_.empty()) cpu.replaced_.clear();
    }
  } running(*this);
  (*handler)(regs);
}

}  // namespace pc
