#include "kit/session/port_startup.h"

#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port_ops.h"
#include "comm/uart_driver.h"
#include "kit/session/door_session.h"
#include "kit/session/termination.h"

namespace {

constexpr uint16_t kFlowFull = 4000, kFlowResume = 500, kFlowOptions = 0x0A;  // RTS, CTS
constexpr uint8_t kReceiveTrigger = 8;
constexpr uint16_t kFossilOptions = OptFossilEmptyQuirk | OptFossilWaitSend;

// A CommPort outside 1..8 names no port: the door ends as an open of a port that is
// not there would end it.
uint16_t NoSuchPortStatus(bool uart) {
  return uart ? 8906 : 2950;
}

}  // namespace

void PortStartup() {
  DoorSessionRecord& s = DoorSession;
  s.Port = nullptr;
  if (s.DropFile.CommType() == 3) {
    SelectFossilDriver();
    s.UsesUart = false;
  } else {
    SelectUartDriver();
    s.UsesUart = true;
  }

  uint8_t comm_port = s.DropFile.CommPort();
  if (comm_port < 1 || comm_port > 8)
    DoorAbort(static_cast<uint8_t>(NoSuchPortStatus(s.UsesUart) & 0xFF), "Failed to open port...");
  uint8_t number = static_cast<uint8_t>(comm_port - 1);

  uint8_t irq = s.HostConfig.PortIrq();
  uint16_t base = s.HostConfig.PortBase();
  if (irq != 0 && base != 0 && s.UsesUart)
    PortDriverTable.SetPortAddress(number, base, irq, IrqVector(irq));

  if (s.UsesUart) {
    // The probe leaves FIFOs that were on with the 14-byte trigger, a 16550's as a
    // 16550A's; off ones get 8. COM3 and COM4 are probed where the open will find
    // them (Com34Mode).
    uint16_t uart = OpenBaseAddress(number);
    ClassifyUart(uart, false);
    if (!FifosOn(uart)) SetFifo(uart, true, kReceiveTrigger);
  }

  PortDriverTable.OpenPortKeepLine(s.Port, number, s.PortInBufferSize, s.PortOutBufferSize);
  if (CommStatus != 0) DoorAbort(static_cast<uint8_t>(CommStatus & 0xFF), "Failed to open port...");
  if (s.CarrierCheck && !CarrierDetect(s.Port)) DoorAbort(99, "No carrier...");

  if (!s.UsesUart) SetPortOption(s.Port, kFossilOptions);
  SetDTR(s.Port, true);
  SetRTS(s.Port, true);
  EnableHardwareFlow(s.Port, kFlowFull, kFlowResume, kFlowOptions);
  InitModem(s.Modem, s.Port);
  // Leaving the door must not drop the caller the host still has on the line.
  if (PortOptionOn(s.Port, OptDropLines)) ClearPortOption(s.Port, OptDropLines);
}
