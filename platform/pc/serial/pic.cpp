#include "platform/pc/serial/pic.h"

namespace pc {

void Pic::Reset() {
  chips_ = {};
  chips_[0].vector_base = 0x08;
  chips_[0].imr = 0xB8;
  chips_[1].vector_base = 0x70;
  chips_[1].imr = 0xDC;
  pending_ = false;
}

uint8_t Pic::Acknowledge() {
  Chip& m = chips_[0];
  int n = Highest(m);
  if (n < 0) return static_cast<uint8_t>(m.vector_base + 7);  // spurious: nothing set in service
  uint8_t bit = static_cast<uint8_t>(1u << n);
  m.irr &= static_cast<uint8_t>(~bit);
  m.isr |= bit;
  uint8_t vector = static_cast<uint8_t>(m.vector_base + n);
  if (n == 2 && !m.single) {
    Chip& s = chips_[1];
    int k = Highest(s);
    if (k < 0) {
      vector = static_cast<uint8_t>(s.vector_base + 7);
    } else {
      uint8_t sbit = static_cast<uint8_t>(1u << k);
      s.irr &= static_cast<uint8_t>(~sbit);
      s.isr |= sbit;
      vector = static_cast<uint8_t>(s.vector_base + k);
    }
    Update();
  } else {
    UpdateMaster();
  }
  return vector;
}

uint8_t Pic::Read(int chip, uint16_t offset) {
  const Chip& c = chips_[chip];
  if (offset & 1) return c.imr;
  return c.read_isr ? c.isr : c.irr;
}

void Pic::Write(int chip, uint16_t offset, uint8_t v) {
  Chip& c = chips_[chip];
  if (offset & 1) {
    switch (c.init_step) {
      case 2:  // ICW2: the vector base, low three bits ignored
        c.vector_base = v & 0xF8;
        c.init_step = c.single ? (c.expects_icw4 ? 4 : 0) : 3;
        break;
      case 3:  // ICW3: the cascade wiring is fixed on the board
        c.init_step = c.expects_icw4 ? 4 : 0;
        break;
      case 4:  // ICW4: 8086 mode; automatic EOI and buffering are not modelled
        c.init_step = 0;
        break;
      default:  // OCW1
        c.imr = v;
        break;
    }
  } else if (v & 0x10) {  // ICW1 starts initialisation
    c.irr = c.isr = c.imr = 0;
    c.lines = 0;
    c.read_isr = false;
    c.expects_icw4 = v & 0x01;
    c.single = v & 0x02;
    c.init_step = 2;
  } else if (v & 0x08) {  // OCW3
    if (v & 0x02) c.read_isr = v & 0x01;
  } else {  // OCW2; rotation is not modelled, so the rotating EOIs act as plain ones
    switch (v & 0xE0) {
      case 0x20:
      case 0xA0:  // non-specific: the highest-priority request in service
        if (c.isr) c.isr &= static_cast<uint8_t>(c.isr - 1);
        if (chip == 0) {  // a handler's end on the master: the slave stands as it was
          UpdateMaster();
          return;
        }
        break;
      case 0x60:
      case 0xE0:  // specific
        c.isr &= static_cast<uint8_t>(~(1u << (v & 7)));
        break;
      default:
        break;
    }
  }
  Update();
}

}  // namespace pc
