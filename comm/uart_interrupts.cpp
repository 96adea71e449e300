// The UART's interrupt side: received bytes into the input ring with the flow
// control's marks, the output ring sent as the transmitter empties, line and modem
// status kept; and the register accesses the driver makes all the time.
#include "comm/uart_chip.h"

namespace uart_chip {

void Raise(PortRecord* p, uint16_t code) {
  RaisePortErrorCommon(p, code);
}

void WaitLineStatus(uint16_t base, uint8_t bit) {
  for (int i = 0; i < LineStatusPolls; ++i)
    if (In(static_cast<uint16_t>(base + kLsr)) & bit) return;
}

void DiscardStatus(PortRecord* p) {
  uint16_t b = p->BaseAddress;
  In(b + kLsr);
  In(b + kMsr);
  In(b + kData);
  In(b + kIir);
}

void WriteIer(PortRecord* p, uint8_t value) {
  p->IerImage = value;
  Out(p->BaseAddress + kIer, value);
}

void WriteMcr(PortRecord* p) {
  Out(p->BaseAddress + kMcr, p->McrImage);
}

PicLine PicFor(uint8_t irq) {
  if (irq < 8) return {kMasterMask, static_cast<uint8_t>(1u << irq)};
  return {kSlaveMask, static_cast<uint8_t>(1u << (irq - 8))};
}

// Flow control holds the other side by turning its lines away from where they are,
// and lets go by turning them back (the program's own setting meanwhile is kept in
// the held image, UartSetModemLines).
void HoldRemote(PortRecord* p, bool hold) {
  if (p->RemoteHeld == hold) return;
  p->McrImage = static_cast<uint8_t>(p->McrImage ^ p->HwFlowLines);
  WriteMcr(p);
  p->RemoteHeld = hold;
}

// The interrupt side.

void SendNow(PortRecord* p, uint8_t ch) {
  if (p->TxInterruptOn) p->TransmitterIdle = false;
  WaitLineStatus(p->BaseAddress, 0x20);
  Out(p->BaseAddress + kData, ch);
}

void TransmitNext(PortRecord* p) {
  if (((p->ModemStatus ^ p->HwRequiredLevels) & p->HwWatchedLines) != 0) {
    p->TxHeldBy = 1;
    return;
  }
  if (p->SwFlowOptions & SwFlowObeyXoff) {
    p->TxHeldBy = 2;
    if (p->XoffReceived) return;
  }
  if (p->OutUsed == 0) return;  // an empty ring has nothing to send
  WriteIer(p, kIerTransmit);
  p->TxInterruptOn = true;
  SendNow(p, *p->OutTail);
  p->TxHeldBy = 0;
  --p->OutUsed;
  if (++p->OutTail == p->OutEnd) p->OutTail = p->OutBuffer;
}

namespace {

void ReceiveOne(PortRecord* p) {
  uint8_t ch = In(p->BaseAddress + kData);
  if (p->SwFlowOptions & SwFlowObeyXoff) {
    if (ch == p->XoffChar) {
      p->XoffReceived = true;
      return;
    }
    if (ch == p->XonChar) {
      p->XoffReceived = false;
      if (p->OutUsed > 0) TransmitNext(p);
      return;
    }
  }
  if ((p->SwFlowOptions & SwFlowSendXoff) && p->InUsed >= p->SwFullMark && !p->XoffSent) {
    p->XoffSent = true;
    SendNow(p, p->XoffChar);
  }
  if (p->HwFlowLines != 0 && p->InUsed >= p->HwFullMark && !p->RemoteHeld) HoldRemote(p, true);
  if (p->InUsed < p->InSize) {
    *p->InHead = ch;
    if (++p->InHead == p->InEnd) p->InHead = p->InBuffer;
    ++p->InUsed;
  } else {
    ++p->LostCount;
  }
}

}  // namespace

void UartInterruptHandler(PortRecord* p) {
  const uint16_t b = p->BaseAddress;
  uint8_t iir = In(b + kIir);
  while ((iir & 0x01) == 0) {
    switch ((iir >> 1) & 0x03) {
      case 3: {  // line status
        uint8_t lsr = In(b + kLsr);
        p->LineStatus |= lsr;
        if (lsr & 0x10) p->BreakReceived = true;
        break;
      }
      case 2:  // received data (a FIFO timeout, bit 3, counts as the same)
        ReceiveOne(p);
        if (iir & 0xC0) {
          uint8_t lsr = In(b + kLsr);
          p->LineStatus |= lsr;
          while (lsr & 0x01) {
            ReceiveOne(p);
            lsr = In(b + kLsr);
            p->LineStatus |= lsr;
          }
        }
        break;
      case 1:  // transmitter empty
        p->TransmitterIdle = true;
        p->LineStatus |= In(b + kLsr);
        if (p->OutUsed > 0 && p->TxHeldBy == 0) {
          TransmitNext(p);
        } else {
          WriteIer(p, kIerReceive);
          p->TxInterruptOn = false;
        }
        break;
      case 0:  // modem status; the CTS, DSR and carrier change bits are kept
        p->ModemStatus = static_cast<uint8_t>(In(b + kMsr) | (p->ModemStatus & 0x0B));
        if (p->OutUsed > 0) TransmitNext(p);
        break;
    }
    iir = In(b + kIir);
  }
  if (p->PortOptions & OptInternal) Out(kSlaveCommand, kEndOfInterrupt);
  Out(kMasterCommand, kEndOfInterrupt);
  if (!p->Is8250B) {
    // A condition that arose meanwhile raises a fresh interrupt edge.
    uint8_t ier = In(b + kIer);
    Out(b + kIer, 0);
    Out(b + kIer, ier);
  }
}

pc::InterruptHandler InterruptEntry(int k) {
  return [k](pc::Registers&) {
    PortRecord* p = PortList[static_cast<size_t>(k)];
    if (p) {
      UartInterruptHandler(p);
    } else {
      Out(kMasterCommand, kEndOfInterrupt);
    }
  };
}

}  // namespace uart_chip
