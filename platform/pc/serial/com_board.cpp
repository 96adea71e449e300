#include "platform/pc/serial/com_board.h"

namespace pc {

ComPlace UsualComPlace(int n) {
  static constexpr ComPlace kPlaces[kComPorts] = {
      {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
      {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
  };
  return kPlaces[n];
}

// Ports sharing an IRQ: one raising its request raises the line; one letting go
// leaves it to the others (a UART with OUT2 off drives nothing).
void ComBoard::IrqChanged(void* wire, bool level) {
  const IrqWire& w = *static_cast<IrqWire*>(wire);
  uint8_t& raising = w.board->raising_[w.irq];
  raising = level ? raising | w.bit : raising & static_cast<uint8_t>(~w.bit);
  w.board->pic_->SetIrq(w.irq, raising != 0);
}

void ComBoard::Reset(const std::array<ComPortConfig, kComPorts>& ports, IoBus& io, Pic& pic,
                     int64_t now) {
  count_ = 0;
  pic_ = &pic;
  raising_.fill(0);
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
    wires_[n] = {this, irq, static_cast<uint8_t>(1u << n)};
    u.Reset(c.uart, c.line, {IrqChanged, &wires_[n]}, now);
    io.Attach(u.Registers(places_[n].base));
  }
}

}  // namespace pc
