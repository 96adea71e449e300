// The processor as the system sees it: the interrupt flag, the vector table and
// software interrupts called with a register block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  bool carry = false, zero = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | v << 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | v << 8); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | v << 8); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | v << 8); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

// A vector holds a handler; an empty one is an IRET.
using InterruptHandler = std::function<void(Registers&)>;

class Cpu {
 public:
  void Reset();

  bool InterruptsEnabled() const { return interrupts_enabled_; }
  // Clearing the flag returns the previous state; setting it is an interrupt window.
  bool DisableInterrupts() {
    bool previous = interrupts_enabled_;
    interrupts_enabled_ = false;
    return previous;
  }
  void EnableInterrupts() {
    bool was = interrupts_enabled_;
    interrupts_enabled_ = true;
    if (!was) MachineWindow();
  }
  // Inline: every guard of a ring update ends here.
  void RestoreInterrupts(bool previous) {
    if (previous)
      EnableInterrupts();
    else
      interrupts_enabled_ = false;
  }
  // The flag as an interrupt's entry and its IRET leave it: no window of its own.
  void LoadInterruptFlag(bool on) { interrupts_enabled_ = on; }

  InterruptHandler GetVector(uint8_t n) const {
    return vectors_[n] ? *vectors_[n] : InterruptHandler{};
  }
  void SetVector(uint8_t n, InterruptHandler handler);
  // INT n: the handler runs with the caller's registers.
  void Intr(uint8_t n, Registers& regs);

 private:
  // The interrupt window of the machine this processor is in (machine.cpp).
  static void MachineWindow();

  bool interrupts_enabled_ = true;
  // Each handler in a place of its own, so a handler that replaces its own vector
  // (or another running one) goes on running: the replaced ones are kept until no
  // handler runs, and calling a vector copies nothing.
  std::array<std::unique_ptr<InterruptHandler>, 256> vectors_{};
  std::vector<std::unique_ptr<InterruptHandler>> replaced_;
  int running_ = 0;
};

// Interrupts off for a scope, the previous state put back after it.
class InterruptGuard {
 public:
  explicit InterruptGuard(Cpu& cpu) : cpu_(cpu), previous_(cpu.DisableInterrupts()) {}
  ~InterruptGuard() { cpu_.RestoreInterrupts(previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  Cpu& cpu_;
  bool previous_;
};

}  // namespace pc
