#include "kit/console/chat.h"

#include "kit/console/file_display.h"
#include "kit/console/key_input.h"
#include "kit/output/writer.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "platform/pc/machine.h"

namespace {
bool chatting = false;
}

void SysopChat() {
  // Alt-C while chatting: the sysop is already here.
  if (chatting) return;
  chatting = true;
  struct Done {
    ~Done() { chatting = false; }  // also when the door ends inside the chat
  } done;
  const HostConfigRecord& c = DoorSession.HostConfig;
  pc::DoorStatus& status = pc::TheMachine().status;
  const std::string doing = status.activity();
  status.SetActivity("chat");
  status.Chatted();
  RunDoorHook(DoorHooks.BeforeChat);
  DisplayFile(c.DisplayDir() + "CHATSTART", false);
  KeyCode k;
  do {
    k = DoorReadKey();
    if (k == 8)
      DoorWrite("\x1b[1D ");
    else if (k == 13)
      DoorNewLine();
    Text colour = DoorSession.KeyFromRemote ? c.CallerChatColor() : c.SysopChatColor();
    // The closing Esc goes to no screen: the caller's terminal would take their
    // next key into it (Esc c resets the terminal).
    if (k == 27)
      DoorWrite(colour);
    else
      DoorWrite(colour + static_cast<char>(k));
  } while (k != 27);
  DisplayFile(c.DisplayDir() + "CHATEND", false);
  status.SetActivity(doing);
  RunDoorHook(DoorHooks.AfterChat);
}
