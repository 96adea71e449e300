// Inside the UART driver: the chip's registers and their bits, the small accesses the
// driver makes all the time, the interrupt side that fills and drains the rings, and
// the probes of what the chip is. Shared by the driver's slots (uart_driver.cpp), the
// interrupt side (uart_interrupts.cpp) and the chip's probes (uart_chip.cpp).
#pragma once

#include <cstdint>

#include "comm/port_record.h"
#include "comm/port_registry.h"
#include "comm/uart_driver.h"
#include "platform/pc/machine.h"

namespace uart_chip {

// Register offsets from the base address.
constexpr uint16_t kData = 0;  // receive/transmit; divisor low with DLAB
constexpr uint16_t kIer = 1;   // divisor high with DLAB
constexpr uint16_t kIir = 2;   // FCR on write
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScratch = 7;

constexpr uint16_t kMasterCommand = 0x20, kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20;

constexpr uint8_t kIerReceive = 0x0D;   // received data, line status, modem status
constexpr uint8_t kIerTransmit = 0x0F;  // the same and transmitter empty

inline uint8_t In(uint16_t port) {
  return pc::TheMachine().io.In(port);
}
inline void Out(uint16_t port, uint8_t value) {
  pc::TheMachine().io.Out(port, value);
}

void Raise(PortRecord* p, uint16_t code);
// Waits for a line status bit, giving up after a bounded number of polls.
void WaitLineStatus(uint16_t base, uint8_t bit);
void DiscardStatus(PortRecord* p);
void WriteIer(PortRecord* p, uint8_t value);
void WriteMcr(PortRecord* p);

// The 8259 that serves an IRQ: its mask port and the IRQ's bit there.
struct PicLine {
  uint16_t mask_port;
  uint8_t bit;
};
PicLine PicFor(uint8_t irq);
// Flow control holds the other side by turning its lines away from where they are.
void HoldRemote(PortRecord* p, bool hold);

// The interrupt side.
void SendNow(PortRecord* p, uint8_t ch);
void TransmitNext(PortRecord* p);
void UartInterruptHandler(PortRecord* p);
// The handler of entry `k` of the port list, for its vector.
pc::InterruptHandler InterruptEntry(int k);

// The probes: no stray bits where a UART has none, and an IER that keeps what is
// written.
bool UartBitsClear(uint16_t base);
bool UartIerEcho(uint16_t base);
void SaveUartOfClass(uint16_t base, uint8_t cls, UartSaveBlock& block);
void RestoreUartOfClass(uint16_t base, uint8_t cls, const UartSaveBlock& block);

}  // namespace uart_chip
