/*
 * Serves the port driver table through a resident FOSSIL driver: an operation loads FossilRegs,
 * raises interrupt 14h and turns the registers that come back into port record fields and a
 * CommStatus. SelectFossilDriver puts these functions into the shared PortDriverTable, where
 * callers reach them. An open has to succeed first, since it makes the record that holds the port
 * number, options and flow settings for later calls. FossilRegs is one shared image, so an answer
 * must be read before the next call is made.
 */
#include "comm/fossil_driver.h"

#include <cstring>

#include "comm/port_record.h"
#include "platform/pc/machine.h"

pc::Registers FossilRegs;

namespace {

constexpr int kFirstEntry = 9;

void Raise(PortRecord* p, uint16_t code) {
  RaisePortErrorCommon(p, code);
}

// AH = function, DX = the port, the rest as the caller loaded them.
void Call(PortRecord* p, uint8_t function) {
  FossilRegs.set_ah(function);
  FossilRegs.dx = p->PortNumber;
  pc::TheMachine().cpu.Intr(0x14, FossilRegs);
}

void StoreStatus(PortRecord* p) {
  p->LineStatus = FossilRegs.ah();
  p->ModemStatus = FossilRegs.al();
}

void Status(PortRecord* p) {
  Call(p, 0x03);
  StoreStatus(p);
}

// The driver-information block (function 1Bh), filled with FFh first so that what
// the driver leaves out reads as FFh.
struct InfoBlock {
  uint8_t bytes[FossilInfoLength];
  uint8_t Byte(int at) const { return bytes[at]; }
  uint16_t Word(int at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

InfoBlock ReadInfo(PortRecord* p) {
  InfoBlock info;
  std::memset(info.bytes, 0xFF, sizeof info.bytes);
  // The driver writes into the program's memory: a block of the door's heap.
  void* raw = nullptr;
  // Without memory the caller gets the block as all FFh, so FossilGetLine then reads rate code 7,
  // which is 9600.
  if (!TryAlloc(raw, FossilInfoLength)) return info;
  auto* at = static_cast<uint8_t*>(raw);
  std::memcpy(at, info.bytes, FossilInfoLength);
  // The block's address as segment and offset: linear 12345h becomes 1234h:0005h. The offset stays
  // below 16, which leaves nearly the whole segment for the block.
  uint32_t linear = static_cast<uint32_t>(at - pc::TheMachine().ram.Ram());
  FossilRegs.es = static_cast<uint16_t>(linear >> 4);
  FossilRegs.di = static_cast<uint16_t>(linear & 0x0F);
  FossilRegs.cx = FossilInfoLength;
  Call(p, 0x1B);
  std::memcpy(info.bytes, at, FossilInfoLength);
  FreeAndClear(raw, FossilInfoLength);
  return info;
}

// Indexed by the top three bits of the settings byte: E3h >> 5 = 7 gives 9600. It must stay the
// inverse of FossilBaudCode.
constexpr int32_t kCodeRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// Without from_device the answer is the record's own copy. With it, only the rate comes from the
// driver; parity 0, 8 data bits and one stop bit are assumed.
void FossilGetLine(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                   uint8_t& stop_bits, bool from_device) {
  CommStatus = CommOk;
  if (!from_device) {
    baud = p->Baud;
    parity = p->Parity;
    data_bits = p->DataBits;
    stop_bits = p->StopBits;
    return;
  }
  baud = kCodeRates[ReadInfo(p).Byte(18) >> 5];
  parity = 0;  // the driver does not tell
  data_bits = 8;
  stop_bits = 1;
}

void FossilReleasePort(PortRef& port);

// Opens without changing the line settings: the rate in force is read back into the record. port
// stays null until the driver has answered and a record was found. The two buffer sizes are
// ignored.
void FossilOpenPortKeepLine(PortRef& port, uint8_t n, uint16_t, uint16_t) {
  CommStatus = CommOk;
  port = nullptr;
  // AX goes in as 0400h, so an interrupt that nobody answers cannot pass for the 1954h signature.
  FossilRegs.set_al(0);
  FossilRegs.bx = 0;
  FossilRegs.set_ah(0x04);
  FossilRegs.dx = n;
  pc::TheMachine().cpu.Intr(0x14, FossilRegs);
  if (FossilRegs.ax != 0x1954) {
    CommStatus = CommNoFossil;
    return;
  }
  PortRecord* p = NewPortRecord(kFirstEntry, PortListSize);
  if (!p) return;
  p->PortNumber = n;
  p->PortOptions = OptFossilDefaults;
  p->TransmitterIdle = true;
  p->CloseProc = FossilReleasePort;
  p->InSize = p->OutSize = 0xFFFF;
  port = p;
  FossilGetLine(p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  CommStatus = CommOk;
}

void FossilReleasePort(PortRef& port) {
  CommStatus = CommOk;
  if (!port) return;
  PortRecord* p = port;
  port = nullptr;  // may be that very list entry
  FreePortRecord(p);
}

// Checks everything before the interrupt and writes the record only after the driver took the
// settings, so a refused change leaves the record as it was. A baud of 0 keeps the recorded rate.
void FossilSetLine(PortRecord* p, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits) {
  CommStatus = CommOk;
  uint8_t code = 0;
  if (baud == 0) {
    if (!FossilBaudCode(p->Baud, code)) code = 0;
  } else if (!FossilBaudCode(baud, code)) {
    Raise(p, CommFossilNoBaud);
    return;
  }
  // Out of range, they would spill into the baud and parity bits of the settings byte.
  if (parity > 4 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    Raise(p, CommBadArgumentsError);
    return;
  }
  uint8_t parity_code;
  // Parity 2 becomes code 3. Parities 3 and 4 pass the range check above but have no code here, so
  // they get their own error.
  switch (parity) {
    case 0:
      parity_code = 0;
      break;
    case 1:
      parity_code = 1;
      break;
    case 2:
      parity_code = 3;
      break;
    default:
      Raise(p, CommFossilNoParity);
      return;
  }
  // Rate in bits 7-5, parity in 4-3, stop bits in 2, data bits in 1-0. For 9600, parity 0, one
  // stop bit and 8 data bits: 7 * 32 + 0 + 0 + 3 = 227, or E3h.
  uint8_t al =
      static_cast<uint8_t>(code * 32 + parity_code * 8 + (stop_bits - 1) * 4 + (data_bits - 5));
  FossilRegs.set_al(al);
  FossilRegs.set_ah(0x00);
  uint16_t sent = FossilRegs.ax;
  FossilRegs.dx = p->PortNumber & 7;
  pc::TheMachine().cpu.Intr(0x14, FossilRegs);
  // An answer puts statuses in AX; finding there just what was sent is taken as a refusal.
  if (FossilRegs.ax == sent) {
    Raise(p, CommFossilLineRefused);
    return;
  }
  if (baud != 0) p->Baud = baud;
  p->Parity = parity;
  p->DataBits = data_bits;
  p->StopBits = stop_bits;
}

void FossilOpenPort(PortRef& port, uint8_t n, int32_t baud, uint8_t parity, uint8_t data_bits,
                    uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  FossilOpenPortKeepLine(port, n, in_size, out_size);
  if (CommStatus != CommOk) return;
  FossilSetLine(port, baud, parity, data_bits, stop_bits);
  if (CommStatus != CommOk) {
    // FossilReleasePort sets CommStatus to CommOk, so the reason for the failure is kept across
    // it.
    uint16_t status = CommStatus;
    FossilReleasePort(port);
    CommStatus = status;
    return;
  }
  // The caller's options replace the FOSSIL defaults; only the OptInternal bits survive from the
  // open.
  port->PortOptions = static_cast<uint16_t>(options | (port->PortOptions & OptInternal));
}

void FossilSetModemLines(PortRecord* p, bool dtr, bool rts) {
  CommStatus = CommOk;
  FossilRegs.set_al(dtr ? 1 : 0);
  Call(p, 0x06);
  p->McrImage = static_cast<uint8_t>((p->McrImage & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

void FossilGetModemLines(PortRecord* p, bool& dtr, bool& rts) {
  CommStatus = CommOk;
  Raise(p, CommNotThroughFossilError);
  dtr = rts = true;
}

bool FossilCharAvailable(PortRecord* p) {
  Status(p);
  return p->LineStatus & 0x01;
}

bool FossilTransmitReady(PortRecord* p) {
  Status(p);
  return p->LineStatus & 0x20;
}

// Asks for the status first, because function 02h waits for a character when none is there. With
// nothing waiting ch is left alone; after a timeout it is FFh.
void FossilReadChar(PortRecord* p, uint8_t& ch) {
  CommStatus = CommOk;
  if (!FossilCharAvailable(p)) {
    Raise(p, CommNoCharError);
    return;
  }
  Call(p, 0x02);
  if ((FossilRegs.ah() & 0x07) == 0x07) {
    ch = 0xFF;
    Raise(p, CommTimeoutError);
    return;
  }
  ch = FossilRegs.al();
  p->LineStatus = FossilRegs.ah();
}

void FossilPeekChar(PortRecord* p, uint8_t& ch, uint16_t n) {
  CommStatus = CommOk;
  if (n != 1) {
    ch = 0xFF;
    Raise(p, CommBadArgumentsError);
    return;
  }
  Call(p, 0x0C);
  if (FossilRegs.ah() == 0xFF) {
    Raise(p, CommNoCharError);
    return;
  }
  ch = FossilRegs.al();
  p->LineStatus = FossilRegs.ah();
}

void FossilWriteChar(PortRecord* p, uint8_t ch) {
  CommStatus = CommOk;
  FossilRegs.set_al(ch);
  // 01h waits for room and answers with the statuses, while 0Bh returns at once and AX = 0 means
  // the character was not taken.
  bool wait = (p->PortOptions & OptFossilWaitSend) != 0;
  Call(p, wait ? 0x01 : 0x0B);
  if (!wait) {
    // 0Bh answers with a count, not with the statuses.
    if (FossilRegs.ax == 0) Raise(p, CommBufferFullError);
    return;
  }
  StoreStatus(p);
}

void FossilSendBreak(PortRecord* p) {
  CommStatus = CommOk;
  Raise(p, CommNotThroughFossilError);
}

// This and the next three report success and leave the driver alone.
void FossilActivatePort(PortRecord*, bool) {
  CommStatus = CommOk;
}
void FossilDeactivatePort(PortRecord*, bool) {
  CommStatus = CommOk;
}
void FossilSavePortState(PortRecord*, UartSaveBlock&) {
  CommStatus = CommOk;
}
void FossilRestorePortState(PortRecord*, const UartSaveBlock&) {
  CommStatus = CommOk;
}

uint8_t FossilReadLineStatus(PortRecord* p) {
  CommStatus = CommOk;
  Status(p);
  return p->LineStatus;
}

uint8_t FossilReadModemStatus(PortRecord* p) {
  CommStatus = CommOk;
  Status(p);
  return p->ModemStatus;
}

// Function 0Fh takes both kinds at once, so each call passes the other's bits on.
void Flow(PortRecord* p, uint8_t al) {
  FossilRegs.set_al(al);
  Call(p, 0x0F);
}

// Turns software flow options into the bits of function 0Fh: option 02h becomes bit 0 and 01h
// becomes bit 3, so 03h gives 09h.
uint8_t SoftwareBits(uint8_t options) {
  return static_cast<uint8_t>(((options & 0x02) ? 0x01 : 0) | ((options & 0x01) ? 0x08 : 0));
}

// Needs both bits of 0Ah in options; otherwise it raises an error and changes nothing. With
// software options 03h in force it sends 02h | 09h = 0Bh, so software flow stays on. The buffer
// limits are ignored.
void FossilSetHardwareFlow(PortRecord* p, bool enable, uint16_t, uint16_t, uint16_t options) {
  CommStatus = CommOk;
  if (enable) {
    if ((options & 0x0A) != 0x0A) {
      Raise(p, CommFossilNoRtsCts);
      return;
    }
    Flow(p, static_cast<uint8_t>(0x02 | SoftwareBits(p->SwFlowOptions)));
    p->HwFlowLines = 1;
  } else {
    Flow(p, SoftwareBits(p->SwFlowOptions));
    p->HwFlowLines = 0;
  }
}

uint8_t FossilHardwareFlowState(PortRecord* p) {
  return p->HwFlowLines == 1 ? 1 : 0;
}

void FossilSetSoftwareFlow(PortRecord* p, bool enable, uint16_t, uint16_t, uint16_t options) {
  CommStatus = CommOk;
  // Switching software flow must not drop hardware flow, so its bit goes along.
  uint8_t hardware = p->HwFlowLines == 1 ? 0x02 : 0;
  if (enable) {
    Flow(p, static_cast<uint8_t>(SoftwareBits(static_cast<uint8_t>(options)) | hardware));
    p->SwFlowOptions = static_cast<uint8_t>(options);
  } else {
    Flow(p, hardware);
    p->SwFlowOptions = 0;
  }
}

uint8_t FossilSoftwareFlowState(PortRecord* p) {
  return p->SwFlowOptions != 0 ? 1 : 0;
}

void FossilSetFlowChars(PortRecord* p, uint8_t, uint8_t, bool) {
  CommStatus = CommOk;
  Raise(p, CommNotThroughFossilError);
}

void FossilGetBufferCounts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                           uint16_t& out_used) {
  CommStatus = CommOk;
  InfoBlock info = ReadInfo(p);
  uint16_t in_size = info.Word(8), out_size = info.Word(12);
  uint16_t out_avail = info.Word(14);
  bool quirk = (p->PortOptions & OptFossilEmptyQuirk) != 0;
  in_free = info.Word(10);
  in_used = static_cast<uint16_t>(in_size - in_free);
  out_used = static_cast<uint16_t>(out_size - out_avail);
  if (quirk && out_used == 1) out_used = 0;
  if (p->PortOptions & OptFossilExactFree) {
    out_free = (quirk && out_avail == static_cast<uint16_t>(out_size - 1)) ? out_size : out_avail;
  } else {
    // In 32 bits: a word times 100 does not fit in a word.
    uint32_t percent = out_size ? static_cast<uint32_t>(out_avail) * 100 / out_size : 0;
    // All or nothing: of 4096 bytes, 3800 free is 92 percent and reports FFFFh, while 3700 free is
    // 90 percent and reports 0.
    out_free = percent > 90 ? 0xFFFF : 0;
  }
}

void FossilFlushBuffers(PortRecord* p, bool input, bool output) {
  CommStatus = CommOk;
  if (input) Call(p, 0x0A);
  if (output) Call(p, 0x09);
}

// There is no port record to raise the error on, so only CommStatus tells.
void FossilSetPortAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  CommStatus = CommNotThroughFossilError;
}

}  // namespace

// Division by ten drops the last digit, so 9600 to 9609 all give code 7. An unknown rate returns
// false and leaves code untouched.
bool FossilBaudCode(int32_t baud, uint8_t& code) {
  switch (baud / 10) {
    case 30:
      code = 2;
      return true;
    case 60:
      code = 3;
      return true;
    case 120:
      code = 4;
      return true;
    case 240:
      code = 5;
      return true;
    case 480:
      code = 6;
      return true;
    case 960:
      code = 7;
      return true;
    case 1920:
      code = 0;
      return true;
    case 3840:
      code = 1;
      return true;
    default:
      return false;
  }
}

// The table is shared by the whole program: once this has run, calls through the entries set here
// take the FOSSIL route whichever driver opened the port.
void SelectFossilDriver() {
  PortDriverTableRecord& t = PortDriverTable;
  t.OpenPort = FossilOpenPort;
  t.OpenPortKeepLine = FossilOpenPortKeepLine;
  t.ReleasePort = FossilReleasePort;
  t.SetLine = FossilSetLine;
  t.GetLine = FossilGetLine;
  t.SetModemLines = FossilSetModemLines;
  t.GetModemLines = FossilGetModemLines;
  t.ReadChar = FossilReadChar;
  t.PeekChar = FossilPeekChar;
  t.WriteChar = FossilWriteChar;
  // StartTransmit keeps what it held: nothing here calls it.
  t.CharAvailable = FossilCharAvailable;
  t.TransmitReady = FossilTransmitReady;
  t.SendBreak = FossilSendBreak;
  t.ActivatePort = FossilActivatePort;
  t.DeactivatePort = FossilDeactivatePort;
  t.SavePortState = FossilSavePortState;
  t.RestorePortState = FossilRestorePortState;
  t.RaisePortError = RaisePortErrorCommon;
  t.ReadLineStatus = FossilReadLineStatus;
  t.ReadModemStatus = FossilReadModemStatus;
  t.SetHardwareFlow = FossilSetHardwareFlow;
  t.HardwareFlowState = FossilHardwareFlowState;
  t.SetSoftwareFlow = FossilSetSoftwareFlow;
  t.SoftwareFlowState = FossilSoftwareFlowState;
  t.SetFlowChars = FossilSetFlowChars;
  t.GetBufferCounts = FossilGetBufferCounts;
  t.FlushBuffers = FossilFlushBuffers;
  t.SetPortAddress = FossilSetPortAddress;
}

void InitFossilDriver() {
  FossilRegs = {};
  SelectFossilDriver();
}
