#include "platform/pc/serial/com_board.h"

namespace pc {

ComPlace UsualComPlace(int n) {
  static constexpr ComPlace kPlaces[kComPorts] = {
      {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
      {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
  };
  return kPlaces[n];
}

// Ports sharing an IRQ: a UART with OUT2 off leaves the line to the others.
bool ComBoard::IrqLevel(int irq) const {
  for (int i = 0; i < count_; ++i)
    if (irq_of_[order_[i]] == irq && uarts_[order_[i]].irq()) return true;
  return false;
}

void ComBoard::IrqChanged(void* wire, bool level) {
  const IrqWire& w = *static_cast<IrqWire*>(wire);
  ComBoard& board = *w.board;
  // A port raising its request raises the line; one letting go leaves it to the others.
  board.pic_->SetIrq(w.irq, level || board.IrqLevel(w.irq));
}

void ComBoard::Reset(const std::array<ComPortConfig, kComPorts>& ports, IoBus& io, Pic& pic,
                     int64_t now) {
  count_ = 0;
  pic_ = &pic;
  for (int n = 0; n < kComPorts; ++n) {
    const ComPortConfig& c = ports[n];
    ComPlace usual = UsualComPlace(n);
    places_[n] = {c.base ? c.base : usual.base, c.irq ? c.irq : usual.irq};
    present_[n] = c.line != nullptr;
    if (!present_[n]) continue;
    order_[count_++] = n;
    // On an AT the bus's IRQ 2 line reaches the slave's IRQ 9; the BIOS sends it on
    // to INT 0Ah, where a card on IRQ 2 had its handler on the PC.
    int irq = places_[n].irq == 2 ? 9 : places_[n].irq;
    Uart& u = uarts_[n];
    irq_of_[n] = irq;
    wires_[n] = {this, irq};
    u.Reset(c.uart, c.line, {IrqChanged, &wires_[n]}, now);
    io.Attach(u.Registers(places_[n].base));
  }
}

}  // namespace pc
