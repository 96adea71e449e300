#include "kit/console/shell.h"

#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "exec/child_environment.h"
#include "exec/command_search.h"
#include "kit/console/file_display.h"
#include "kit/console/status_bar.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "platform/dos/error_text.h"
#include "platform/pc/machine.h"

namespace {

UartSaveBlock saved_port;

constexpr uint16_t kShellMemory = 0xFFFF;
// A UART whose interrupts are off loses what the caller types; our lines hold it
// back instead, so it arrives once the port is back. It is dropped as it comes,
// until the line has been quiet for two ticks (for at most five seconds).
constexpr uint16_t kQuietTicks = 2;
constexpr int32_t kDrainSeconds = 5;
// The caller is told before the port goes quiet: what is still queued then would
// be thrown away on the return. A line too slow for it in two seconds loses the rest.
constexpr uint16_t kTellCallerTicks = 36;

// The sysop's keys typed at the shell's prompt or after EXIT, up to now: those
// the keyboard holds and those the console holds back for it alike.
void DropSysopKeys() {
  pc::Console& con = pc::TheMachine().console;
  while (con.KeyPressed()) con.ReadKey();
}

void DropWhatArrivedMeanwhile() {
  DropPendingIO();
  DropSysopKeys();
  if (DoorSession.LocalMode) return;
  EventTimer limit;
  StartTimerSeconds(limit, kDrainSeconds);
  while (!TimerExpired(limit)) {
    uint8_t ch = 0;
    PeekCharTimed(DoorSession.Port, ch, 1, kQuietTicks);
    if (CommStatus != CommOk) break;
    FlushInput(DoorSession.Port);
  }
  CommStatus = CommOk;
  DropSysopKeys();
}

}  // namespace

Text ShellTrouble(uint16_t status) {
  const uint8_t code = status & 0xFF;
  if (status == 0) return Text();
  if (status < ExecEndedByCtrlC) return "The shell ended with exit code " + NumberText(code, 0);
  if (status == ExecEndedByCtrlC) return "The shell was ended by Ctrl-C";
  if (status == ExecNoSwapSpace) return "No shell: no swap space for the door (EMS, XMS or TMP)";
  if (status == ExecEngineResident) return "No shell: the door cannot swap itself out";
  if (status == ExecNotFound)
    return "No shell: COMSPEC names no program, and there is no COMMAND.COM";
  if (status == ExecNoInterpreter) return "No shell: no command interpreter (COMSPEC)";
  if (status < ExecNotStarted) return "No shell: COMSPEC is no usable path";
  if (status < ExecNoEnvironmentMemory)
    return "No shell: DOS cannot start it: " + Text(dos::ErrorText(code));
  if (status == ExecNoEnvironmentMemory) return "No shell: no memory for its environment";
  if (status < ExecBadRedirection) return "No shell: the door cannot be swapped out";
  return "No shell: a redirection failed";
}

void SuspendPort() {
  if (DoorSession.LocalMode) return;
  // What the caller was sent leaves before the port goes quiet; the resident FOSSIL
  // driver's buffer as well, which is purged on the return.
  WaitForTransmitter(DoorSession.Port, kTellCallerTicks);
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
                        ? SwapExec(Text(), Text(), SwapShellOptions, kShellMemory, true)
                        : SwapExec(Text(), "/C " + command, SwapShellOptions, kShellMemory, true);
  ResumePort();
  return status;
}

void ShellToDos() {
  RunDoorHook(DoorHooks.BeforeShell);
  DoorWrite(DoorText(TextShellLeft));
  if (!DoorSession.LocalMode) {
    DrainOutput(DoorSession.Port, kTellCallerTicks);
    CommStatus = CommOk;
  }
  SetChildEnv("PROMPT=" + DoorText(TextShellPrompt));
  uint16_t status = RunShell(Text());
  DropWhatArrivedMeanwhile();
  // A shell that did not run as it should is the sysop's news, not the caller's.
  if (status != 0) DrawBar(" " + ShellTrouble(status), " F1..F9 show the status pages again");
  DoorWrite(DoorText(TextShellBack));
  RunDoorHook(DoorHooks.AfterShell);
}
