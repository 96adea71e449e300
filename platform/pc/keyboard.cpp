/*
 * Press queues keys at the tail of a ring in the BIOS data area and ReadKey takes them from its
 * head, while a parallel array holds each slot's shift flags. Before looking for a key, Int16
 * opens an interrupt window and calls the refill hook, so host input can arrive first. Reset sets
 * the pointers that the other methods rely on.
 */
#include "platform/pc/keyboard.h"

#include "platform/pc/machine.h"

namespace pc {

void Keyboard::Reset() {
  BiosArea& m = TheMachine().memory;
  m.SetBdaWord(bda::kKeyHead, kStart);
  m.SetBdaWord(bda::kKeyTail, kStart);
  m.SetBdaWord(bda::kKeyBufferStartPtr, kStart);
  m.SetBdaWord(bda::kKeyBufferEndPtr, kEnd);
  m.SetBda(bda::kShiftFlags, 0);
  shift_of_slot_.fill(0);
  in_use_ = false;
  refill_ = nullptr;
}

void Keyboard::Refill() {
  if (refill_ && !HasKey()) refill_();
}

uint16_t Keyboard::Next(uint16_t ptr) const {
  ptr = static_cast<uint16_t>(ptr + 2);
  return ptr >= kEnd ? kStart : ptr;
}

bool Keyboard::Press(uint8_t ch, uint8_t scan, uint8_t shift_flags) {
  BiosArea& m = TheMachine().memory;
  uint16_t tail = m.BdaWord(bda::kKeyTail);
  uint16_t next = Next(tail);
  // Equal pointers mean empty, so one word stays unused: the 16 slots hold 15 keys.
  if (next == m.BdaWord(bda::kKeyHead)) return false;
  m.SetBdaWord(tail, static_cast<uint16_t>(ch | scan << 8));
  shift_of_slot_[Slot(tail)] = shift_flags;
  m.SetBdaWord(bda::kKeyTail, next);
  ++presses_;
  return true;
}

void Keyboard::CtrlBreak() {
  BiosArea& m = TheMachine().memory;
  // Emptying the ring first leaves room, so the zero word fits.
  m.SetBdaWord(bda::kKeyHead, m.BdaWord(bda::kKeyTail));
  Press(0, 0);
  Registers r;
  TheMachine().cpu.Intr(0x1B, r);
}

bool Keyboard::HasKey() {
  BiosArea& m = TheMachine().memory;
  return m.BdaWord(bda::kKeyHead) != m.BdaWord(bda::kKeyTail);
}

uint16_t Keyboard::PeekKey() {
  if (!HasKey()) return 0;
  BiosArea& m = TheMachine().memory;
  return m.BdaWord(m.BdaWord(bda::kKeyHead));
}

uint16_t Keyboard::ReadKey() {
  Machine& mc = TheMachine();
  mc.InterruptWindow();
  Refill();
  while (!HasKey()) {
    // The host may sleep here, and its pollers can deliver the key.
    mc.Idle();
    Refill();
  }
  BiosArea& m = mc.memory;
  uint16_t head = m.BdaWord(bda::kKeyHead);
  uint16_t key = m.BdaWord(head);
  // Must come before the head moves, since the head's slot selects the flags.
  ShiftOfHead();
  m.SetBdaWord(bda::kKeyHead, Next(head));
  return key;
}

// The shift keys as they were held when the key at the head was pressed: on a PC
// the sysop still holds them while the key waits.
void Keyboard::ShiftOfHead() {
  BiosArea& m = TheMachine().memory;
  uint16_t head = m.BdaWord(bda::kKeyHead);
  // Only the four modifier bits are replaced; the upper four stay as they are.
  uint8_t flags = m.Bda(bda::kShiftFlags) &
                  ~(shift::kLeftShift | shift::kRightShift | shift::kCtrl | shift::kAlt);
  m.SetBda(bda::kShiftFlags, static_cast<uint8_t>(flags | shift_of_slot_[Slot(head)]));
}

void Keyboard::Int16(Registers& r) {
  in_use_ = true;
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      r.ax = ReadKey();
      break;
    case 0x01:
    case 0x11:
      TheMachine().InterruptWindow();
      Refill();
      // Zero set means no key; otherwise the key is reported but stays in the ring.
      r.zero = !HasKey();
      if (!r.zero) {
        r.ax = PeekKey();
        ShiftOfHead();
      }
      break;
    case 0x02:
    case 0x12:
      r.set_al(TheMachine().memory.Bda(bda::kShiftFlags));
      break;
    default:
      break;
  }
}

}  // namespace pc
