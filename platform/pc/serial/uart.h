// A UART of the 8250 family as it sits on a COM board: eight registers in, the
// IRQ line out, and the caller's line on its far side.
#pragma once

#include <cstdint>

#include "platform/pc/io_bus.h"
#include "platform/pc/serial/serial_line.h"

namespace pc {

enum class UartClass { k8250B, k16450, k16550, k16550A };

class Uart {
 public:
  static constexpr int kFifoSize = 16;
  static constexpr uint32_t kClock = 115200;  // divisor 1 runs at this rate

  // The IRQ output, as the board's OUT2 gate passes it: told when the level changes.
  struct IrqOutput {
    void (*changed)(void* context, bool level) = nullptr;
    void* context = nullptr;
  };

  void Reset(UartClass cls, SerialLine* line, IrqOutput irq, int64_t now);

  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);
  // The eight registers at `base`, for the bus: it calls straight into the register
  // code, the cheapest way to a UART a driver talks to all the time.
  IoDevice Registers(uint16_t base);

  // An interrupt window: moves bytes between the line and the chip, follows the
  // modem inputs and the character timeout. The line itself is serviced first.
  // `take_input` is false while an interrupt handler runs, so one pass of the
  // handler sees at most a FIFO's worth. True when the program has been polling
  // LSR for a transmitter the line does not empty: the host may sleep a little.
  bool Service(int64_t now, bool take_input) {
    now_ = now;
    bool stalled = stalled_;
    stalled_ = false;
    bool news = line_->Service(now);
    // Most windows find the line with nothing new, nothing held to send and no
    // character timeout running: nothing to do.
    if (news || (tx_count_ && !Loopback()) || (fifo_on_ && rx_count_ && !timeout_pending_))
        [[unlikely]]
      FollowLine(news, take_input);
    return stalled;
  }
  // LSR reads with the transmitter full before the host is let sleep.
  static constexpr int kBusyPolls = 1000;

  // Bytes could move between the line and the chip at the next window.
  bool HasWork() const {
    if (Loopback()) return false;
    return (tx_count_ && line_->TransmitReady()) ||
           (rx_count_ < RxCapacity() && line_->ReceiveReady());
  }
  // When the character timeout will fire, if it is running.
  int64_t TimeoutAt() const {
    return fifo_on_ && rx_count_ && !timeout_pending_ ? timeout_at_ : INT64_MAX;
  }

  bool irq() const { return irq_level_; }
  UartClass uart_class() const { return cls_; }
  // Bytes wait in the transmitter for the line.
  bool Sending() const { return tx_count_ > 0 && !Loopback(); }
  // One character on the line with the present divisor and frame, microseconds.
  int64_t CharacterTime() const { return char_time_; }

 private:
  bool HasFifos() const { return cls_ == UartClass::k16550 || cls_ == UartClass::k16550A; }
  bool Loopback() const { return mcr_ & 0x10; }
  int RxCapacity() const { return fifo_on_ ? kFifoSize : 1; }
  int TxCapacity() const { return fifo_on_ ? kFifoSize : 1; }
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }

  // The window's work on the chip once the line has been serviced.
  void FollowLine(bool news, bool take_input);
  void Receive(uint8_t byte, uint8_t errors);  // into the FIFO or the holding register
  uint8_t ReadRbr();
  [[gnu::noinline]] uint8_t ReadData();
  [[gnu::noinline]] uint8_t AnswerThre(uint8_t iir);
  [[gnu::noinline]] uint8_t ClearLineErrors(uint8_t lsr);
  [[gnu::noinline]] uint8_t ReadMsr();
  [[gnu::noinline]] void Refresh();  // Update, out of line
  [[gnu::noinline]] void WriteThr(uint8_t value);
  // DLL, DLM (offsets 0 and 1 with the latch open), FCR, LCR and MCR.
  [[gnu::noinline]] void WriteControl(uint16_t offset, uint8_t value);
  void PullFromLine();
  void PushToLine();
  void WriteFcr(uint8_t v);
  void WriteMcr(uint8_t v);
  void SetModemInputs(uint8_t levels);  // MSR bits 7-4
  void FollowLineInputs();
  uint8_t InputLevels();  // the line's modem inputs as MSR bits 7-4
  void FormatChanged();
  void ArmTimeout() { timeout_at_ = now_ + 4 * char_time_; }
  // Kept from the divisor and LCR as they are written: a received byte arms the
  // timeout with it.
  void TimeFrame();
  uint8_t Lsr() const;
  inline uint8_t ReadRegister(uint16_t offset);
  inline void WriteRegister(uint16_t offset, uint8_t value);
  // Interrupt identification and the IRQ line, recomputed after every change.
  inline void Update();

  UartClass cls_ = UartClass::k16550A;
  SerialLine* line_ = nullptr;
  IrqOutput irq_out_;
  int64_t now_ = 0;

  static_assert((kFifoSize & (kFifoSize - 1)) == 0);
  static int Wrap(int i) { return i & (kFifoSize - 1); }

  uint8_t rx_[kFifoSize]{}, rx_err_[kFifoSize]{};
  int rx_head_ = 0, rx_count_ = 0;
  int rx_flawed_ = 0;  // bytes held with line errors: LSR bit 7 in FIFO mode
  uint8_t tx_[kFifoSize]{};
  int tx_head_ = 0, tx_count_ = 0;
  uint8_t last_rbr_ = 0;

  uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0;
  uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI until the LSR is read
  bool fifo_on_ = false;
  int trigger_ = 1;
  bool thre_pending_ = false;
  bool timeout_pending_ = false;
  int64_t timeout_at_ = 0;
  int64_t char_time_ = 0;
  uint8_t iir_ = 0x01;
  uint8_t iir_fifo_ = 0;  // IIR bits 7-6 as the FCR left them
  int rx_level_ = 1;      // bytes held that make a data interrupt: the trigger, or 1
  uint8_t sources_ = 0;   // the interrupt sources that stand, by IER bit, as of Update
  bool irq_level_ = false;
  int busy_polls_ = 0;
  bool stalled_ = false;

  uint32_t inputs_seen_ = ~0u;  // ModemInputs as the line last gave them, and as levels
  uint8_t levels_seen_ = 0;
  LineFormat sent_format_{};
  bool sent_dtr_ = false, sent_rts_ = false;
};

}  // namespace pc
