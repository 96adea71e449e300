// The keyboard as the BIOS keeps it: a ring of (character, scan code) words in the
// data area with head and tail pointers, the shift flags at 0040:0017, and the
// services of interrupt 16h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/pc/cpu.h"

namespace pc {

namespace shift {  // bits of the flag byte at 0040:0017
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
}  // namespace shift

class Keyboard {
 public:
  void Reset();

  // A key stroke from the host. The terminal reports modifiers with each key, not
  // as a held state, so the flags travel with the key and become the BIOS shift
  // flags when the program reads it. False when the buffer is full.
  bool Press(uint8_t ch, uint8_t scan, uint8_t shift_flags = 0);
  // Ctrl-Break: the buffer is emptied, a zero word queued and interrupt 1Bh raised.
  void CtrlBreak();

  bool HasKey();
  uint16_t PeekKey();  // 0 when empty
  uint16_t ReadKey();  // waits (interrupt windows) until a key is there

  void Int16(Registers& r);
  // The program has asked the BIOS for keys: a host terminal may now read them.
  bool in_use() const { return in_use_; }
  // Called when the program asks for a key and the buffer is empty: a host binding
  // that holds keys back hands over the next one here.
  void SetRefill(std::function<void()> refill) { refill_ = std::move(refill); }
  // Counts key strokes taken into the buffer.
  uint64_t presses() const { return presses_; }

 private:
  void Refill();
  void ShiftOfHead();
  bool in_use_ = false;
  uint64_t presses_ = 0;
  std::function<void()> refill_;
  uint16_t Next(uint16_t ptr) const;
  uint16_t Slot(uint16_t ptr) const { return static_cast<uint16_t>((ptr - kStart) / 2); }
  static constexpr uint16_t kStart = 0x1E;
  static constexpr uint16_t kEnd = 0x3E;
  std::array<uint8_t, 16> shift_of_slot_{};
};

}  // namespace pc
