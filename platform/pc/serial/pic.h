// The two 8259 interrupt controllers of an AT: the master at 20h/21h with IRQ 0..7,
// the slave at A0h/A1h with IRQ 8..15 cascaded into the master's IRQ 2.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace pc {

class Pic {
 public:
  static constexpr uint16_t kMasterPort = 0x20;
  static constexpr uint16_t kSlavePort = 0xA0;

  // As the BIOS leaves it: vectors 08h and 70h, edge-triggered, fixed priorities;
  // the master lets through the timer, keyboard, cascade and diskette, the slave the
  // clock, IRQ 9 (the bus's IRQ 2) and the coprocessor.
  void Reset();

  // The request line of an IRQ: a rising edge latches the request. Inline: a UART
  // moves its line a few times for every byte.
  void SetIrq(int irq, bool level) {
    if (static_cast<unsigned>(irq) > 15) return;
    Chip& c = chips_[irq >> 3];
    // Only a rising edge latches a request; a level held or let go changes nothing
    // else (but the master's IRQ 2 is the cascade, which Update drives again).
    bool rising = level && !(c.lines & (1u << (irq & 7)));
    Input(c, irq & 7, level);
    if (irq == 2 || (rising && irq > 7))
      Update();
    else if (rising)
      UpdateMaster();
  }

  // An unmasked request outranks everything in service: the CPU should take it.
  bool Pending() const { return pending_; }
  // The CPU's acknowledge: marks the request in service and gives its vector.
  uint8_t Acknowledge();

  // Register access; `chip` 0 is the master, 1 the slave; `offset` 0 or 1.
  uint8_t Read(int chip, uint16_t offset);
  void Write(int chip, uint16_t offset, uint8_t value);

  uint8_t imr(int chip) const { return chips_[chip].imr; }
  uint8_t irr(int chip) const { return chips_[chip].irr; }
  uint8_t isr(int chip) const { return chips_[chip].isr; }

 private:
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0xFF;
    uint8_t lines = 0;  // input levels, for edge detection
    uint8_t vector_base = 0;
    uint8_t init_step = 0;  // 0 idle; 2..4 the ICW expected next
    bool expects_icw4 = false, single = false;
    bool read_isr = false;
  };

  // The request that would be acknowledged (0..7), or -1.
  static int Highest(const Chip& c) {
    unsigned requests = c.irr & ~c.imr & 0xFFu;
    if (!requests) return -1;  // the usual case, and the cheap one
    // Fully nested: only a request above everything in service gets through.
    int request = std::countr_zero(requests);
    return request < std::countr_zero(c.isr | 0x100u) ? request : -1;
  }
  static void Input(Chip& c, int line, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << line);
    if (level) {
      if (!(c.lines & bit)) c.irr |= bit;
      c.lines |= bit;
    } else {
      c.lines &= static_cast<uint8_t>(~bit);
    }
  }
  // The slave's INT output is the master's IRQ 2 input; the master's INT is the CPU's.
  void Update() {
    Input(chips_[0], 2, Highest(chips_[1]) >= 0);
    UpdateMaster();
  }
  // The same where nothing on the slave moved: its output stands as Update left it.
  void UpdateMaster() { pending_ = Highest(chips_[0]) >= 0; }

  std::array<Chip, 2> chips_{};
  bool pending_ = false;
};

}  // namespace pc
