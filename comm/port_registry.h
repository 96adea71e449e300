// The communications library's registry: the driver table through which every port
// operation is dispatched, the list of open ports, the status word, the exit-time
// close, and a few utilities.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "platform/pc/cpu.h"

struct PortRecord;

// UART registers and the interrupt vector of a port, as found or as saved.
struct UartSaveBlock {
  std::array<uint8_t, 8> Registers{};  // 1 IER, 2 MCR, 3 LCR, 4/5 divisor, 6 FIFO state
  pc::InterruptHandler Vector;
};

using PortVariable = PortRecord*;

// The 29 slots, in their order.
struct PortDriverTableRecord {
  void (*OpenPort)(PortVariable& port, uint8_t number, int32_t baud, uint8_t parity,
                   uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                   uint16_t options);
  void (*OpenPortKeepLine)(PortVariable& port, uint8_t number, uint16_t in_size, uint16_t out_size);
  void (*ReleasePort)(PortVariable& port);
  void (*SetLine)(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits);
  void (*GetLine)(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                  uint8_t& stop_bits, bool from_device);
  void (*SetModemLines)(PortRecord* port, bool dtr, bool rts);
  void (*GetModemLines)(PortRecord* port, bool& dtr, bool& rts);
  void (*ReadChar)(PortRecord* port, uint8_t& ch);
  void (*PeekChar)(PortRecord* port, uint8_t& ch, uint16_t position);
  void (*WriteChar)(PortRecord* port, uint8_t ch);
  void (*StartTransmit)(PortRecord* port);
  bool (*CharAvailable)(PortRecord* port);
  bool (*TransmitReady)(PortRecord* port);
  void (*SendBreak)(PortRecord* port);
  void (*ActivatePort)(PortRecord* port, bool install_vector);
  void (*DeactivatePort)(PortRecord* port, bool restore_vector);
  void (*SavePortState)(PortRecord* port, UartSaveBlock& block);
  void (*RestorePortState)(PortRecord* port, const UartSaveBlock& block);
  void (*RaisePortError)(PortRecord* port, uint16_t code);
  uint8_t (*ReadLineStatus)(PortRecord* port);
  uint8_t (*ReadModemStatus)(PortRecord* port);
  void (*SetHardwareFlow)(PortRecord* port, bool enable, uint16_t full, uint16_t resume,
                          uint16_t options);
  uint8_t (*HardwareFlowState)(PortRecord* port);
  void (*SetSoftwareFlow)(PortRecord* port, bool enable, uint16_t full, uint16_t resume,
                          uint16_t options);
  uint8_t (*SoftwareFlowState)(PortRecord* port);
  void (*SetFlowChars)(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume);
  void (*GetBufferCounts)(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                          uint16_t& in_used, uint16_t& out_used);
  void (*FlushBuffers)(PortRecord* port, bool input, bool output);
  void (*SetPortAddress)(uint8_t number, uint16_t base, uint8_t irq, uint8_t vector);
};

extern PortDriverTableRecord PortDriverTable;

constexpr int PortListSize = 36;
// Entries 1..36 (index 0 unused); each empty or an open port.
extern std::array<PortRecord*, PortListSize + 1> PortList;

extern uint16_t CommStatus;
inline uint16_t GetCommStatus() {
  return CommStatus;
}
inline void SetCommStatus(uint16_t value) {
  CommStatus = value;
}

// Module initialisation: default stubs, empty list, the exit procedure installed;
// from here on a failed allocation yields an empty reference.
void InitPortRegistry();

// Allocation that reports failure instead of ending the program.
bool TryAlloc(void*& ref, size_t size);
// A heap that runs out: the next `count` allocations succeed, then every one fails
// (tests of the shortage paths); -1, the state after initialisation, lifts it.
void LimitAllocations(int count);
void FreeAndClear(void*& ref, size_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);
Text HexWord(uint16_t value);
Text UpperCopy(const Text& text);

// The shared RaisePortError of both drivers.
void RaisePortErrorCommon(PortRecord* port, uint16_t code);
