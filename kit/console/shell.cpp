#include "kit/console/shell.h"

#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "exec/command_search.h"
#include "exec/environment.h"
#include "kit/console/file_display.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"

namespace {

UartSaveBlock saved_port;

constexpr uint16_t kShellSwapOptions = 0x0207;
constexpr uint16_t kShellMemory = 0xFFFF;
// A UART whose interrupts are off loses what the caller types; our lines hold it
// back instead, so it arrives once the port is back. It is dropped as it comes,
// until the line has been quiet for two ticks (for at most five seconds).
constexpr uint16_t kQuietTicks = 2;
constexpr int32_t kDrainSeconds = 5;
// The caller is told before the port goes quiet: what is still queued then would
// be thrown away on the return. A line too slow for it in two seconds loses the rest.
constexpr uint16_t kTellCallerTicks = 36;

void DropWhatArrivedMeanwhile() {
  DropPendingIO();
  if (DoorSession.LocalMode) return;
  EventTimer limit;
  StartTimerSeconds(limit, kDrainSeconds);
  while (!TimerExpired(limit)) {
    uint8_t ch = 0;
    PeekCharTimed(DoorSession.Port, ch, 1, kQuietTicks);
    if (CommStatus != 0) break;
    FlushInput(DoorSession.Port);
  }
  CommStatus = 0;
}

}  // namespace

void SuspendPort() {
  if (DoorSession.LocalMode) return;
  // What the caller was sent leaves before the port goes quiet; the resident FOSSIL
  // driver's buffer as well, which is purged on the return.
  LetOutputLeave(DoorSession.Port, kTellCallerTicks);
  PortDriverTable.SavePortState(DoorSession.Port, saved_port);
  PortDriverTable.DeactivatePort(DoorSession.Port, true);
}

void ResumePort() {
  if (DoorSession.LocalMode) return;
  PortDriverTable.RestorePortState(DoorSession.Port, saved_port);
  PortDriverTable.ActivatePort(DoorSession.Port, true);
}

void SetChildEnv(const Text& entry) {
  PutEnvEntry(entry);
}

uint16_t RunShell(const Text& command) {
  SuspendPort();
  uint16_t status = command.empty()
                        ? SwapExec(Text(), Text(), kShellSwapOptions, kShellMemory, true)
                        : SwapExec(Text(), "/C " + command, kShellSwapOptions, kShellMemory, true);
  ResumePort();
  return status;
}

void ShellToDos() {
  DoorWrite("SysOp has left the building...");
  if (!DoorSession.LocalMode) {
    DrainOutput(DoorSession.Port, kTellCallerTicks);
    CommStatus = 0;
  }
  SetChildEnv("PROMPT=Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g");
  RunShell(Text());
  DropWhatArrivedMeanwhile();
  DoorWrite("Thnx for waiting.");
}
