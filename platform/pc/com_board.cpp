/*
 * Sets up the machine's serial ports: Reset picks an address and interrupt for each, then wires
 * the UARTs that have a line to the I/O bus and the interrupt controller.
 */
#include "platform/pc/com_board.h"

namespace pc {

ComPlace UsualComPlace(int n) {
  static constexpr ComPlace kPlaces[kComPorts] = {
      {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
      {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
  };
  return kPlaces[n];
}

void ComBoard::Reset(const std::array<ComPortConfig, kComPorts>& ports, IoBus& io, Pic& pic,
                     int64_t now) {
  count_ = 0;
  for (int n = 0; n < kComPorts; ++n) {
    const ComPortConfig& c = ports[n];
    ComPlace usual = UsualComPlace(n);
    // Zero means not configured, for each value separately: port 0 with base 0x300 and irq 0 gets
    // IRQ 4.
    places_[n] = {c.base ? c.base : usual.base, c.irq ? c.irq : usual.irq};
    present_[n] = c.line != nullptr;
    if (!present_[n]) continue;
    order_[count_++] = n;
    int irq = places_[n].irq;
    Uart& u = uarts_[n];
    u.Reset(c.uart, c.line, [&pic, irq](bool level) { pic.SetIrq(irq, level); }, now);
    // The bus callbacks hold a reference to the UART, so the board must not move afterwards.
    io.Attach({places_[n].base, 8, [&u](uint16_t ofs) { return u.Read(ofs); },
               [&u](uint16_t ofs, uint8_t v) { u.Write(ofs, v); }});
  }
}

}  // namespace pc
