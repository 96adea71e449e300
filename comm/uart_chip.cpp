// The chip itself: which UART sits at a base address (8250B, 16450, 16550, 16550A),
// its FIFOs, the PS/2 question, and the registers saved at open and put back at close.
#include "comm/uart_chip.h"

using namespace uart_chip;

namespace uart_chip {

bool UartBitsClear(uint16_t base) {
  return (In(base + kIer) & 0xF0) == 0 && (In(base + kIir) & 0x30) == 0 &&
         (In(base + kMcr) & 0xE0) == 0;
}

bool UartIerEcho(uint16_t base) {
  uint8_t saved = In(base + kIer);
  Out(base + kIer, 0);
  uint8_t echo = In(base + kIer);
  Out(base + kIer, saved);
  return echo == 0;
}

void SaveUartOfClass(uint16_t base, uint8_t cls, UartSaveBlock& block) {
  block.Registers[1] = In(base + kIer);
  block.Registers[2] = In(base + kMcr);
  block.Registers[3] = In(base + kLcr);
  {
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    Out(base + kLcr, block.Registers[3] | 0x80);
    block.Registers[4] = In(base + kData);
    block.Registers[5] = In(base + kIer);
    Out(base + kLcr, block.Registers[3]);
  }
  if (cls == Uart16550A) block.Registers[6] = In(base + kIir);
  for (size_t n = 0; n < PortBaseTable.size(); ++n) {
    if (PortBaseTable[n] == base) {
      block.Vector = pc::TheMachine().cpu.GetVector(PortVectorTable[n]);
      break;
    }
  }
}

void RestoreUartOfClass(uint16_t base, uint8_t cls, const UartSaveBlock& block) {
  Out(base + kIer, block.Registers[1]);
  Out(base + kMcr, block.Registers[2]);
  {
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    Out(base + kLcr, block.Registers[3] | 0x80);
    Out(base + kData, block.Registers[4]);
    Out(base + kIer, block.Registers[5]);
    Out(base + kLcr, block.Registers[3]);
  }
  if (cls == Uart16550A) {
    bool on = (block.Registers[6] & 0xC0) == 0xC0;
    // FIFOs switched on or off empty the transmitter: it is let finish first. FIFOs
    // off and to stay off are not written at all, since SetFifo passes through on.
    if (on != FifoEnabled(base)) WaitLineStatus(base, 0x40);
    if (on || FifoEnabled(base)) SetFifo(base, on, 8);
  }
  for (size_t n = 0; n < PortBaseTable.size(); ++n)
    if (PortBaseTable[n] == base) pc::TheMachine().cpu.SetVector(PortVectorTable[n], block.Vector);
}

}  // namespace uart_chip

uint8_t ClassifyUart(uint16_t base, bool check_presence) {
  if (check_presence && !(UartBitsClear(base) && UartIerEcho(base))) return UartNone;
  uint8_t scratch = In(base + kScratch);
  Out(base + kScratch, 0xF0);
  if (In(base + kScratch) != 0xF0) return Uart8250B;
  Out(base + kScratch, scratch);
  // FIFOs found on (a 16550 shows 10, a 16550A 11) stay on, now with the 14-byte trigger.
  bool were_on = (In(base + kIir) & 0x80) != 0;
  // FIFOs switched on empty the transmitter: a byte the host left there goes first.
  if (!were_on) WaitLineStatus(base, 0x40);
  Out(base + kIir, 0xC1);
  uint8_t g = In(base + kIir);
  if (!were_on) {
    Out(base + kIir, 0x01);
    Out(base + kIir, 0x00);
  }
  switch (g & 0xC0) {
    case 0xC0:
      return Uart16550A;
    case 0x80:
      return Uart16550;
    default:  // 00, and 01 (FIFOs that do not show as working) is no usable FIFO
      return Uart16450;
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  Out(base + kIir, 0x01);
  uint8_t fcr = 0x00;
  if (enable) fcr = level < 4 ? 0x01 : level < 8 ? 0x41 : level < 14 ? 0x81 : 0xC1;
  Out(base + kIir, fcr);
}

bool FifoEnabled(uint16_t base) {
  return (In(base + kIir) & 0xC0) == 0xC0;
}

bool FifosOn(uint16_t base) {
  return (In(base + kIir) & 0x80) != 0;
}

bool IsPs2Machine() {
  pc::Machine& m = pc::TheMachine();
  if (m.memory.Peek(0xF000, 0xFFFE) > 0xFC) return false;
  pc::Registers r;
  r.set_ah(0xC0);
  r.es = 0;
  r.bx = 0;
  m.cpu.Intr(0x15, r);
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;
  uint8_t model = m.memory.Peek(r.es, static_cast<uint16_t>(r.bx + 2));
  uint8_t submodel = m.memory.Peek(r.es, static_cast<uint16_t>(r.bx + 3));
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

uint8_t UartClassOf(uint16_t base) {
  uint8_t scratch = In(base + kScratch);
  Out(base + kScratch, 0xF0);
  if (In(base + kScratch) != 0xF0) return Uart8250B;
  Out(base + kScratch, scratch);
  switch (In(base + kIir) & 0xC0) {
    case 0xC0:
      return Uart16550A;
    case 0x80:
      return Uart16550;
    default:  // FIFOs off: only the probe tells
      return ClassifyUart(base, false);
  }
}

void SaveUart(uint16_t base, UartSaveBlock& block) {
  SaveUartOfClass(base, UartClassOf(base), block);
}

void RestoreUart(uint16_t base, const UartSaveBlock& block) {
  RestoreUartOfClass(base, UartClassOf(base), block);
}
