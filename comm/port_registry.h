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

using PortRef = PortRecord*;

// The 29 slots, in their order.
struct PortDriverTableRecord {
  void (*OpenPort)(PortRef& port, uint8_t number, int32_t baud, uint8_t parity, uint8_t data_bits,
                   uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
  void (*OpenPortKeepLine)(PortRef& port, uint8_t number, uint16_t in_size, uint16_t out_size);
  void (*ReleasePort)(PortRef& port);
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

// CommStatus values. A code of CommErrorOffset or more is a base code plus the offset
// and is reported through RaisePortError, so the port's ErrorProc sees it; a code
// marked "raised" goes that way too without the offset.
enum CommCode : uint16_t {
  CommOk = 0,  // also the modem's OK
  CommNoMemory = 8,
  CommNoPortEntry = 2900,  // no free PortList entry, or no free UART interrupt entry
  CommNoChar = 2922,       // stored after CommNoCharError
  CommTimeout = 2923,      // a timed wait ran out; its caller reports CommTimeoutError
  CommCutShort = 2924,     // base code of CommCutShortError
  CommAborted = 2926,      // the abort check ended a wait; its caller reports CommAbortedError
  CommNoFossil = 2950,
  CommFossilLineRefused = 8900,  // raised
  CommBadBufferSize = 8901,      // outside 10..65521
  CommFossilNoBaud = 8903,       // raised
  CommFossilNoRtsCts = 8904,     // raised: hardware flow without both RTS and CTS
  CommNoDriver = 8905,
  CommNoUart = 8906,
  CommFossilNoParity = 8907,  // raised: only none, odd and even
  CommModemUnknown = 9940,
  CommModemConnect = 9941,
  CommModemRing = 9942,
  CommModemNoCarrier = 9943,
  CommModemNoDialTone = 9944,
  CommModemBusy = 9945,
  CommModemNoAnswer = 9947,
  CommModemErrorReply = 9950,
  CommOverrunError = 12901,
  CommParityError = 12902,
  CommFramingError = 12903,
  CommBufferFullError = 12921,
  CommNoCharError = 12922,
  CommTimeoutError = 12923,   // for FOSSIL also a failed receive
  CommCutShortError = 12924,  // a delimited string stopped before its end
  CommTooLongError = 12925,   // a delimited string longer than 255 characters
  CommAbortedError = 12926,
  CommNoModemCommandError = 12931,
  CommFlowMarksError = 18901,
  CommBaudRangeError = 18903,  // outside 10..115200
  CommBadArgumentsError = 18904,
  CommNotThroughFossilError = 18911,
  CommModemNotResponseError = 19940,
  // The modem's NO CARRIER, no dial tone, BUSY, NO ANSWER and ERROR are also reported
  // as errors: their codes plus CommErrorOffset.
};
constexpr uint16_t CommErrorOffset = 10000;
// What a caller that only wants the base code compares.
inline uint16_t CommBaseCode(uint16_t status) {
  return status % CommErrorOffset;
}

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

// A new port record with its defaults, entered in the first free PortList entry from
// `first` to `last` (ListIndex set). Null, with CommNoMemory or CommNoPortEntry, when
// there is no memory or no entry; nothing is left allocated then.
PortRecord* NewPortRecord(int first, int last);
// Takes a record of NewPortRecord out of its entry and frees it (not its buffers).
void FreePortRecord(PortRecord*& p);

// The shared RaisePortError of both drivers.
void RaisePortErrorCommon(PortRecord* port, uint16_t code);
