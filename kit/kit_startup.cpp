/*
 * Takes the program from a cleared state to a session ready for the door. InitializeModules resets
 * the shared DoorSession before it initialises the modules, and KitStartup then hooks the exit
 * chain, notes the screen as it was found and reads the switches. From there the flags
 * DropFileLoaded and ConfigLoaded steer the rest: a local run or an opened port, the time limit
 * and the default colours.
 */
#include "kit/kit_startup.h"

#include "comm/fossil_driver.h"
#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "exec/environment.h"
#include "exec/exec_library.h"
#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/console/status_bar.h"
#include "kit/hosts/foreign_host.h"
#include "kit/output/color_codes.h"
#include "kit/output/kit_utilities.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/port_startup.h"
#include "kit/session/shared_text.h"
#include "kit/session/switches.h"
#include "kit/session/termination.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"

namespace {

Text ColorString(uint8_t colour) {
  return AnsiForeground(colour) + "m";
}

}  // namespace

void InitializeModules() {
  ResetDoorSession();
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
  InitForeignHost();
  DoorSession.TwoMinuteWarned = false;
  ShareMode = kPlatformShareMode;
}

void KitStartup() {
  // The earlier handler is saved before it is replaced, or the exit chain would be lost.
  SavedExitProc = dos::Program().exit_proc;
  dos::Program().exit_proc = KitExitHandler;

  pc::Machine& m = pc::TheMachine();
  DoorSession.StartTextAttr = m.console.text_attr;
  pc::Registers r;
  // BIOS video service 0Fh returns the current mode in AL; 7 is monochrome text.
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
  // One missing record is enough to make the run local, and PortStartup is then skipped.
  if (!DoorSession.DropFileLoaded || !DoorSession.ConfigLoaded) {
    WarnOfLocalFallback();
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

  // A foreign drop file sets ConfigLoaded itself, so these defaults do not overwrite its colours.
  if (!DoorSession.ConfigLoaded) {
    HostConfigRecord& c = DoorSession.HostConfig;
    const uint8_t theme[4] = {7, 9, 15, 1};
    for (int n = 1; n <= 4; ++n) c.SetThemeColor(n, ColorString(theme[n - 1]));
    c.SetSysopChatColor(ColorString(14));
    c.SetCallerChatColor(ColorString(11));
  }
}
