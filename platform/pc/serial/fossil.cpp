#include "platform/pc/serial/fossil.h"

namespace pc {
namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;
// Flow control holds the caller back at three quarters full, lets go at a quarter.
constexpr uint16_t kHoldAt = Fossil::kInSize / 4 * 3, kReleaseAt = Fossil::kInSize / 4;

// Baud codes of bits 7-5 of the line settings.
constexpr uint32_t kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

uint8_t CodeOf(uint32_t baud) {
  // A rate without a code reports the fastest code at or below it.
  uint8_t best = 2;
  for (uint8_t c = 0; c < 8; ++c)
    if (kRates[c] <= baud && kRates[c] >= kRates[best]) best = c;
  return best;
}

const char kIdString[] = "TAMRIX resident FOSSIL, revision 5";

}  // namespace

void Fossil::Reset(const std::array<SerialLine*, 8>& lines, BiosArea* bios, RealMemory* ram,
                   std::function<void()> wait, std::function<int64_t()> clock) {
  bios_ = bios;
  ram_ = ram;
  wait_ = std::move(wait);
  clock_ = std::move(clock);
  count_ = 0;
  for (int n = 0; n < 8; ++n) {
    Port& p = ports_[n];
    p = Port{};
    p.line = lines[n];
    if (!p.line) continue;
    ++count_;
    // The host that answered the call left the line as it is, DTR and RTS up.
    p.format = p.line->InitialFormat();
    uint8_t lcr = p.format.lcr;
    uint8_t parity = (lcr & 0x08) ? ((lcr & 0x10) ? 3 : 1) : 0;
    p.line_byte = static_cast<uint8_t>(CodeOf(p.format.baud) << 5 | parity << 3 | (lcr & 0x07));
    SetControl(p);
  }
  if (bios_)
    for (size_t i = 0; i < sizeof kIdString; ++i)
      bios_->SetRom(static_cast<uint16_t>(kIdOffset + i), static_cast<uint8_t>(kIdString[i]));
}

void Fossil::Refresh(Port& p) {
  // At the last window's time: reading the clock at every call would cost more than
  // the call, and the line only needs to look at its descriptors.
  p.line->Service(now_);
}

uint16_t Fossil::Status(Port& p) {
  ModemInputs in = p.line->Inputs();
  uint8_t al = static_cast<uint8_t>(in.dcd << 7 | in.ri << 6 | in.dsr << 5 | in.cts << 4 | 0x08);
  uint8_t ah = p.errors;
  p.errors = 0;
  if (p.in.count) ah |= 0x01;
  if (!p.out.Full()) ah |= 0x20;
  if (!p.out.count && p.flow_char < 0) ah |= 0x40;
  return static_cast<uint16_t>(ah << 8 | al);
}

void Fossil::SetLine(Port& p, uint8_t settings) {
  p.line_byte = settings;
  uint8_t parity = (settings >> 3) & 0x03;
  uint8_t lcr = static_cast<uint8_t>(settings & 0x07);
  if (parity == 1) lcr |= 0x08;  // odd
  if (parity == 3) lcr |= 0x18;  // even; 2 is none, as 0
  if (p.breaking) lcr |= 0x40;
  p.format = {kRates[settings >> 5], lcr};
  p.line->SetFormat(p.format);
}

void Fossil::SetFlow(Port& p, uint8_t flow) {
  p.flow = flow & 0x0B;
  // Flow switched off lets go of whatever it held, on both sides.
  if (!(p.flow & 0x01)) p.xoff_received = false;
  if (!(p.flow & 0x08) && p.xoff_sent) {
    p.xoff_sent = false;
    p.flow_char = kXon;
  }
  if (!(p.flow & 0x02) && p.rts_held) {
    p.rts_held = false;
    SetControl(p);
  }
}

bool Fossil::CanSend(const Port& p) const {
  return !p.xoff_received && (!(p.flow & 0x02) || p.line->Inputs().cts);
}

void Fossil::Move(Port& p) {
  SerialLine& line = *p.line;
  // Input first, so an XON that just came lets the output go in the same pass.
  while (!p.in.Full() && line.ReceiveReady()) {
    uint8_t b = line.Receive();
    p.errors |= line.ReceiveErrors() & 0x1C;
    if (p.flow & 0x01) {
      if (b == kXoff) {
        p.xoff_received = true;
        continue;
      }
      if (b == kXon) {
        p.xoff_received = false;
        continue;
      }
    }
    p.in.Put(b);
  }
  if (p.in.count >= kHoldAt) {
    if ((p.flow & 0x08) && !p.xoff_sent) {
      p.xoff_sent = true;
      p.flow_char = kXoff;
    }
    if ((p.flow & 0x02) && !p.rts_held) {
      p.rts_held = true;
      SetControl(p);
    }
  } else if (p.in.count <= kReleaseAt) {
    if (p.xoff_sent) {
      p.xoff_sent = false;
      p.flow_char = kXon;
    }
    if (p.rts_held) {
      p.rts_held = false;
      SetControl(p);
    }
  }
  // XON/XOFF go ahead of the data, and even while our own sending is held.
  if (p.flow_char >= 0 && line.TransmitReady()) {
    line.Transmit(static_cast<uint8_t>(p.flow_char));
    p.flow_char = -1;
  }
  if (p.flow_char < 0)
    while (p.out.count && CanSend(p) && line.TransmitReady()) line.Transmit(p.out.Take());
}

void Fossil::Service(int64_t now) {
  now_ = now;
  for (Port& p : ports_) {
    if (!p.line) continue;
    p.line->Service(now);
    Move(p);
  }
}

bool Fossil::HasWork() const {
  // Asked at every time-slice release: a door on its UARTs touches none of the ports
  // (8 KB apart).
  if (count_ == 0) return false;
  for (const Port& p : ports_) {
    if (!p.line) continue;
    if (!p.in.Full() && p.line->ReceiveReady()) return true;
    if ((p.flow_char >= 0 || (p.out.count && CanSend(p))) && p.line->TransmitReady()) return true;
  }
  return false;
}

void Fossil::SendHeld(int64_t quiet_micros) {
  if (!wait_ || !clock_) return;
  auto held = [this] {
    size_t n = 0;
    for (Port& p : ports_)
      if (p.line && Holds(p) && Carrier(p)) n += p.out.count + (p.flow_char >= 0);
    return n;
  };
  size_t left = held();
  int64_t since = clock_();
  while (left > 0) {
    wait_();
    size_t now_left = held();
    int64_t now = clock_();
    if (now_left < left)
      since = now;
    else if (now - since >= quiet_micros)
      break;
    left = now_left;
  }
}

void Fossil::Info(Port& p, Registers& r) {
  uint8_t block[19] = {};
  auto word = [&](int at, uint16_t v) {
    block[at] = static_cast<uint8_t>(v);
    block[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  word(0, sizeof block);
  block[2] = kRevision;
  block[3] = 1;  // the driver's own revision
  word(4, kIdOffset);
  word(6, kIdSegment);
  word(8, kInSize);
  word(10, static_cast<uint16_t>(kInSize - p.in.count));
  word(12, kOutSize);
  word(14, static_cast<uint16_t>(kOutSize - p.out.count));
  block[16] = bios_ ? bios_->Bda(bda::kScreenColumns) : 80;
  block[17] = bios_ ? static_cast<uint8_t>(bios_->Bda(bda::kScreenRowsMinus1) + 1) : 25;
  block[18] = p.line_byte;
  uint16_t n = r.cx < sizeof block ? r.cx : static_cast<uint16_t>(sizeof block);
  // A buffer that is not all in memory gets nothing.
  uint8_t* to = ram_ && n ? ram_->Span(r.es, r.di, n) : nullptr;
  if (!to) n = 0;
  for (uint16_t i = 0; i < n; ++i) to[i] = block[i];
  r.ax = n;
}

void Fossil::Int14(Registers& r) {
  if (r.dx >= 8 || !ports_[r.dx].line) return;
  Port& p = ports_[r.dx];
  // What a status reports is the line as it is at the call, not as the last window saw it.
  if (r.ah() <= 0x03) Refresh(p);
  switch (r.ah()) {
    case 0x00:  // set the line
      SetLine(p, r.al());
      r.ax = Status(p);
      break;
    case 0x01: {  // transmit, waiting for room
      // A caller that is gone never makes room: give up rather than hang.
      while (p.out.Full() && Carrier(p)) wait_();
      if (p.out.Full()) {
        r.ax = static_cast<uint16_t>(Status(p) | 0x8000);
        break;
      }
      p.out.Put(r.al());
      Move(p);
      r.ax = Status(p);
      break;
    }
    case 0x02:  // receive, waiting for a character
      while (!p.in.count && Carrier(p)) wait_();
      if (!p.in.count) {
        r.ax = 0x87FF;  // timed out: nothing came and nothing will
        break;
      }
      r.ax = p.in.Take();
      Move(p);
      break;
    case 0x03:  // status
      Move(p);
      r.ax = Status(p);
      break;
    case 0x04:  // initialise
      p.dtr = true;
      SetControl(p);
      r.ax = kSignature;
      r.bx = static_cast<uint16_t>(kRevision << 8 | kHighestFunction);
      break;
    case 0x05:  // deinitialise: the line stays as it is for whoever comes next
      break;
    case 0x06:  // DTR
      p.dtr = r.al() != 0;
      SetControl(p);
      break;
    case 0x07:  // timer tick: interrupt 1Ch, 18 a second, 55 ms each
      r.ax = 0x121C;
      r.dx = 55;
      break;
    case 0x08:  // flush output: wait until it has gone
      while ((p.out.count || p.flow_char >= 0) && Carrier(p)) wait_();
      break;
    case 0x09:  // purge output
      p.out.Clear();
      break;
    case 0x0A:  // purge input
      p.in.Clear();
      Move(p);
      break;
    case 0x0B:  // transmit without waiting
      if (p.out.Full()) {
        r.ax = 0;
      } else {
        p.out.Put(r.al());
        Move(p);
        r.ax = 1;
      }
      break;
    case 0x0C:  // peek
      r.ax = p.in.count ? p.in.Front() : 0xFFFF;
      break;
    case 0x0F:  // flow control
      SetFlow(p, r.al());
      Move(p);
      break;
    case 0x18: {  // read a block, no wait: CX bytes at most into ES:DI
      uint16_t n = r.cx < p.in.count ? r.cx : p.in.count;
      uint8_t* to = n && ram_ ? ram_->Span(r.es, r.di, n) : nullptr;
      if (!to) n = 0;
      for (uint16_t i = 0; i < n; ++i) to[i] = p.in.Take();
      Move(p);
      r.ax = n;
      break;
    }
    case 0x19: {  // write a block, no wait: as much of CX bytes at ES:DI as fits
      uint16_t room = static_cast<uint16_t>(kOutSize - p.out.count);
      uint16_t n = r.cx < room ? r.cx : room;
      const uint8_t* from = n && ram_ ? ram_->Span(r.es, r.di, n) : nullptr;
      if (!from) n = 0;
      for (uint16_t i = 0; i < n; ++i) p.out.Put(from[i]);
      Move(p);
      r.ax = n;
      break;
    }
    case 0x1A:  // break on (AL 1) or off (AL 0)
      p.breaking = r.al() != 0;
      p.format.lcr = static_cast<uint8_t>(p.breaking ? p.format.lcr | 0x40 : p.format.lcr & ~0x40);
      p.line->SetFormat(p.format);
      break;
    case 0x1B:  // driver information
      Info(p, r);
      break;
    default:  // not offered: registers as they came
      break;
  }
}

}  // namespace pc
