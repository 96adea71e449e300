/*
 * Carries out the keys a sysop presses on the local keyboard during a call: status bar pages, the
 * caller's security level and time, chat, and several ways to end the session. IsSysopKey decides
 * whether a key counts; HandleSysopKey then tries the door's registered keys, the function keys
 * and a switch over the rest, in that order. Changes to the level, time and marks go into
 * DoorSession, and the bar is touched only if the page showing them is on view. InitHotKeys
 * empties the list of registered keys, so a door adds its own after that call.
 */
#include "kit/console/hot_keys.h"

#include <string>
#include <vector>

#include "comm/timers.h"
#include "kit/console/chat.h"
#include "kit/console/file_display.h"
#include "kit/console/shell.h"
#include "kit/console/status_bar.h"
#include "kit/output/ansi_emulator.h"
#include "kit/output/color_codes.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/termination.h"
#include "platform/dos/program.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"

namespace {

uint32_t garbage_seed = 0;
std::vector<DoorKey> door_keys;

// The kit's keys and the ones its pages name (Alt-Z), whatever the shift state.
bool KitKey(KeyCode key) {
  if (key >= keys::kF1 && key <= keys::kF10) return true;
  // Takes in every code from Home to Del, also those IsSysopKey does not list, so a door cannot
  // claim them either.
  if (key >= keys::kHome && key <= keys::kDel) return true;
  switch (key) {
    case keys::kAltC:
    case keys::kAltQ:
    case keys::kAltH:
    case keys::kAltG:
    case keys::kAltT:
    case keys::kAltS:
    case keys::kAltJ:
    case keys::kAltL:
    case keys::kAltZ:
      return true;
    default:
      return false;
  }
}

// The pointer leads into door_keys, so it holds only until AddSysopKey next adds or removes a key.
const DoorKey* FindDoorKey(KeyCode key) {
  for (const DoorKey& k : door_keys)
    if (k.key == key) return &k;
  return nullptr;
}

// False while the bar is hidden, whatever StatusPage still holds; without this test the updates
// would write bar text over the door's screen.
bool PageShown(uint8_t page) {
  return DoorSession.StatusBarShown && DoorSession.StatusPage == page;
}

// A new value on page 2 in the columns the page gave the old one; a value wider
// than that moves the rest of the line, so the page is drawn again.
void PageTwoUpdate(uint8_t line, int32_t value, uint8_t width) {
  if (!PageShown(BarPageCounters)) return;
  Text shown = NumberText(value, width);
  if (shown.size() > width) {
    ShowStatusPage(BarPageCounters);
    return;
  }
  PutBarText(DoorSession.StatusHighlightColor, DoorSession.StatusBackColor, 7, line, shown);
}

void SecurityUpdate() {
  PageTwoUpdate(1, DoorSession.DropFile.SecurityLevel(), BarLevelWidth);
}

void TimeUpdate() {
  PageTwoUpdate(2, BarMinutesLeft(), BarMinutesWidth);
}

// The sum is made in int and clamped to 0..999 before it is narrowed: 998 plus 5 gives 999, 3
// minus 5 gives 0.
void ChangeTime(int delta) {
  int t = DoorSession.TimeLimit + delta;
  if (t > 999) t = 999;
  if (t < 0) t = 0;
  DoorSession.TimeLimit = static_cast<int16_t>(t);
  TimeUpdate();
  SysopBeep();
}

void Sound(uint32_t hz) {
  pc::TheMachine().speaker.Sound(hz);
}
void NoSound() {
  pc::TheMachine().speaker.NoSound();
}

void ToggleVip() {
  DropFileRecord& d = DoorSession.DropFile;
  d.SetVip(d.Vip() ? 0 : 1);
  if (PageShown(BarPageCaller)) {
    if (d.Vip())
      PutBarText(0x8A, DoorSession.StatusBackColor, 78, 1, "\x04");
    else
      PutBarText(DoorSession.StatusTextColor, DoorSession.StatusBackColor, 78, 1, " ");
  }
  SysopBeep();
}

void ToggleKillUser() {
  DropFileRecord& d = DoorSession.DropFile;
  // Up the scale when the mark is cleared, down when it is set.
  if (d.KillUser()) {
    d.SetKillUser(0);
    // One step a millisecond over 2001 frequencies, so the sweep holds the door up for about two
    // seconds and the mark on the bar changes only after it.
    for (uint32_t f = 2000; f <= 4000; ++f) {
      Sound(f);
      DelayMilliseconds(1);
    }
  } else {
    d.SetKillUser(1);
    for (uint32_t f = 4000; f >= 2000; --f) {
      Sound(f);
      DelayMilliseconds(1);
    }
  }
  NoSound();
  if (PageShown(BarPageCounters)) {
    if (d.KillUser())
      PutBarText(0x8C, DoorSession.StatusBackColor, 62, 2, "\x04");
    else
      PutBarText(DoorSession.StatusTextColor, DoorSession.StatusBackColor, 62, 2, " ");
  }
}

// Counts down in five steps of 200 ms, about a second, then leaves through dos::Halt with exit
// code 1 and not through HangUpAndExit.
[[noreturn]] void ThrowOut() {
  SetColors(15, 0);
  ClearScreen();
  DoorWriteLn("\x07");
  DoorWriteLn(DoorText(TextThrownOut));
  DoorWriteLn(DoorText(TextThrownStandby) + DoorSession.HostConfig.BoardName());
  for (int n = 5; n >= 1; --n) {
    DoorWrite(NumberText(n, 1) + " ");
    DelayMilliseconds(200);
  }
  DoorWrite(DoorText(TextThrownGone));
  dos::Halt(1);
}

// Sends 8 to 22 characters with codes 33 to 254, so neither spaces nor control characters below 32
// are among them.
void SendGarbage() {
  int n = GarbageRandom(15) + 8;
  for (int i = 0; i < n; ++i) DoorWrite(Text::Of(static_cast<char>(GarbageRandom(222) + 33)));
}

[[noreturn]] void LockOut() {
  // The level must be set before the hang-up, since nothing after HangUpAndExit runs.
  DoorSession.DropFile.SetSecurityLevel(0);
  DisplayFile(DoorSession.HostConfig.DisplayDir() + "LOCKOUT", false);
  HangUpAndExit();
}

}  // namespace

void InitHotKeys() {
  garbage_seed = 0;
  door_keys.clear();
}

// A key already taken is not overwritten: to change its action, remove it with a null action and
// add it again. A null action for a key that was never added gives false.
bool AddSysopKey(KeyCode key, const Text& help, DoorKeyAction action) {
  for (auto k = door_keys.begin(); k != door_keys.end(); ++k) {
    if (k->key != key) continue;
    if (action != nullptr) return false;
    door_keys.erase(k);
    return true;
  }
  // Scan codes below 0x0F and the few mapped to themselves are control characters'.
  if (action == nullptr || key < 0x86 || KitKey(key) ||
      static_cast<int>(door_keys.size()) >= kMaxDoorKeys)
    return false;
  door_keys.push_back({key, help, action});
  return true;
}

int DoorKeyCount() {
  return static_cast<int>(door_keys.size());
}

const DoorKey& DoorKeyAt(int index) {
  // A bad index throws std::out_of_range, a negative one too, because the cast makes it a huge
  // size_t.
  return door_keys.at(static_cast<size_t>(index));
}

Text SysopKeyName(KeyCode key) {
  static const char kTop[] = "QWERTYUIOP", kMiddle[] = "ASDFGHJKL", kBottom[] = "ZXCVBNM";
  // Undoes MapScanCode, which adds 128 to some scan codes and 6 to those from 0x80: 0x90 goes back
  // to 0x10 and is named Alt-Q, 0x8B goes back to 0x85 and is named F11. A code outside the ranges
  // below gets its hex form, such as "Key BBh".
  int scan = key >= 0x8F ? key - 128 : key - 6;
  auto f = [](const char* shift, int n) { return Text(shift) + "F" + std::to_string(n); };
  if (scan >= 0x10 && scan <= 0x19) return Text("Alt-") + kTop[scan - 0x10];
  if (scan >= 0x1E && scan <= 0x26) return Text("Alt-") + kMiddle[scan - 0x1E];
  if (scan >= 0x2C && scan <= 0x32) return Text("Alt-") + kBottom[scan - 0x2C];
  if (scan >= 0x54 && scan <= 0x5D) return f("Shift-", scan - 0x53);
  if (scan >= 0x5E && scan <= 0x67) return f("Ctrl-", scan - 0x5D);
  if (scan >= 0x68 && scan <= 0x71) return f("Alt-", scan - 0x67);
  if (scan >= 0x78 && scan <= 0x80) return Text("Alt-") + static_cast<char>('1' + scan - 0x78);
  if (scan == 0x81) return "Alt-0";
  if (scan == 0x85 || scan == 0x86) return f("", scan - 0x85 + 11);
  if (scan == 0x0F) return "Shift-Tab";
  static const char kHex[] = "0123456789ABCDEF";
  return Text("Key ") + kHex[key >> 4] + kHex[key & 15] + "h";
}

// A linear congruential step modulo 2^32; the seed times the range, shifted down 32 bits, then
// gives 0 to range - 1, or 0 for a range of 0. The product needs 64 bits to keep its upper half.
// From seed 0 the first call makes the seed 1 and returns 0.
uint16_t GarbageRandom(uint16_t range) {
  garbage_seed = garbage_seed * 134775813u + 1u;
  return static_cast<uint16_t>((static_cast<uint64_t>(garbage_seed) * range) >> 32);
}

bool ShiftHeld() {
  uint8_t flags = pc::TheMachine().memory.Bda(pc::bda::kShiftFlags);
  return (flags & (pc::shift::kLeftShift | pc::shift::kRightShift)) != 0;
}

void SysopBeep() {
  Sound(200);
  DelayMilliseconds(5);
  NoSound();
}

bool HasEgaVga() {
  pc::Registers r;
  r.set_ah(0x12);
  r.set_bl(0x10);
  // The video BIOS returns its EGA information in CX; a BIOS without this function leaves CX
  // alone, so an unchanged 0xFFFF means no EGA or VGA.
  r.cx = 0xFFFF;
  pc::TheMachine().cpu.Intr(0x10, r);
  return r.cx != 0xFFFF;
}

void ToggleScreenLines() {
  pc::Console& con = pc::TheMachine().console;
  // Kept over the mode change and put back after it, so the door goes on in its own colours.
  uint8_t attr = con.text_attr;
  if (HasEgaVga() && !DoorSession.TallScreen) {
    con.TextMode(3);
    con.TallMode();
    DoorSession.TallScreen = true;
  } else {
    con.TextMode(DoorSession.Monochrome ? 7 : 3);
    DoorSession.TallScreen = false;
  }
  con.text_attr = attr;
  int rows = pc::TheMachine().video.rows();
  EmuScreenHeight = static_cast<uint8_t>(rows);
  if (DoorSession.StatusBarShown) {
    // The bar has rows 1 and 2, so the door's window starts at row 3; the page is drawn again for
    // the newly set mode.
    con.Window(1, 3, 80, rows);
    ShowStatusPage(DoorSession.StatusPage);
  } else {
    con.Window(1, 1, 80, rows);
  }
}

// Cursor and editing keys count only with Shift held, which leaves the plain ones to the door.
// Alt-Z gives false here although KitKey reserves it.
bool IsSysopKey(KeyCode key, bool extended) {
  if (!extended) return false;
  if (key >= keys::kF1 && key <= keys::kF10) return true;
  switch (key) {
    case keys::kIns:
    case keys::kDel:
    case keys::kHome:
    case keys::kEnd:
    case keys::kPgUp:
    case keys::kPgDn:
    case keys::kUp:
    case keys::kDown:
    case keys::kRight:
    case keys::kLeft:
      return ShiftHeld();
    case keys::kAltC:
    case keys::kAltQ:
    case keys::kAltH:
    case keys::kAltG:
    case keys::kAltT:
    case keys::kAltS:
    case keys::kAltJ:
    case keys::kAltL:
      return true;
    default:
      return FindDoorKey(key) != nullptr;
  }
}

bool HandleSysopKey(KeyCode key, bool extended) {
  if (!IsSysopKey(key, extended)) return false;
  DropFileRecord& d = DoorSession.DropFile;
  // AddSysopKey refuses the kit's own codes, so looking here first cannot hide one of them.
  if (const DoorKey* own = FindDoorKey(key)) {
    own->action();
    return true;
  }
  if (key >= keys::kF1 && key <= keys::kF10) {
    // F1 gives BarPageCaller and each later function key the next page number.
    uint8_t page = static_cast<uint8_t>(key - keys::kF1 + BarPageCaller);
    // F5 again on the Alt-key page turns to the door's own keys.
    if (page == BarPageAltKeys && DoorKeyCount() > 0 && PageShown(BarPageAltKeys))
      page = BarPageDoorKeys;
    ShowStatusPage(page);
    return true;
  }
  // Read afresh after IsSysopKey: if Shift was let go in between, the cases below return false and
  // the key goes to the door.
  bool shift = ShiftHeld();
  switch (key) {
    case keys::kIns:
      if (!shift) return false;
      ToggleVip();
      return true;
    case keys::kDel:
      if (!shift) return false;
      ToggleKillUser();
      return true;
    case keys::kHome:
      if (!shift) return false;
      DoorWrite("\x07");
      return true;
    case keys::kEnd:
      if (!shift) return false;
      ToggleScreenLines();
      return true;
    case keys::kPgUp: {
      if (!shift) return false;
      uint32_t level = d.SecurityLevel() + 5u;
      d.SetSecurityLevel(static_cast<uint16_t>(level > 255 ? 255 : level));
      SecurityUpdate();
      SysopBeep();
      return true;
    }
    case keys::kPgDn: {
      if (!shift) return false;
      // Below 5 the subtraction wraps: 3 minus 5 becomes 65534 in uint16_t, which is above 255 and
      // so is stored as 0.
      auto level = static_cast<uint16_t>(d.SecurityLevel() - 5u);
      d.SetSecurityLevel(level > 255 ? 0 : level);
      SecurityUpdate();
      SysopBeep();
      return true;
    }
    case keys::kUp:
      if (!shift) return false;
      ChangeTime(1);
      return true;
    case keys::kDown:
      if (!shift) return false;
      ChangeTime(-1);
      return true;
    case keys::kRight:
      if (!shift) return false;
      ChangeTime(5);
      return true;
    case keys::kLeft:
      if (!shift) return false;
      ChangeTime(-5);
      return true;
    case keys::kAltC:
      SysopChat();
      return true;
    case keys::kAltQ:
      // ThrowOut and LockOut never return, so their cases need no break.
      ThrowOut();
    case keys::kAltH:
      HangUpAndExit();
    case keys::kAltG:
      SendGarbage();
      return true;
    case keys::kAltT:
      TypeFilePrompt();
      return true;
    case keys::kAltS:
      ClearScreen();
      return true;
    case keys::kAltJ:
      ShellToDos();
      return true;
    case keys::kAltL:
      LockOut();
    default:
      return false;
  }
}
