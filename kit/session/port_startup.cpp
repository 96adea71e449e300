#include "kit/session/port_startup.h"

#include <string>

#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port_ops.h"
#include "comm/uart_driver.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/termination.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

constexpr uint16_t kFlowFull = 4000, kFlowResume = 500,
                   kFlowOptions = HwFlowHoldRts | HwFlowWatchCts;
constexpr uint8_t kReceiveTrigger = 8;
constexpr uint16_t kFossilOptions = OptFossilEmptyQuirk | OptFossilWaitSend;

// A CommPort outside 1..8 names no port: the door ends as an open of a port that is
// not there would end it.
uint16_t NoSuchPortStatus(bool uart) {
  return uart ? CommNoUart : CommNoFossil;
}

// The line after DoorText(TextPortFailed): which port, which driver, and the
// setting that gives it a caller's line.
void ExplainOpenFailure(uint8_t comm_port, bool uart) {
  std::string line = DoorProgramName() + ": ";
  if (comm_port < 1 || comm_port > 8) {
    const std::string drop = DropFileShownName();
    line += "CommPort is " + std::to_string(comm_port) + " in " + drop +
            ", which names no port: set it to the caller's COM port, 1..8";
    if (drop != "the drop file") line += " (hostfile set " + drop + " CommPort=1)";
  } else {
    pc::Machine& m = pc::TheMachine();
    const int n = comm_port - 1;
    const std::string com = "COM" + std::to_string(comm_port);
    line += com + " (CommPort=" + std::to_string(comm_port) + ") with the " +
            (uart ? "UART driver" : "FOSSIL driver (CommType=3)") + ": ";
    if (uart && m.fossil.Serves(n))
      line +=
          "its line is the FOSSIL driver's (TAMRIX_FOSSIL=on): set CommType=3 in the drop "
          "file, or unset TAMRIX_FOSSIL";
    else if (!uart && m.com.Present(n))
      line += "no FOSSIL driver serves it: set TAMRIX_FOSSIL=on";
    else
      line += "no caller's line: set TAMRIX_COM" + std::to_string(comm_port) +
              (uart ? "" : " and TAMRIX_FOSSIL=on");
    for (int other = 0; other < pc::kComPorts; ++other)
      if (other != n && (m.com.Present(other) || m.fossil.Serves(other))) {
        line += " (COM" + std::to_string(other + 1) +
                " has one: or set CommPort=" + std::to_string(other + 1) + ")";
        break;
      }
  }
  dos::StdErrWriteLn(line);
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
  if (comm_port < 1 || comm_port > 8) {
    ExplainOpenFailure(comm_port, s.UsesUart);
    DoorAbort(static_cast<uint8_t>(NoSuchPortStatus(s.UsesUart) & 0xFF), DoorText(TextPortFailed));
  }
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
  if (CommStatus != CommOk) {
    ExplainOpenFailure(comm_port, s.UsesUart);
    DoorAbort(static_cast<uint8_t>(CommStatus & 0xFF), DoorText(TextPortFailed));
  }
  if (s.CarrierCheck && !CarrierDetect(s.Port)) DoorAbort(99, DoorText(TextPortNoCarrier));

  if (!s.UsesUart) SetPortOption(s.Port, kFossilOptions);
  SetDTR(s.Port, true);
  SetRTS(s.Port, true);
  EnableHardwareFlow(s.Port, kFlowFull, kFlowResume, kFlowOptions);
  if (s.Modem) DoneModem(s.Modem);  // an earlier port's, not to be lost
  InitModem(s.Modem, s.Port);
  // Leaving the door must not drop the caller the host still has on the line.
  if (PortOptionOn(s.Port, OptDropLines)) ClearPortOption(s.Port, OptDropLines);
}
