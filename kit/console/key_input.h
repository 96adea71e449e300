// Every key the door reads: from the caller's port or the sysop's keyboard, with
// the carrier, inactivity and time-limit watch around the wait.
#pragma once

#include <cstdint>

#include "comm/timers.h"

using KeyCode = uint8_t;

namespace keys {
constexpr KeyCode kF1 = 0xBB, kF10 = 0xC4;
constexpr KeyCode kAltQ = 0x90, kAltT = 0x94, kAltS = 0x9F, kAltG = 0xA2, kAltH = 0xA3;
constexpr KeyCode kAltJ = 0xA4, kAltL = 0xA6, kAltZ = 0xAC, kAltC = 0xAE;
constexpr KeyCode kHome = 0xC7, kUp = 0xC8, kPgUp = 0xC9, kLeft = 0xCB, kRight = 0xCD;
constexpr KeyCode kEnd = 0xCF, kDown = 0xD0, kPgDn = 0xD1, kIns = 0xD2, kDel = 0xD3;
constexpr KeyCode kShiftTab = 0x8F;
}  // namespace keys

KeyCode DoorReadKey();
// DoorReadKey with a deadline: 0 (never a key) when none came within the time.
// The wait guards the call as DoorReadKey's does; its inactivity period runs from
// the caller's last key, so a prompt asked again at every deadline still ends an
// idle call.
KeyCode DoorReadKeyTimed(uint32_t milliseconds);
// A deadline `milliseconds` from now, rounded up to whole clock ticks (so a short one
// still waits), at most a day.
void StartDeadline(EventTimer& deadline, uint32_t milliseconds);
// DoorReadKeyTimed to a deadline of the door's, for one deadline over many reads.
KeyCode DoorReadKeyUntil(const EventTimer& deadline);
// For a door at long work, called often (each call is a poll, never a sleep): the
// carrier, the sysop's hot keys (other keys stay for the door's next read), the
// attached consoles, the time limit and the inactivity watch, as in a key wait.
void DoorService();
KeyCode WaitForKey();
// Brings DoorSession's ScreenRows and ScreenColumns to the caller's screen as last
// reported; a change runs the door's ScreenResized hook. Every key wait calls it.
void UpdateScreenSize();
KeyCode ReadLocalKey();
uint8_t ReadRemoteKey();
bool DoorKeyPressed();
// The caller's time limit: the two-minute warning once, the end at zero minutes.
void WatchTimeLimit();
// Local type-ahead is dropped: the BIOS buffer's head is set to its tail.
void EmptyKeyboardBuffer();
// The KeyCode of a local extended key's scan code.
KeyCode MapScanCode(uint8_t scan);

void InitKeyInput();
