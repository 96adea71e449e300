#include "kit/console/chat.h"

#include "kit/console/file_display.h"
#include "kit/console/key_input.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/pc/machine.h"

void SysopChat() {
  const HostConfigRecord& c = DoorSession.HostConfig;
  pc::DoorStatus& status = pc::TheMachine().status;
  const std::string doing = status.activity();
  status.SetActivity("chat");
  status.Chatted();
  DisplayFile(c.DisplayDir() + "CHATSTART", false);
  KeyCode k;
  do {
    k = DoorReadKey();
    if (k == 8)
      DoorWrite("\x1b[1D ");
    else if (k == 13)
      DoorNewLine();
    Text colour = DoorSession.KeyFromRemote ? c.CallerChatColor() : c.SysopChatColor();
    DoorWrite(colour + static_cast<char>(k));
  } while (k != 27);
  DisplayFile(c.DisplayDir() + "CHATEND", false);
  status.SetActivity(doing);
}
