/*
 * Drives up to eight serial ports through their UART registers and hands its functions to the rest
 * of the program through PortDriverTable. An open takes a port record and two ring buffers, probes
 * the chip, saves its registers and the interrupt mask, then installs a handler; closing undoes
 * this from the same record. Reads take bytes from the input ring and writes add to the output
 * ring, whose other ends belong to the interrupt side, so steps that must not be split run under
 * an InterruptGuard. The three port tables supply addresses and interrupts, and InitUartDriver
 * must fill them before the first open.
 */
#include "comm/uart_driver.h"

#include <new>

#include "comm/uart_chip.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"

// The three tables are indexed by port number 0 to 7 and read together, so a row must describe one
// port in all of them. Rows 2 and 3 may be rewritten at each open by ApplyCom34Mode.
std::array<uint16_t, 8> PortBaseTable;
std::array<uint8_t, 8> PortIrqTable;
std::array<uint8_t, 8> PortVectorTable;
// 0 forces the PS/2 rows for ports 2 and 3, 1 forces the others, 2 asks the machine each time, and
// any other value leaves the rows alone.
uint8_t Com34Mode = 2;

namespace {
using namespace uart_chip;

constexpr std::array<uint16_t, 8> kDefaultBase = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                  0x4220, 0x4228, 0x5220, 0x5228};
// Ports that repeat an IRQ here, such as 0 and 2 on IRQ 4, cannot be open together: IrqTaken
// refuses the second.
constexpr std::array<uint8_t, 8> kDefaultIrq = {4, 3, 4, 3, 3, 3, 3, 3};
// For these IRQs the vector is the IRQ plus 8, so IRQ 4 gives 0x0C.
constexpr std::array<uint8_t, 8> kDefaultVector = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};

constexpr int kEntries = 8;
std::array<bool, kEntries + 1> entry_in_use{};  // entries 1..8
// The exit procedure found by InitUartDriver, kept so that UartExitProc can put it back.
dos::ExitProcedure saved_exit = nullptr;

// ---- opening and closing ----

void ApplyCom34Mode() {
  bool ps2;
  switch (Com34Mode) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case 2:
      ps2 = IsPs2Machine();
      break;
    default:
      // Mode 3, left by UartSetPortAddress, ends here, so addresses set by the program survive the
      // next open.
      return;
  }
  // With the PS/2 rows both ports use IRQ 3, the default of port 1 as well, so only one of the
  // three can be open at a time. The other rows pair port 2 with port 0 and port 3 with port 1.
  if (ps2) {
    PortBaseTable[2] = 0x3220, PortIrqTable[2] = 3, PortVectorTable[2] = 0x0B;
    PortBaseTable[3] = 0x3228, PortIrqTable[3] = 3, PortVectorTable[3] = 0x0B;
  } else {
    PortBaseTable[2] = 0x3E8, PortIrqTable[2] = 4, PortVectorTable[2] = 0x0C;
    PortBaseTable[3] = 0x2E8, PortIrqTable[3] = 3, PortVectorTable[3] = 0x0B;
  }
}

// Releases the buffers before the record, because their addresses and sizes are held there. A null
// record is accepted.
void FreePort(PortRecord*& p) {
  if (!p) return;
  void* in = p->InBuffer;
  void* out = p->OutBuffer;
  FreeAndClear(in, p->InSize);
  FreeAndClear(out, p->OutSize);
  FreePortRecord(p);
}

void UartDeactivatePort(PortRecord* p, bool restore_vector);
void UartReleasePort(PortRef& port);

// Gives the machine back what an open took: the UART (all of it, or its OUT2),
// the vector, the 8259 mask bits; then the entries and the memory.
void ClosePort(PortRef& port, bool restore_uart, bool drop_lines) {
  PortRecord* p = port;
  const uint16_t b = p->BaseAddress;
  // The chip is silenced and its IRQ masked first, so no interrupt from it arrives while registers
  // and vector change below.
  UartDeactivatePort(p, false);
  if (restore_uart) {
    RestoreUartOfClass(b, p->UartType, p->SavedState);
  } else {
    // RestoreUartOfClass puts the vector back itself; on this path it has to be done here. The
    // line settings, DTR and RTS stay as the program left them.
    pc::TheMachine().cpu.SetVector(p->Vector, p->SavedState.Vector);
    p->McrImage &= static_cast<uint8_t>(~0x08);
    WriteMcr(p);
  }
  // Comes after the restore on purpose: it overrides the modem control value just written, so the
  // lines end low in either case.
  if (drop_lines) Out(b + kMcr, 0);
  DiscardStatus(p);
  {
    // Only this IRQ's own bit is put back to the state found at open, not the whole mask, so
    // changes made to other IRQs in the meantime survive. PicMaskFound bit 0 stands for the IRQ's
    // line, bit 1 for the master's cascade line (0x04), which matters for IRQ 8 and up.
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    PicLine line = PicFor(p->Irq);
    uint8_t mask = In(line.mask_port);
    mask = (p->PicMaskFound & 0x01) ? (mask | line.bit) : (mask & ~line.bit);
    Out(line.mask_port, mask);
    if (p->Irq >= 8) {
      uint8_t master = In(kMasterMask);
      Out(kMasterMask, (p->PicMaskFound & 0x02) ? (master | 0x04) : (master & ~0x04));
    }
  }
  entry_in_use[p->EntryIndex] = false;
  port = nullptr;  // may be that very list entry
  FreePort(p);
}

// ---- the slots ----

void UartGetLine(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_device);
void UartSetLine(PortRecord* p, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void UartGetModemLines(PortRecord* p, bool& dtr, bool& rts);
void UartSetModemLines(PortRecord* p, bool dtr, bool rts);
void UartActivatePort(PortRecord* p, bool install_vector);

// Two ports on one IRQ would take its vector from each other, and the first closed
// would mask the line under the other: the second is refused as having no interrupt.
bool IrqTaken(uint8_t n, const PortRecord* p) {
  // The record p is passed over because its own Vector is already set and would match. Either the
  // IRQ or the vector is enough for a clash, since UartSetPortAddress can store a pair that does
  // not follow the usual rule.
  for (int k = 1; k <= kEntries; ++k) {
    const PortRecord* other = PortList[static_cast<size_t>(k)];
    if (other && other != p &&
        (other->Irq == PortIrqTable[n] || other->Vector == PortVectorTable[n]))
      return true;
  }
  return false;
}

// Opens a port with the speed, format and modem lines the chip already has. The port stays null
// until the last step, so a null port on return means failure. Each refusal gives back the memory
// taken so far.
void UartOpenPortKeepLine(PortRef& port, uint8_t n, uint16_t in_size, uint16_t out_size) {
  CommStatus = CommOk;
  port = nullptr;
  if (!InRange(in_size, 10, 65521) || !InRange(out_size, 10, 65521)) {
    CommStatus = CommBadBufferSize;
    return;
  }
  PortRecord* p = NewPortRecord(1, kEntries);
  if (!p) return;
  void* in = nullptr;
  void* out = nullptr;
  if (!TryAlloc(in, in_size) || !TryAlloc(out, out_size)) {
    // The buffers are not in the record yet, so FreePort would not find them; they are released
    // here by hand.
    FreeAndClear(in, in_size);
    FreeAndClear(out, out_size);
    FreePort(p);
    CommStatus = CommNoMemory;
    return;
  }
  p->InBuffer = static_cast<uint8_t*>(in);
  p->OutBuffer = static_cast<uint8_t*>(out);
  p->InSize = in_size;
  p->OutSize = out_size;

  if (n > 7) {  // no address for it: as a port with no UART
    FreePort(p);
    CommStatus = CommNoUart;
    return;
  }
  // Rows 2 and 3 must be settled before the tables are read for address, vector and IRQ.
  if (n == 2 || n == 3) ApplyCom34Mode();
  p->BaseAddress = PortBaseTable[n];
  p->Vector = PortVectorTable[n];
  p->PortNumber = n;
  const uint16_t b = p->BaseAddress;
  // The first probe only reads; the second writes to the interrupt enable register, and is reached
  // only if the reads looked like a UART.
  if (!UartBitsClear(b) || !UartIerEcho(b)) {
    FreePort(p);
    CommStatus = CommNoUart;
    return;
  }
  // The class comes first because SaveUartOfClass records the FIFO state only for a 16550A. Both
  // come before the driver sets the chip up, so the block holds what the host had.
  p->UartType = UartClassOf(b);
  SaveUartOfClass(b, p->UartType, p->SavedState);

  const uint8_t k = p->ListIndex;
  if (entry_in_use[k] || IrqTaken(n, p)) {
    FreePort(p);
    CommStatus = CommNoPortEntry;
    return;
  }
  // Marked only once no refusal can follow: FreePort does not clear this flag, ClosePort does. The
  // same number picks the interrupt handler for the vector.
  entry_in_use[k] = true;
  p->EntryIndex = k;

  // The End pointers lie one past the last byte, where head and tail wrap. Head equals tail both
  // in an empty ring and in a full one, so the Used counts, not the pointers, tell the two apart.
  p->InHead = p->InTail = p->InBuffer;
  p->InEnd = p->InBuffer + in_size;
  p->OutHead = p->OutTail = p->OutBuffer;
  p->OutEnd = p->OutBuffer + out_size;
  p->PortOptions = OptUartDefaults;
  p->TransmitterIdle = true;
  p->BufferedOutput = true;
  p->CanPeek = true;
  p->CloseProc = UartReleasePort;

  p->Is8250B = p->UartType == Uart8250B;
  UartGetLine(p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  p->LcrImage = 0;
  // Called for its side effect: it loads McrImage from the chip, which UartDeactivatePort then
  // writes back without OUT2, so DTR and RTS keep their levels through the open.
  bool dtr, rts;
  UartGetModemLines(p, dtr, rts);
  p->Irq = PortIrqTable[n];
  {
    PicLine line = PicFor(p->Irq);
    // Must be read before UartDeactivatePort, which masks the line and would hide the state that
    // ClosePort has to put back.
    p->PicMaskFound = (In(line.mask_port) & line.bit) ? 0x01 : 0x00;
    if (p->Irq >= 8 && (In(kMasterMask) & 0x04)) p->PicMaskFound |= 0x02;
  }
  // Masks the line and stops the chip while the vector is still the old one; UartActivatePort then
  // installs the handler and only afterwards unmasks.
  UartDeactivatePort(p, false);
  UartActivatePort(p, true);
  port = p;
}

// Opens as UartOpenPortKeepLine does, then sets line, options and modem lines. If the line
// settings are refused, the port is closed again and is null on return.
void UartOpenPort(PortRef& port, uint8_t n, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  UartOpenPortKeepLine(port, n, in_size, out_size);
  if (!port) return;
  UartSetLine(port, baud, parity, data_bits, stop_bits);
  if (CommStatus != CommOk) {
    // The reason for the refusal is kept across the closing and reported. The UART goes back to
    // its state before the open, without dropping the lines.
    uint16_t status = CommStatus;
    UartDeactivatePort(port, true);
    ClosePort(port, true, false);
    CommStatus = status;
    return;
  }
  // OptInternal follows from the IRQ and was set by UartActivatePort, so the caller's value for
  // that bit is ignored.
  port->PortOptions =
      static_cast<uint16_t>((options & ~OptInternal) | (port->PortOptions & OptInternal));
  // DTR and RTS share one option: without it both go low, even if the open found them high.
  bool raise = (options & OptRaiseLines) != 0;
  UartSetModemLines(port, raise, raise);
}

void UartReleasePort(PortRef& port) {
  CommStatus = CommOk;
  if (!port) return;
  ClosePort(port, (port->PortOptions & OptRestoreUart) != 0,
            (port->PortOptions & OptDropLines) != 0);
}

// Sets speed and format; a baud of 0 keeps the present speed and changes only the format.
// Arguments are all checked before the chip is touched.
void UartSetLine(PortRecord* p, int32_t baud, uint8_t parity, uint8_t data_bits,
                 uint8_t stop_bits) {
  CommStatus = CommOk;
  if (baud != 0 && (baud < 10 || baud > 115200)) {
    Raise(p, CommBaudRangeError);
    return;
  }
  if (parity > 4 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    Raise(p, CommBadArgumentsError);
    return;
  }
  const uint16_t b = p->BaseAddress;
  if (baud != 0) {
    // While bit 0x80 of the line control register is on, the data and interrupt enable addresses
    // reach the divisor instead. An interrupt handler running then would read or write the wrong
    // registers.
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    // The division drops the remainder: 9600 gives 12 exactly, but 50000 gives 2, which the chip
    // runs as 57600 while Baud still records 50000. The lowest rate, 10, gives 11520, which fits
    // the two divisor bytes.
    uint16_t divisor = static_cast<uint16_t>(115200 / baud);
    Out(b + kLcr, 0x80);
    Out(b + kData, static_cast<uint8_t>(divisor));
    Out(b + kIer, static_cast<uint8_t>(divisor >> 8));
    Out(b + kLcr, p->LcrImage);
    p->Baud = baud;
  }
  static constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
  // Even parity (2), 7 data bits and 1 stop bit give 0x18 | 0x02 = 0x1A; no parity, 8 data bits
  // and 1 stop bit give 0x03.
  p->LcrImage =
      static_cast<uint8_t>(kParityBits[parity] | (data_bits - 5) | (stop_bits == 2 ? 0x04 : 0x00));
  Out(b + kLcr, p->LcrImage);
  p->Parity = parity;
  p->DataBits = data_bits;
  p->StopBits = stop_bits;
  // After a speed change the status registers are read afresh, and a byte received across the
  // change is thrown away.
  if (baud != 0) {
    p->LineStatus = In(b + kLsr);
    p->ModemStatus = In(b + kMsr);
    In(b + kData);
    In(b + kIir);
  }
}

// Reports the values in the record; with from_device they are first refreshed from the chip's
// registers.
void UartGetLine(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_device) {
  if (from_device) {
    const uint16_t b = p->BaseAddress;
    uint8_t lcr;
    uint16_t divisor;
    {
      // The divisor is visible only with bit 0x80 on, so interrupts stay off until the old line
      // control value is back. The transmitter is given a bounded time to finish first.
      pc::InterruptGuard guard(pc::TheMachine().cpu);
      WaitLineStatus(b, 0x40);
      lcr = In(b + kLcr);
      Out(b + kLcr, lcr | 0x80);
      divisor = static_cast<uint16_t>(In(b + kData) | In(b + kIer) << 8);
      Out(b + kLcr, lcr);
    }
    // A divisor of 0 is reported as 115200, which also avoids dividing by zero. A divisor of 12
    // gives 9600.
    p->Baud = divisor == 0 ? 115200 : 115200 / divisor;
    p->DataBits = static_cast<uint8_t>((lcr & 0x03) + 5);
    p->StopBits = (lcr & 0x04) ? 2 : 1;
    // Undoes kParityBits: a register value of 0x1A has 3 in these bits, so parity 2. Even values
    // have the parity enable bit off and mean no parity.
    switch ((lcr >> 3) & 0x07) {
      case 1:
        p->Parity = 1;
        break;
      case 3:
        p->Parity = 2;
        break;
      case 5:
        p->Parity = 3;
        break;
      case 7:
        p->Parity = 4;
        break;
      default:
        p->Parity = 0;
    }
  }
  baud = p->Baud;
  parity = p->Parity;
  data_bits = p->DataBits;
  stop_bits = p->StopBits;
}

void UartSetModemLines(PortRecord* p, bool dtr, bool rts) {
  // OUT2 (0x08) stays on because it gates the UART's interrupt to the machine. With RTS held for
  // flow control and both lines asked for, 0x0B becomes 0x09 below, and the later release flips
  // RTS back on.
  p->McrImage = static_cast<uint8_t>(0x08 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
  // While flow control holds the other side, its lines stay away from the levels the
  // program asks for, so the release turns them to those levels and not into a hold.
  if (p->RemoteHeld) p->McrImage = static_cast<uint8_t>(p->McrImage ^ p->HwFlowLines);
  WriteMcr(p);
}

// Reads the chip, so while flow control holds the other side the result shows the held levels, not
// the ones the program asked for.
void UartGetModemLines(PortRecord* p, bool& dtr, bool& rts) {
  p->McrImage = In(p->BaseAddress + kMcr);
  dtr = (p->McrImage & 0x01) != 0;
  rts = (p->McrImage & 0x02) != 0;
}

// Takes the oldest byte from the input ring, and reports at most one pending error with it. The
// byte is delivered even when an error is raised; an empty ring gives 0xFF and CommNoChar.
void UartReadChar(PortRecord* p, uint8_t& ch) {
  CommStatus = CommOk;
  if (p->InUsed == 0) {
    ch = 0xFF;
    Raise(p, CommNoCharError);
    CommStatus = CommNoChar;
    return;
  }
  ch = *p->InTail;
  if (++p->InTail == p->InEnd) p->InTail = p->InBuffer;
  --p->InUsed;
  uint16_t s = CommOk;
  if (p->LineStatus & 0x02)
    s = CommOverrunError;
  else if (p->LineStatus & 0x04)
    s = CommParityError;
  else if (p->LineStatus & 0x08)
    s = CommFramingError;
  if (s != CommOk) {
    // All three error bits are cleared together, so a parity error that came with an overrun is
    // not reported separately. Bytes lost to a full ring are reported by a read that finds no line
    // error, once, however many were lost.
    p->LineStatus &= static_cast<uint8_t>(~0x0E);
  } else if (p->LostCount > 0) {
    s = CommBufferFullError;
    p->LostCount = 0;
  }
  if (s != CommOk) Raise(p, s);
  // The other side is let go only below the resume mark: with a mark of 200, the read that takes
  // the count from 200 to 199 does it. The gap between the two marks keeps the lines from flipping
  // at every byte.
  if (p->HwFlowLines != 0 && p->RemoteHeld && p->InUsed < p->HwResumeMark) HoldRemote(p, false);
  if (p->SwFlowOptions != 0 && p->XoffSent && p->InUsed < p->SwResumeMark) {
    p->XoffSent = false;
    SendNow(p, p->XonChar);
  }
}

// Looks at the n-th waiting byte, counted from 1, without removing it.
void UartPeekChar(PortRecord* p, uint8_t& ch, uint16_t n) {
  CommStatus = CommOk;
  if (n == 0 || p->InUsed < n) {
    ch = 0xFF;
    Raise(p, CommNoCharError);
    CommStatus = CommNoChar;
    return;
  }
  // With a ring of 100 bytes, the tail at 95 and n = 10, the offset is 104 and wraps to 4.
  size_t offset = static_cast<size_t>(p->InTail - p->InBuffer) + (n - 1);
  if (offset >= p->InSize) offset -= p->InSize;
  ch = p->InBuffer[offset];
}

// Starts the transmitter only when it is idle and bytes are waiting, so it can be called after
// each queued byte. Callers here hold interrupts off, since the interrupt side works on the same
// state.
void UartStartTransmit(PortRecord* p) {
  if (p->TransmitterIdle && p->OutUsed > 0) TransmitNext(p);
}

// Never waits for room: with a full ring, or an unbuffered port whose transmitter is still busy,
// the byte is dropped and CommBufferFullError raised.
void UartWriteChar(PortRecord* p, uint8_t ch) {
  CommStatus = CommOk;
  if (p->BufferedOutput) {
    if (p->OutUsed < p->OutSize) {
      // Storing the byte, moving the head, counting it and starting the transmitter must look like
      // one step to the interrupt side, which drains this ring.
      pc::InterruptGuard guard(pc::TheMachine().cpu);
      *p->OutHead = ch;
      if (++p->OutHead == p->OutEnd) p->OutHead = p->OutBuffer;
      ++p->OutUsed;
      UartStartTransmit(p);
    } else {
      Raise(p, CommBufferFullError);
    }
  } else if (In(p->BaseAddress + kLsr) & 0x20) {
    Out(p->BaseAddress + kData, ch);
  } else {
    Raise(p, CommBufferFullError);
  }
}

bool UartCharAvailable(PortRecord* p) {
  return p->InUsed > 0;
}

// Makes the same tests as UartWriteChar, so it tells whether a write would find room.
bool UartTransmitReady(PortRecord* p) {
  if (p->BufferedOutput) return p->OutUsed < p->OutSize;
  return (In(p->BaseAddress + kLsr) & 0x20) != 0;
}

// Uses a zero byte as the clock for the break. Once that byte has moved into the shift register
// the break bit (0x40) goes on, and it goes off when the transmitter is empty, about one character
// time later. Interrupts stay off so that no queued byte slips in between.
void UartSendBreak(PortRecord* p) {
  const uint16_t b = p->BaseAddress;
  uint8_t lcr = In(b + kLcr);
  pc::InterruptGuard guard(pc::TheMachine().cpu);
  WaitLineStatus(b, 0x20);
  Out(b + kData, 0);
  WaitLineStatus(b, 0x20);
  Out(b + kLcr, lcr | 0x40);
  WaitLineStatus(b, 0x40);
  Out(b + kLcr, lcr);
}

void UartActivatePort(PortRecord* p, bool install_vector) {
  pc::InterruptGuard guard(pc::TheMachine().cpu);
  const uint16_t b = p->BaseAddress;
  WriteIer(p, 0);
  WriteIer(p, kIerReceive);
  // These reads clear conditions left pending in the chip, and drop a stale received byte, before
  // the IRQ is unmasked.
  p->LineStatus = In(b + kLsr);
  p->ModemStatus = In(b + kMsr);
  In(b + kData);
  In(b + kIir);
  p->Irq = PortIrqTable[p->PortNumber];
  if (p->Irq < 8)
    p->PortOptions &= static_cast<uint16_t>(~OptInternal);
  else
    p->PortOptions |= OptInternal;
  // The handler must be in place before the lines below let interrupts through.
  if (install_vector) pc::TheMachine().cpu.SetVector(p->Vector, InterruptEntry(p->EntryIndex));
  PicLine line = PicFor(p->Irq);
  Out(line.mask_port, In(line.mask_port) & ~line.bit);
  if (p->Irq >= 8) Out(kMasterMask, In(kMasterMask) & ~0x04);
  p->McrImage = In(b + kMcr) | 0x08;
  WriteMcr(p);
  p->TransmitterIdle = true;
  p->TxInterruptOn = false;
}

// Shuts off interrupts at three places: OUT2, the chip's enable register and the 8259 mask. For
// IRQ 8 and up the master's cascade line is left alone, since other devices share it.
void UartDeactivatePort(PortRecord* p, bool restore_vector) {
  pc::InterruptGuard guard(pc::TheMachine().cpu);
  p->McrImage &= static_cast<uint8_t>(~0x08);
  WriteMcr(p);
  WriteIer(p, 0);
  DiscardStatus(p);
  PicLine line = PicFor(p->Irq);
  Out(line.mask_port, In(line.mask_port) | line.bit);
  if (restore_vector) pc::TheMachine().cpu.SetVector(p->Vector, p->SavedState.Vector);
}

void UartSavePortState(PortRecord* p, UartSaveBlock& block) {
  SaveUartOfClass(p->BaseAddress, p->UartType, block);
}

void UartRestorePortState(PortRecord* p, const UartSaveBlock& block) {
  RestoreUartOfClass(p->BaseAddress, p->UartType, block);
  // The restored registers may leave old conditions pending; the reads clear them and bring the
  // record's status copies up to date.
  p->LineStatus = In(p->BaseAddress + kLsr);
  p->ModemStatus = In(p->BaseAddress + kMsr);
  In(p->BaseAddress + kData);
  In(p->BaseAddress + kIir);
}

uint8_t UartReadLineStatus(PortRecord* p) {
  // Reading this register clears the chip's error bits, so the value is kept in the record, where
  // UartReadChar looks for errors.
  p->LineStatus = In(p->BaseAddress + kLsr);
  return p->LineStatus;
}

uint8_t UartReadModemStatus(PortRecord* p) {
  // Returns the stored copy; reading the chip here would clear its change bits.
  return p->ModemStatus;
}

bool MarksValid(PortRecord* p, uint16_t full, uint16_t resume) {
  // Keeps resume no higher than full, and full no higher than the input ring's size, so that the
  // hold point can be reached.
  return InRange(full, 10, p->InSize) && InRange(resume, 10, full);
}

// One line of hardware flow: when `use` is among the options, the line joins `lines`,
// and its level joins `levels` unless the option for the low level is given too.
void FlowLine(uint16_t options, uint16_t use, uint16_t low, uint8_t line, uint8_t& lines,
              uint8_t& levels) {
  // HwFlowHoldRts alone adds 0x02 to both lines and levels; with HwFlowRtsLow as well, lines gets
  // 0x02 and levels nothing, so the normal level is low.
  if (!(options & use)) return;
  lines |= line;
  if (!(options & low)) levels |= line;
}

// Flow switched off while it held something: queued output moves again, instead of
// waiting on a flow control no longer there.
void ReleaseHeldOutput(PortRecord* p) {
  if (p->OutUsed > 0 && p->TxHeldBy != 0) {
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    // Set by hand because UartStartTransmit does nothing while the transmitter counts as busy.
    p->TransmitterIdle = true;
    UartStartTransmit(p);
  }
}

void UartSetHardwareFlow(PortRecord* p, bool enable, uint16_t full, uint16_t resume,
                         uint16_t options) {
  CommStatus = CommOk;
  if (!enable) {
    // Must come before HwFlowLines is cleared, since that field says which lines to turn back.
    if (p->RemoteHeld && p->HwFlowLines != 0) HoldRemote(p, false);  // the other side let go
    p->HwFlowLines = 0;
    p->HwWatchedLines = 0;
    p->RemoteHeld = false;
    ReleaseHeldOutput(p);
    return;
  }
  if (options == 0) {
    Raise(p, CommBadArgumentsError);
    return;
  }
  // The marks matter only when a line is used to hold the other side; flow that only watches DSR
  // or CTS accepts any marks.
  if ((options & (HwFlowHoldDtr | HwFlowHoldRts)) && !MarksValid(p, full, resume)) {
    Raise(p, CommFlowMarksError);
    return;
  }
  uint8_t watched = 0, required = 0, lines = 0, normal = 0;
  FlowLine(options, HwFlowWatchDsr, HwFlowDsrLow, kMsrDsr, watched, required);
  FlowLine(options, HwFlowWatchCts, HwFlowCtsLow, kMsrCts, watched, required);
  FlowLine(options, HwFlowHoldDtr, HwFlowDtrLow, kMcrDtr, lines, normal);
  FlowLine(options, HwFlowHoldRts, HwFlowRtsLow, kMcrRts, lines, normal);
  p->HwWatchedLines = watched;
  p->HwRequiredLevels = required;
  p->HwFlowLines = lines;
  p->HwNormalLevels = normal;
  p->HwFullMark = full;
  p->HwResumeMark = resume;
}

// 0 is off, 1 is flowing, 2 means our output is held, 3 means the other side is held, and 4 means
// both, which is why both is tested first.
uint8_t UartHardwareFlowState(PortRecord* p) {
  if (p->HwFlowLines == 0 && p->HwWatchedLines == 0) return 0;
  if (p->RemoteHeld && p->TxHeldBy == 1) return 4;
  if (p->TxHeldBy == 1) return 2;
  if (p->RemoteHeld) return 3;
  return 1;
}

void UartSetSoftwareFlow(PortRecord* p, bool enable, uint16_t full, uint16_t resume,
                         uint16_t options) {
  CommStatus = CommOk;
  if (!enable) {
    p->SwFlowOptions = 0;
    // A caller we sent XOFF would otherwise wait for an XON that never comes.
    if (p->XoffSent) {
      p->XoffSent = false;
      pc::InterruptGuard guard(pc::TheMachine().cpu);
      SendNow(p, p->XonChar);
    }
    ReleaseHeldOutput(p);
    return;
  }
  // Marks are checked only if we may send XOFF; merely obeying the other side's XOFF needs none.
  if ((options & SwFlowSendXoff) && !MarksValid(p, full, resume)) {
    Raise(p, CommFlowMarksError);
    return;
  }
  p->SwFlowOptions = static_cast<uint8_t>(options);
  p->SwFullMark = full;
  p->SwResumeMark = resume;
  p->XoffReceived = false;
  p->XoffSent = false;
}

uint8_t UartSoftwareFlowState(PortRecord* p) {
  // Uses the same 0 to 4 scale as UartHardwareFlowState.
  if (p->SwFlowOptions == 0) return 0;
  if (p->XoffSent && p->XoffReceived) return 4;
  if (p->XoffSent) return 3;
  if (p->XoffReceived) return 2;
  return 1;
}

void UartSetFlowChars(PortRecord* p, uint8_t xon, uint8_t xoff, bool resume) {
  CommStatus = CommOk;
  // Resuming forgets an XOFF already received and restarts the queue, for when the matching XON
  // was lost.
  if (resume && p->XoffReceived) {
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    p->XoffReceived = false;
    if (p->OutUsed > 0) UartStartTransmit(p);
  }
  // Equal characters could not be told apart, so such a pair is ignored and the old one kept.
  if (xon != xoff) {
    p->XonChar = xon;
    p->XoffChar = xoff;
  }
}

void UartGetBufferCounts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                         uint16_t& out_used) {
  CommStatus = CommOk;
  in_free = static_cast<uint16_t>(p->InSize - p->InUsed);
  out_free = static_cast<uint16_t>(p->OutSize - p->OutUsed);
  in_used = p->InUsed;
  out_used = p->OutUsed;
}

void UartFlushBuffers(PortRecord* p, bool input, bool output) {
  CommStatus = CommOk;
  if (input) {
    {
      pc::InterruptGuard guard(pc::TheMachine().cpu);
      // The tail moves up to the head, not the reverse, because the head is where the interrupt
      // side stores the next byte.
      p->InTail = p->InHead;
      p->InUsed = 0;
    }
    if (p->RemoteHeld) {
      // Cleared first, or UartSetModemLines would flip the flow lines into a hold again. Lines
      // used for flow return to their normal level and the others keep theirs: with RTS as flow
      // line, normally high, 0x09 becomes 0x0B.
      p->RemoteHeld = false;
      bool dtr =
          (p->HwFlowLines & 0x01) ? (p->HwNormalLevels & 0x01) != 0 : (p->McrImage & 0x01) != 0;
      bool rts =
          (p->HwFlowLines & 0x02) ? (p->HwNormalLevels & 0x02) != 0 : (p->McrImage & 0x02) != 0;
      UartSetModemLines(p, dtr, rts);
    }
    if (p->SwFlowOptions != 0 && p->XoffSent) {
      p->XoffSent = false;
      UartWriteChar(p, p->XonChar);
    }
  }
  if (output) {
    // Empties only the ring; bytes already handed to the chip still go out.
    pc::InterruptGuard guard(pc::TheMachine().cpu);
    p->OutTail = p->OutHead;
    p->OutUsed = 0;
  }
}

// Changes a port's row in the tables; a zero base, IRQ or vector means not given. If only one of
// IRQ and vector is given, the other is derived from it; if both are, they are stored as they are.
void UartSetPortAddress(uint8_t n, uint16_t base, uint8_t irq, uint8_t vector) {
  CommStatus = CommOk;
  // A port number without a row, an IRQ beyond the two controllers, or a vector that
  // names no IRQ line would aim the driver at nothing: refused, the tables unchanged.
  bool vector_names_irq = (vector >= 0x08 && vector <= 0x0F) || (vector >= 0x70 && vector <= 0x77);
  if (n > 7 || irq > 15 || (irq == 0 && vector != 0 && !vector_names_irq)) {
    Raise(nullptr, CommBadArgumentsError);
    return;
  }
  if (base != 0) PortBaseTable[n] = base;
  if (irq != 0) {
    PortIrqTable[n] = irq;
    // IRQ 4 gives vector 0x0C and IRQ 10 gives 0x72.
    if (vector == 0) PortVectorTable[n] = static_cast<uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
  }
  if (vector != 0) {
    // The reverse rule applies when no IRQ was given: 0x0B gives IRQ 3 and 0x72 gives IRQ 10.
    PortVectorTable[n] = vector;
    if (irq == 0)
      PortIrqTable[n] = static_cast<uint8_t>(vector <= 0x0F ? vector - 8 : vector - 0x68);
  }
  // Stops ApplyCom34Mode from overwriting the new row at the next open.
  if (n == 2 || n == 3) Com34Mode = 3;
}

void UartExitProc() {
  // Takes this driver out of the exit chain by putting back the procedure that was there before
  // it.
  dos::Program().exit_proc = saved_exit;
}

}  // namespace

// Points every slot set here at this driver, so later calls through the table reach the UART
// functions. It leaves port tables and open ports untouched, unlike InitUartDriver.
void SelectUartDriver() {
  PortDriverTableRecord& t = PortDriverTable;
  t.OpenPort = UartOpenPort;
  t.OpenPortKeepLine = UartOpenPortKeepLine;
  t.ReleasePort = UartReleasePort;
  t.SetLine = UartSetLine;
  t.GetLine = UartGetLine;
  t.SetModemLines = UartSetModemLines;
  t.GetModemLines = UartGetModemLines;
  t.ReadChar = UartReadChar;
  t.PeekChar = UartPeekChar;
  t.WriteChar = UartWriteChar;
  t.StartTransmit = UartStartTransmit;
  t.CharAvailable = UartCharAvailable;
  t.TransmitReady = UartTransmitReady;
  t.SendBreak = UartSendBreak;
  t.ActivatePort = UartActivatePort;
  t.DeactivatePort = UartDeactivatePort;
  t.SavePortState = UartSavePortState;
  t.RestorePortState = UartRestorePortState;
  t.RaisePortError = RaisePortErrorCommon;
  t.ReadLineStatus = UartReadLineStatus;
  t.ReadModemStatus = UartReadModemStatus;
  t.SetHardwareFlow = UartSetHardwareFlow;
  t.HardwareFlowState = UartHardwareFlowState;
  t.SetSoftwareFlow = UartSetSoftwareFlow;
  t.SoftwareFlowState = UartSoftwareFlowState;
  t.SetFlowChars = UartSetFlowChars;
  t.GetBufferCounts = UartGetBufferCounts;
  t.FlushBuffers = UartFlushBuffers;
  t.SetPortAddress = UartSetPortAddress;
}

// Call once, before any port is opened: it resets the entries and tables, and a second call would
// save UartExitProc as its own predecessor.
void InitUartDriver() {
  SelectUartDriver();
  entry_in_use.fill(false);
  PortBaseTable = kDefaultBase;
  PortIrqTable = kDefaultIrq;
  PortVectorTable = kDefaultVector;
  Com34Mode = 2;
  saved_exit = dos::Program().exit_proc;
  dos::Program().exit_proc = UartExitProc;
}

// Gives the address an open of this port would use, or 0 for a number beyond 7. For ports 2 and 3
// it may rewrite their table rows, just as an open does.
uint16_t OpenBaseAddress(uint8_t n) {
  if (n > 7) return 0;
  if (n == 2 || n == 3) ApplyCom34Mode();
  return PortBaseTable[n];
}
