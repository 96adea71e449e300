#include "kit/kit_startup.h"

#include <string>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/console/status_bar.h"
#include "kit/door_calls.h"
#include "kit/foreign/foreign_host.h"
#include "kit/output/color_codes.h"
#include "kit/output/kit_utilities.h"
#include "kit/output/writer.h"
#include "kit/session/call_log.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/port_startup.h"
#include "kit/session/shared_text.h"
#include "kit/session/switches.h"
#include "kit/session/termination.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

Text local_caller_name;

// The level of a start the door cannot go on with as set up.
constexpr int kCannotServeLevel = 3;

Text ColorString(uint8_t colour) {
  return AnsiForeground(colour) + "m";
}

// A caller is on a line, but the door cannot serve it (no host files): rather than
// a local run the caller cannot see, which would also keep the node until the
// sysop noticed, the caller hears why and the door ends at once.
[[noreturn]] void TurnCallerAway(const std::vector<int>& lines) {
  const std::string ports = [&lines] {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
      text += (i == 0                  ? ""
               : i + 1 == lines.size() ? " and "
                                       : ", ") +
              std::string("COM") + std::to_string(lines[i] + 1);
    return text;
  }();
  dos::StdErrWriteLn(DoorProgramName() + ": the door cannot serve the caller on " + ports +
                     " without both host files; the caller is told it is not available, level " +
                     std::to_string(kCannotServeLevel));
  DoorSessionRecord& s = DoorSession;
  // The port is chosen as for a call; the drop file as read is what goes back.
  const DropFileRecord as_read = s.DropFile;
  s.CarrierCheck = false;
  s.LocalMode = false;
  for (int n : lines) {
    s.DropFile.SetCommPort(static_cast<uint8_t>(n + 1));
    s.DropFile.SetCommType(pc::TheMachine().fossil.Serves(n) ? 3 : 0);
    PortStartup();
    if (CarrierDetect(s.Port)) {
      DoorWriteLn("");
      DoorWriteLn(DoorText(TextNotAvailable));
      WaitForTransmitter(s.Port, 10);
    }
    FlushInput(s.Port);
    PortDriverTable.ReleasePort(s.Port);
    s.Port = nullptr;
    if (s.Modem) DoneModem(s.Modem);
  }
  s.DropFile = as_read;
  s.LocalMode = true;
  dos::Halt(kCannotServeLevel);
}

}  // namespace

void SetLocalCallerName(const Text& name) {
  local_caller_name = name;
}

void InitializeModules() {
  ResetDoorSession();
  local_caller_name = Text();
  ForgetDoorExitHooks();
  InitPortRegistry();
  InitFossilDriver();
  InitUartDriver();
  InitTimers();
  InitPortOps();
  InitSwapExec();
  InitKitUtilities();
  InitStatusBar();
  InitKeyInput();
  InitHotKeys();
  InitDoorHooks();
  InitCallLog();
  InitDoorTexts();
  InitForeignHost();
  DoorSession.TwoMinuteWarned = false;
  ShareMode = kPlatformShareMode;
}

void KitStartup() {
  SavedExitProc = dos::Program().exit_proc;
  dos::Program().exit_proc = KitExitHandler;

  pc::Machine& m = pc::TheMachine();
  DoorSession.StartTextAttr = m.console.text_attr;
  pc::Registers r;
  r.set_ah(0x0F);
  m.cpu.Intr(0x10, r);
  DoorSession.StartVideoMode = r.al();
  if (DoorSession.StartVideoMode == 7) DoorSession.Monochrome = true;

  ParseSwitches();
  m.console.direct_video = DoorSession.DirectScreenWrites;

  if (DoorSession.Monochrome) {
    DoorSession.StatusBackColor = 15;
    DoorSession.StatusTextColor = 0;
    DoorSession.StatusHighlightColor = 0;
  }
  if (!DoorSession.DropFileLoaded || !DoorSession.ConfigLoaded) {
    std::vector<int> lines = HostFilesMissing();
    if (!lines.empty()) TurnCallerAway(lines);
    DoorSession.LocalMode = true;
    DoorSession.CarrierCheck = false;
  }
  // Without a caller's record there is no time limit: its zero minutes from a start
  // at 00:00 would otherwise "expire" a run made in the first minute after midnight.
  if (!DoorSession.DropFileLoaded) DoorSession.TimeLimitOn = false;
  if (DoorSession.LocalMode) {
    DoorSession.CarrierCheck = false;
  } else {
    PortStartup();
  }

  if (!DoorSession.ConfigLoaded) {
    HostConfigRecord& c = DoorSession.HostConfig;
    const uint8_t theme[4] = {7, 9, 15, 1};
    for (int n = 1; n <= 4; ++n) c.SetThemeColor(n, ColorString(theme[n - 1]));
    c.SetSysopChatColor(ColorString(14));
    c.SetCallerChatColor(ColorString(11));
  }
  UpdateScreenSize();
  if (!DoorSession.DropFileLoaded && DoorSession.DropFile.UserName().empty())
    DoorSession.DropFile.SetUserName(local_caller_name);
  DoorLogStart();
}
