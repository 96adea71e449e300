#include "kit/console/shell.h"

#include "comm/port_registry.h"
#include "exec/command_search.h"
#include "exec/environment.h"
#include "kit/console/file_display.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"

namespace {

UartSaveBlock saved_port;

constexpr uint16_t kShellSwapOptions = 0x0207;
constexpr uint16_t kShellMemory = 0xFFFF;

}  // namespace

void SuspendPort() {
  if (DoorSession.LocalMode) return;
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
  SetChildEnv("PROMPT=Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g");
  RunShell(Text());
  DropPendingIO();
  DoorWrite("Thnx for waiting.");
}
