#include "kit/session/termination.h"

#include <string>

#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/shared_text.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

dos::ExitProcedure SavedExitProc = nullptr;

void KitExitHandler() {
  dos::Program().exit_proc = SavedExitProc;
  SaveHostFiles();
  ShareMode = kPlatformShareMode;

  pc::Machine& m = pc::TheMachine();
  if (m.video.mode() != DoorSession.StartVideoMode || m.video.rows() != 25)
    m.console.TextMode(DoorSession.StartVideoMode);
  m.console.text_attr = DoorSession.StartTextAttr;
  m.Present();
}

void DoorAbort(uint8_t level, const Text& message) {
  dos::StdWriteLn();
  dos::StdWrite(message + '\x07');
  dos::StdWriteLn();
  dos::StdWriteLn("Error code: " + std::to_string(level));
  dos::Halt(level);
}
