#include "kit/console/key_input.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "comm/port_ops.h"
#include "comm/timers.h"
#include "kit/console/file_display.h"
#include "kit/console/hot_keys.h"
#include "kit/output/color_codes.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/termination.h"
#include "platform/dos/environment.h"
#include "platform/pc/machine.h"

namespace {

EventTimer inactivity;

// Shows a warning on the line above the cursor and puts the cursor back.
void WarnAbove(const Text& message) {
  DoorWrite("\x1b[1A");
  DoorWrite("\x07\x07");
  DoorWrite(message + "\x1b[1B" + "\x1b[" + std::to_string(message.size()) + "D");
}

// One poll of the ESC follow-up window: a short wait on the host, which ends as
// soon as anything arrives, so the 2000 polls span about 50 ms at most.
void EscapePollPause() {
  pc::Registers r;
  r.set_ah(0x86);
  r.cx = 0;
  r.dx = 25;
  pc::TheMachine().cpu.Intr(0x15, r);
}

}  // namespace

void InitKeyInput() {
  inactivity = EventTimer{};
  // The sysop's limit (seconds, 1..65535; the host refused any other value). The
  // warning comes a minute before it, or a third of it before a shorter one.
  std::string limit = dos::GetEnv("TAMRIX_INACTIVITY");
  if (!limit.empty() && limit.size() <= 5 && std::all_of(limit.begin(), limit.end(), ::isdigit)) {
    unsigned long seconds = std::stoul(limit);
    if (seconds >= 1 && seconds <= 65535) {
      DoorSession.InactivityTimeout = static_cast<uint16_t>(seconds);
      DoorSession.InactivityWarning = static_cast<uint16_t>(seconds - std::min(60ul, seconds / 3));
    }
  }
}

KeyCode MapScanCode(uint8_t s) {
  if (s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
      (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
      s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F))
    return static_cast<KeyCode>(s + 128);
  if (s >= 0x80 && s <= 0x8C) return static_cast<KeyCode>(s + 6);
  return s;
}

KeyCode ReadLocalKey() {
  pc::Console& con = pc::TheMachine().console;
  uint8_t ch = con.ReadKey();
  DoorSession.KeyExtended = ch == 0;
  if (ch != 0) return ch;
  return MapScanCode(con.ReadKey());
}

uint8_t ReadRemoteKey() {
  while (!PortDriverTable.CharAvailable(DoorSession.Port)) GiveUpTimeSlice();
  uint8_t ch = 0;
  PortDriverTable.ReadChar(DoorSession.Port, ch);
  if (CommStatus != CommOk) FlushInput(DoorSession.Port);
  return ch;
}

bool DoorKeyPressed() {
  if (pc::TheMachine().console.KeyPressed()) return true;
  return !DoorSession.LocalMode && PortDriverTable.CharAvailable(DoorSession.Port);
}

void EmptyKeyboardBuffer() {
  pc::Machine& m = pc::TheMachine();
  pc::InterruptGuard guard(m.cpu);
  m.memory.SetBdaWord(pc::bda::kKeyHead, m.memory.BdaWord(pc::bda::kKeyTail));
}

void WatchTimeLimit() {
  DoorSessionRecord& s = DoorSession;
  if (!s.TimeLimitOn) return;
  int16_t left = MinutesLeft();
  if (left == 2 && !s.TwoMinuteWarned) {
    s.TwoMinuteWarned = true;
    WarnAbove("Warning: Less then 2 minutes remaining for this call.");
  } else if (left <= 0) {
    // Below zero too: a minute that passed outside a key wait, a sysop taking more
    // minutes than are left, or a host's negative allowance would never end the call.
    SetColors(7, 0);
    DoorNewLine();
    DoorWrite("Your time limit has expired, please call back tomorrow.");
    HangUpAndExit();
  }
}

KeyCode WaitForKey() {
  DoorSessionRecord& s = DoorSession;
  KeyCode key;
restart:
  key = 0;
  s.KeyFromRemote = true;
  s.KeyExtended = false;
  StartTimerSeconds(inactivity, s.InactivityTimeout);
  s.InactivityWarned = false;
  for (;;) {
    CheckCarrier();
    if (pc::TheMachine().console.KeyPressed()) {
      key = ReadLocalKey();
      s.KeyFromRemote = false;
      if (!s.SysopKeysOff && HandleSysopKey(key, s.KeyExtended)) goto restart;
    } else if (!s.LocalMode && PortDriverTable.CharAvailable(s.Port)) {
      key = ReadRemoteKey();
      s.KeyExtended = false;
    }
    GiveUpTimeSlice();

    if (ElapsedSeconds(inactivity) >= s.InactivityWarning && !s.InactivityWarned) {
      s.InactivityWarned = true;
      WarnAbove("Warning: Inactivity timeout in " +
                std::to_string(s.InactivityTimeout - s.InactivityWarning) + " sec.");
    }
    WatchTimeLimit();
    if (ElapsedSeconds(inactivity) >= s.InactivityTimeout) {
      DisplayFile(s.HostConfig.DisplayDir() + "TIMEOUT", false);
      DoorNewLine();
      s.PipeCodesOn = true;
      DoorWrite("|07TAMRIX: Inactivity occured at " + TimeText('E'));
      DoorWrite(" on " + DateText('L') + ".");
      HangUpAndExit();
    }
    if (key != 0) return key;
  }
}

KeyCode DoorReadKey() {
  KeyCode k = WaitForKey();
  if (!DoorSession.KeyFromRemote) {
    EmptyKeyboardBuffer();
    return k;
  }
  if (k == 27) {
    int counter = 2000;
    for (;;) {
      if (--counter == 0 || DoorKeyPressed()) break;
      EscapePollPause();
    }
    if (DoorKeyPressed()) {
      k = WaitForKey();
      if (k == '[') {
        k = WaitForKey();
        KeyCode cursor = 0;
        switch (std::toupper(k)) {
          case 'A':
            cursor = keys::kUp;
            break;
          case 'B':
            cursor = keys::kDown;
            break;
          case 'C':
            cursor = keys::kRight;
            break;
          case 'D':
            cursor = keys::kLeft;
            break;
          case 'H':
            cursor = keys::kHome;
            break;
          case 'K':
            cursor = keys::kEnd;
            break;
          default:
            break;
        }
        if (cursor != 0) {
          DoorSession.KeyExtended = true;
          return cursor;
        }
      }
    }
  }
  EmptyKeyboardBuffer();
  return k;
}
