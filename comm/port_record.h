// One open serial port and its option bits.
#pragma once

#include <cstdint>

#include "comm/port_registry.h"

constexpr uint16_t OptPartialRead = 0x0001;
constexpr uint16_t OptKeepDelimiter = 0x0002;
constexpr uint16_t OptUnusedDefault = 0x0004;  // set in the defaults, read by nothing
constexpr uint16_t OptIgnoreCase = 0x0008;
constexpr uint16_t OptRestoreUart = 0x0010;
constexpr uint16_t OptDropLines = 0x0020;
constexpr uint16_t OptRaiseLines = 0x0040;
constexpr uint16_t OptInternal = 0x1000;
constexpr uint16_t OptFossilWaitSend = 0x2000;
constexpr uint16_t OptFossilExactFree = 0x4000;
constexpr uint16_t OptFossilEmptyQuirk = 0x8000;
// What an open starts a port with: 0077h, and A077h through FOSSIL.
constexpr uint16_t OptUartDefaults = OptPartialRead | OptKeepDelimiter | OptUnusedDefault |
                                     OptRestoreUart | OptDropLines | OptRaiseLines;
constexpr uint16_t OptFossilDefaults = OptUartDefaults | OptFossilWaitSend | OptFossilEmptyQuirk;

// The option bits of SetHardwareFlow: the lines that hold the other side, the lines
// that must allow our sending, and the levels of each.
constexpr uint16_t HwFlowHoldDtr = 0x01;
constexpr uint16_t HwFlowHoldRts = 0x02;
constexpr uint16_t HwFlowWatchDsr = 0x04;
constexpr uint16_t HwFlowWatchCts = 0x08;
constexpr uint16_t HwFlowDtrLow = 0x10;  // DTR low, not high, while the other side may send
constexpr uint16_t HwFlowRtsLow = 0x20;
constexpr uint16_t HwFlowDsrLow = 0x40;  // the DSR level that allows sending is low
constexpr uint16_t HwFlowCtsLow = 0x80;
// The option bits of SetSoftwareFlow.
constexpr uint16_t SwFlowSendXoff = 0x01;  // XOFF when our input fills, XON when it drains
constexpr uint16_t SwFlowObeyXoff = 0x02;  // XOFF and XON from the other side, not stored

using PortErrorProc = void (*)(void* data, uint16_t& code);
using PortAbortCheck = bool (*)(PortRecord* port);

struct PortRecord {
  uint16_t BaseAddress = 0;
  uint16_t PortOptions = 0;
  uint16_t InSize = 0, InUsed = 0;
  uint16_t OutSize = 0, OutUsed = 0;
  uint16_t LostCount = 0;
  uint16_t SwFullMark = 0, SwResumeMark = 0;
  uint16_t HwFullMark = 0, HwResumeMark = 0;
  int32_t Baud = 0;
  uint8_t* InBuffer = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuffer = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t PortNumber = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IerImage = 0;
  uint8_t ListIndex = 0;
  uint8_t EntryIndex = 0;
  uint8_t ModemStatus = 0;
  uint8_t McrImage = 0;
  uint8_t LineStatus = 0;
  uint8_t LcrImage = 0;
  uint8_t SwFlowOptions = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  uint8_t XonChar = 0x11, XoffChar = 0x13;
  bool BreakReceived = false;
  bool TransmitterIdle = false;
  bool BufferedOutput = false;
  bool TxInterruptOn = false;
  bool CanPeek = false;
  bool Is8250B = false;
  // ClassifyUart's answer, found once at open: a probe rewrites FCR, which would empty
  // the FIFOs of a port that still holds bytes.
  uint8_t UartType = 0;
  uint8_t Parity = 0;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  uint8_t TxHeldBy = 0;
  uint8_t HwRequiredLevels = 0;
  uint8_t HwWatchedLines = 0;
  uint8_t HwNormalLevels = 0;
  uint8_t HwFlowLines = 0;
  bool RemoteHeld = false;
  // The 8259 mask bits of the port's IRQ and of the cascade as the open found them
  // (bit 0 IRQ masked, bit 1 cascade masked), given back by ReleasePort.
  uint8_t PicMaskFound = 0;
  void (*CloseProc)(PortRef& port) = nullptr;
  PortErrorProc ErrorProc = nullptr;  // null: the do-nothing default
  void* ErrorData = nullptr;
  PortAbortCheck AbortCheck = nullptr;  // null: never abort
  UartSaveBlock SavedState;
};
