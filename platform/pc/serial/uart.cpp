#include "platform/pc/serial/uart.h"

#include <cstring>

namespace pc {

namespace {
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40,
                  kLsrFifoError = 0x80;
constexpr uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t kIerData = 0x01, kIerThre = 0x02, kIerLine = 0x04, kIerModem = 0x08;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08, kMcrLoop = 0x10;
}  // namespace

[[gnu::always_inline]] inline void Uart::Update() {
  // The sources that stand, by their IER bits; the data bit covers the timeout too.
  uint8_t sources = 0;
  if (lsr_errors_ & kLsrErrors) sources |= kIerLine;
  if (timeout_pending_ || rx_count_ >= rx_level_) sources |= kIerData;
  if (thre_pending_) sources |= kIerThre;
  if (msr_ & 0x0F) sources |= kIerModem;
  sources_ = sources;
  uint8_t active = sources & ier_;
  uint8_t id;
  if (active & kIerLine)
    id = 0x06;
  else if (active & kIerData)
    id = timeout_pending_ ? 0x0C : 0x04;
  else if (active & kIerThre)
    id = 0x02;
  else if (active & kIerModem)
    id = 0x00;
  else
    id = 0x01;
  iir_ = id;
  // OUT2 enables the board's IRQ driver; in loop-back the OUT2 pin is held inactive.
  bool level = active && (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  if (level != irq_level_) [[unlikely]] {
    irq_level_ = level;
    if (irq_out_.changed) irq_out_.changed(irq_out_.context, level);
  }
}

void Uart::Reset(UartClass cls, SerialLine* line, IrqOutput irq, int64_t now) {
  *this = Uart{};
  cls_ = cls;
  line_ = line;
  irq_out_ = irq;
  now_ = now;
  // The host that answered the call left its speed and frame in the chip, and
  // DTR and RTS up; it released the interrupt (IER 0, OUT2 off).
  LineFormat f = line_->InitialFormat();
  uint32_t divisor = f.baud ? kClock / f.baud : 0;
  if (divisor == 0) divisor = 1;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  dll_ = static_cast<uint8_t>(divisor);
  dlm_ = static_cast<uint8_t>(divisor >> 8);
  lcr_ = f.lcr & 0x7F;
  TimeFrame();
  sent_format_ = {kClock / divisor, lcr_};
  mcr_ = kMcrDtr | kMcrRts;
  sent_dtr_ = sent_rts_ = true;
  line_->SetControl(true, true);
  msr_ = InputLevels();
  Update();
}

void Uart::TimeFrame() {
  int64_t divisor = Divisor() ? Divisor() : 0x10000;
  int data = 5 + (lcr_ & 3);
  int parity = (lcr_ & 0x08) ? 1 : 0;
  int half_bits = 2 * (1 + data + parity) + ((lcr_ & 0x04) ? (data == 5 ? 3 : 4) : 2);
  int64_t scale = 2 * static_cast<int64_t>(kClock);
  char_time_ = (half_bits * divisor * 1'000'000 + scale - 1) / scale;
}

uint8_t Uart::Lsr() const {
  uint8_t v = lsr_errors_;
  if (rx_count_) v |= kLsrDataReady;
  if (tx_count_ == 0) v |= kLsrThre | kLsrTemt;
  if (fifo_on_ && rx_flawed_) v |= kLsrFifoError;
  return v;
}

void Uart::Receive(uint8_t byte, uint8_t errors) {
  errors &= 0x1C;  // parity, framing, break belong to the byte
  if (rx_count_ >= RxCapacity()) {
    lsr_errors_ |= kLsrOverrun;
    if (!fifo_on_) {  // the holding register is overwritten; a full FIFO keeps its bytes
      rx_flawed_ += (errors != 0) - (rx_err_[rx_head_] != 0);
      rx_[rx_head_] = byte;
      rx_err_[rx_head_] = errors;
      lsr_errors_ |= errors;
    }
    return;
  }
  int at = Wrap(rx_head_ + rx_count_);
  rx_[at] = byte;
  rx_err_[at] = errors;
  rx_flawed_ += errors != 0;
  if (rx_count_++ == 0) lsr_errors_ |= errors;  // shown while the byte is the next to read
  ArmTimeout();
}

uint8_t Uart::ReadRbr() {
  if (rx_count_ == 0) return last_rbr_;
  last_rbr_ = rx_[rx_head_];
  rx_flawed_ -= rx_err_[rx_head_] != 0;
  rx_head_ = Wrap(rx_head_ + 1);
  --rx_count_;
  timeout_pending_ = false;
  if (rx_count_) {
    lsr_errors_ |= rx_err_[rx_head_];
    ArmTimeout();
  }
  return last_rbr_;
}

void Uart::PullFromLine() {
  while (rx_count_ < RxCapacity() && line_->ReceiveReady()) {
    uint8_t b = line_->Receive();
    Receive(b, line_->ReceiveErrors());
  }
}

void Uart::PushToLine() {
  if (tx_count_ == 0 || Loopback()) return;
  while (tx_count_ && line_->TransmitReady()) {
    line_->Transmit(tx_[tx_head_]);
    tx_head_ = Wrap(tx_head_ + 1);
    --tx_count_;
  }
  // The transmitter is empty once the line has taken the last byte.
  if (tx_count_ == 0) thre_pending_ = true;
}

void Uart::SetModemInputs(uint8_t levels) {
  uint8_t old = msr_ & 0xF0;
  uint8_t changed = old ^ levels;
  if (!changed) return;
  uint8_t deltas = 0;
  if (changed & 0x10) deltas |= 0x01;                    // CTS
  if (changed & 0x20) deltas |= 0x02;                    // DSR
  if ((old & 0x40) && !(levels & 0x40)) deltas |= 0x04;  // RI's trailing edge only
  if (changed & 0x80) deltas |= 0x08;                    // DCD
  msr_ = static_cast<uint8_t>(levels | (msr_ & 0x0F) | deltas);
}

void Uart::FollowLineInputs() {
  if (Loopback()) {
    // The outputs wired back: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
    SetModemInputs(static_cast<uint8_t>((mcr_ & 0x02) << 3 | (mcr_ & 0x01) << 5 |
                                        (mcr_ & 0x04) << 4 | (mcr_ & 0x08) << 4));
    return;
  }
  SetModemInputs(InputLevels());
}

uint8_t Uart::InputLevels() {
  ModemInputs in = line_->Inputs();
  uint32_t raw;
  static_assert(sizeof in == sizeof raw);
  std::memcpy(&raw, &in, sizeof raw);
  // The inputs hardly ever move: a window compares them as they came.
  if (raw != inputs_seen_) {
    inputs_seen_ = raw;
    levels_seen_ = static_cast<uint8_t>(in.cts << 4 | in.dsr << 5 | in.ri << 6 | in.dcd << 7);
  }
  return levels_seen_;
}

void Uart::FormatChanged() {
  if (lcr_ & 0x80) return;  // settle when the latch is closed again
  LineFormat f{Divisor() ? kClock / Divisor() : kClock, static_cast<uint8_t>(lcr_ & 0x7F)};
  if (f.baud == sent_format_.baud && f.lcr == sent_format_.lcr) return;
  sent_format_ = f;
  line_->SetFormat(f);
}

void Uart::WriteFcr(uint8_t v) {
  bool enable = v & 0x01;
  if (enable != fifo_on_) {  // switching the FIFOs on or off empties both
    if (tx_count_) thre_pending_ = true;
    rx_count_ = tx_count_ = rx_flawed_ = 0;
    timeout_pending_ = false;
    lsr_errors_ &= kLsrOverrun;
  }
  fifo_on_ = enable;
  iir_fifo_ = !enable ? 0 : cls_ == UartClass::k16550A ? 0xC0 : 0x80;
  if (!enable) {
    rx_level_ = 1;
    return;
  }
  static constexpr int kTriggers[4] = {1, 4, 8, 14};
  trigger_ = kTriggers[v >> 6];
  rx_level_ = trigger_;
  if (v & 0x02) {
    rx_count_ = rx_flawed_ = 0;
    timeout_pending_ = false;
  }
  if ((v & 0x04) && tx_count_) {
    tx_count_ = 0;
    thre_pending_ = true;
  }
}

void Uart::WriteMcr(uint8_t v) {
  mcr_ = v & 0x1F;
  if (!Loopback()) {
    bool dtr = mcr_ & kMcrDtr, rts = mcr_ & kMcrRts;
    if (dtr != sent_dtr_ || rts != sent_rts_) {
      sent_dtr_ = dtr;
      sent_rts_ = rts;
      line_->SetControl(dtr, rts);
    }
  }
  FollowLineInputs();
  PushToLine();  // leaving loop-back lets held bytes go
}

// Reads that change nothing the interrupt identification depends on leave it as it
// is: a driver polls LSR and IIR far more often than anything moves. Those that do
// change it are functions of their own, so the common reads call nothing.
uint8_t Uart::ReadData() {
  uint8_t v = ReadRbr();
  Update();
  return v;
}

uint8_t Uart::AnswerThre(uint8_t iir) {
  thre_pending_ = false;
  Update();
  return iir;
}

uint8_t Uart::ClearLineErrors(uint8_t lsr) {
  lsr_errors_ = 0;
  Update();
  return lsr;
}

uint8_t Uart::ReadMsr() {
  FollowLineInputs();
  uint8_t v = msr_;
  msr_ &= 0xF0;
  Update();
  return v;
}

[[gnu::always_inline]] inline uint8_t Uart::ReadRegister(uint16_t offset) {
  switch (offset & 7) {
    case 0:
      if (lcr_ & 0x80) return dll_;
      if (rx_count_ == 0) return last_rbr_;
      return ReadData();
    case 1:
      return (lcr_ & 0x80) ? dlm_ : ier_;
    case 2: {
      uint8_t v = iir_ | iir_fifo_;
      if (iir_ == 0x02) return AnswerThre(v);  // reading it out is the answer
      return v;
    }
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5: {
      uint8_t v = Lsr();
      if (tx_count_ == 0) {
        busy_polls_ = 0;
      } else if (++busy_polls_ >= kBusyPolls) {
        busy_polls_ = 0;
        stalled_ = true;
      }
      if (lsr_errors_) return ClearLineErrors(v);
      return v;
    }
    case 6:
      return ReadMsr();
    case 7:
      return cls_ == UartClass::k8250B ? 0xFF : scr_;
  }
  __builtin_unreachable();
}

// As with the reads: the writes a driver makes all the time are decided here, the
// rest go to functions of their own.
void Uart::Refresh() {
  Update();
}

void Uart::WriteThr(uint8_t value) {
  thre_pending_ = false;
  if (Loopback()) {
    // Looped straight into the receiver; a break being sent arrives as one.
    if (lcr_ & 0x40)
      Receive(0, 0x18);
    else
      Receive(value, 0);
    thre_pending_ = true;
  } else {
    if (tx_count_ < TxCapacity()) {
      tx_[Wrap(tx_head_ + tx_count_)] = value;
      ++tx_count_;
    } else if (!fifo_on_) {
      tx_[tx_head_] = value;  // the unsent holding register is overwritten
    }
    PushToLine();
    // A byte the line took at once leaves the transmitter as empty as it was.
    if (thre_pending_ == ((sources_ & kIerThre) != 0)) return;
  }
  Update();
}

void Uart::WriteControl(uint16_t offset, uint8_t value) {
  switch (offset) {
    case 0:
      dll_ = value;
      TimeFrame();
      break;
    case 1:
      dlm_ = value;
      TimeFrame();
      break;
    case 2:
      if (HasFifos()) WriteFcr(value);
      break;
    case 3:
      lcr_ = value;
      TimeFrame();
      FormatChanged();
      break;
    default:
      WriteMcr(value);
      break;
  }
  Update();
}

[[gnu::always_inline]] inline void Uart::WriteRegister(uint16_t offset, uint8_t value) {
  switch (offset & 7) {
    case 0:
      if (lcr_ & 0x80) return WriteControl(0, value);
      return WriteThr(value);
    case 1:
      if (lcr_ & 0x80) return WriteControl(1, value);
      value &= 0x0F;
      if (value == ier_) return;  // a driver's rewrite of the same value changes nothing
      // Enabling the transmitter interrupt while it is empty raises it at once.
      if (!(ier_ & kIerThre) && (value & kIerThre) && tx_count_ == 0) {
        thre_pending_ = true;
      } else if (((value ^ ier_) & sources_) == 0) {
        ier_ = value;  // only sources with nothing to say were switched
        return;
      }
      ier_ = value;
      return Refresh();
    case 2:
    case 3:
    case 4:
      return WriteControl(offset & 7, value);
    case 7:
      scr_ = value;
      return;
    case 5:
    case 6:  // LSR and MSR are read-only here
      return;
  }
  __builtin_unreachable();
}

uint8_t Uart::Read(uint16_t offset) {
  return ReadRegister(offset);
}
void Uart::Write(uint16_t offset, uint8_t value) {
  WriteRegister(offset, value);
}

IoDevice Uart::Registers(uint16_t base) {
  return {
      base, 8, this,
      [](void* self, uint16_t offset) { return static_cast<Uart*>(self)->ReadRegister(offset); },
      [](void* self, uint16_t offset, uint8_t value) {
        static_cast<Uart*>(self)->WriteRegister(offset, value);
      }};
}

void Uart::FollowLine(bool news, bool take_input) {
  bool changed = false;
  if (!Loopback()) {
    if (tx_count_) {
      PushToLine();
      changed = news = true;  // sending may have found the caller gone
    }
    if (news) {
      if (take_input && rx_count_ < RxCapacity() && line_->ReceiveReady()) {
        PullFromLine();
        changed = true;
      }
      uint8_t levels = InputLevels();
      if (levels != (msr_ & 0xF0)) {
        SetModemInputs(levels);
        changed = true;
      }
    }
  }
  if (fifo_on_ && rx_count_ && !timeout_pending_ && now_ >= timeout_at_) {
    timeout_pending_ = true;
    changed = true;
  }
  if (changed) Update();
}

}  // namespace pc
