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
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/termination.h"
#include "platform/dos/environment.h"
#include "platform/pc/machine.h"

namespace {

EventTimer inactivity;
// Whether the inactivity timer runs: the waits with a deadline count from the last
// key, so they need one started.
bool inactivity_started = false;
// Whether UpdateScreenSize has set the size once: the first is no resize.
bool screen_known = false;

KeyCode DecodeKey(KeyCode k);

// Shows a warning on the line above the cursor and puts the cursor back.
void WarnAbove(const Text& message) {
  DoorWrite("\x1b[1A");
  DoorWrite("\x07\x07");
  // Moving left by the message's size brings the cursor back only if each byte takes one column
  // and the line does not wrap: 53 characters written from column 10 end before column 63, and 53
  // to the left is 10 again.
  DoorWrite(message + "\x1b[1B" + "\x1b[" + std::to_string(message.size()) + "D");
}

// One poll of the ESC follow-up window: a short wait on the host, which ends as
// soon as anything arrives, so the 2000 polls span about 50 ms at most.
void EscapePollPause() {
  // The BIOS wait takes microseconds in CX:DX, here 25.
  pc::Registers r;
  r.set_ah(0x86);
  r.cx = 0;
  r.dx = 25;
  pc::TheMachine().cpu.Intr(0x15, r);
}

}  // namespace

void InitKeyInput() {
  inactivity = EventTimer{};
  inactivity_started = false;
  screen_known = false;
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
  // A zero byte announces an extended key, whose scan code is the next byte; both must be read
  // together or the scan code would pass for a typed character.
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
  // Setting the head to the tail empties the BIOS ring. With interrupts held off, no keystroke can
  // move the tail between the read and the write.
  pc::InterruptGuard guard(m.cpu);
  m.memory.SetBdaWord(pc::bda::kKeyHead, m.memory.BdaWord(pc::bda::kKeyTail));
}

void WatchTimeLimit() {
  DoorSessionRecord& s = DoorSession;
  if (!s.TimeLimitOn) return;
  int16_t left = MinutesLeft();
  if (left == 2 && !s.TwoMinuteWarned) {
    s.TwoMinuteWarned = true;
    WarnAbove(DoorText(TextTimeWarning));
    RunDoorHook(DoorHooks.TimeWarning);
  } else if (left <= 0) {
    // Below zero too: a minute that passed outside a key wait, a sysop taking more
    // minutes than are left, or a host's negative allowance would never end the call.
    SetColors(7, 0);
    DoorNewLine();
    DoorWrite(DoorText(TextTimeExpired));
    HangUpAndExit();
  }
}

namespace {

void RestartInactivity() {
  StartTimerSeconds(inactivity, DoorSession.InactivityTimeout);
  DoorSession.InactivityWarned = false;
  inactivity_started = true;
}

// The inactivity warning and timeout and the time limit, on every pass of a wait.
void WatchCall() {
  DoorSessionRecord& s = DoorSession;
  UpdateScreenSize();
  if (!inactivity_started) RestartInactivity();
  if (ElapsedSeconds(inactivity) >= s.InactivityWarning && !s.InactivityWarned) {
    s.InactivityWarned = true;
    WarnAbove(DoorText(TextInactivityWarning, "SECONDS",
                       std::to_string(s.InactivityTimeout - s.InactivityWarning)));
    RunDoorHook(DoorHooks.InactivityWarning);
  }
  WatchTimeLimit();
  if (ElapsedSeconds(inactivity) >= s.InactivityTimeout) {
    DisplayFile(s.HostConfig.DisplayDir() + "TIMEOUT", false);
    DoorNewLine();
    s.PipeCodesOn = true;
    // A text without {TIME} or {DATE} has them after it, as the kit's own does.
    const Text& ended = DoorText(TextInactivityEnded);
    const Text time = TimeText('E'), date = DateText('L');
    if (ended.str().find("{TIME}") == std::string::npos &&
        ended.str().find("{DATE}") == std::string::npos) {
      DoorWrite(ended + time);
      DoorWrite(" on " + date + ".");
    } else {
      DoorWrite(DoorText(TextInactivityEnded, {{"TIME", time.view()}, {"DATE", date.view()}}));
    }
    HangUpAndExit();
  }
}

// The guarded wait; with a deadline it gives 0 once the deadline has passed.
// A timed wait keeps the inactivity period running from the last key, so a door
// that asks again after each deadline still ends an idle call.
KeyCode GuardedWait(const EventTimer* deadline) {
  DoorSessionRecord& s = DoorSession;
  KeyCode key;
  if (deadline == nullptr) RestartInactivity();
  for (;;) {
    key = 0;
    s.KeyFromRemote = true;
    s.KeyExtended = false;
    CheckCarrier();
    if (pc::TheMachine().console.KeyPressed()) {
      key = ReadLocalKey();
      s.KeyFromRemote = false;
      if (!s.SysopKeysOff && HandleSysopKey(key, s.KeyExtended)) {
        RestartInactivity();
        continue;
      }
    } else if (!s.LocalMode && PortDriverTable.CharAvailable(s.Port)) {
      key = ReadRemoteKey();
      s.KeyExtended = false;
    }
    GiveUpTimeSlice();
    WatchCall();
    if (key != 0) {
      RestartInactivity();
      return key;
    }
    if (deadline != nullptr && TimerExpired(*deadline)) return 0;
  }
}

}  // namespace

void UpdateScreenSize() {
  DoorSessionRecord& s = DoorSession;
  uint16_t rows = 0, columns = 80;
  bool reported = false;
  pc::Machine& m = pc::TheMachine();
  if (s.LocalMode || s.Port == nullptr) {
    rows = static_cast<uint16_t>(m.memory.Bda(pc::bda::kScreenRowsMinus1) + 1);
    columns = m.memory.BdaWord(pc::bda::kScreenColumns);
  } else {
    pc::CallerScreen screen = m.CallerScreenOf(s.Port->PortNumber);
    reported = screen.reports > 0;
    rows = screen.rows ? screen.rows : s.DropFile.ScreenLength();
    if (screen.columns) columns = screen.columns;
  }
  if (rows == 0) rows = 24;  // a drop file's 0 asks for no More prompt, and says no size
  if (rows == s.ScreenRows && columns == s.ScreenColumns && reported == s.ScreenReported) return;
  bool resized = screen_known && (rows != s.ScreenRows || columns != s.ScreenColumns);
  s.ScreenRows = rows;
  s.ScreenColumns = columns;
  s.ScreenReported = reported;
  screen_known = true;
  if (resized) RunDoorHook(DoorHooks.ScreenResized);
}

KeyCode WaitForKey() {
  return GuardedWait(nullptr);
}

KeyCode DoorReadKeyUntil(const EventTimer& deadline) {
  KeyCode k = GuardedWait(&deadline);
  if (k == 0) return 0;
  return DecodeKey(k);
}

void StartDeadline(EventTimer& deadline, uint32_t milliseconds) {
  int64_t ticks = (static_cast<int64_t>(milliseconds) * 182 + 9999) / 10000;
  StartTimer(deadline, static_cast<int32_t>(std::min<int64_t>(ticks, TicksPerDay)));
}

KeyCode DoorReadKeyTimed(uint32_t milliseconds) {
  EventTimer deadline;
  StartDeadline(deadline, milliseconds);
  return DoorReadKeyUntil(deadline);
}

void DoorService() {
  CheckCarrier();
  pc::Machine& m = pc::TheMachine();
  m.console.CheckBreak();
  if (!DoorSession.SysopKeysOff) {
    pc::Registers r;
    r.set_ah(0x01);
    m.cpu.Intr(0x16, r);
    // Only the sysop's keys are taken: the door reads every other key itself later.
    if (!r.zero && r.al() == 0 && IsSysopKey(MapScanCode(r.ah()), true)) {
      KeyCode key = ReadLocalKey();
      if (HandleSysopKey(key, true)) RestartInactivity();
    }
  }
  // A wait of no time: the machine's devices, the line and the consoles are served,
  // and the door goes on with its work at once.
  pc::Registers r;
  r.set_ah(0x86);
  m.cpu.Intr(0x15, r);
  WatchCall();
}

namespace {

// The caller's cursor sequences, after the first byte of a key.
KeyCode DecodeKey(KeyCode k) {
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

}  // namespace

KeyCode DoorReadKey() {
  return DecodeKey(WaitForKey());
}
