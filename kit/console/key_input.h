// Every key the door reads: from the caller's port or the sysop's keyboard, with
// the carrier, inactivity and time-limit watch around the wait.
#pragma once

#include <cstdint>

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
KeyCode WaitForKey();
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
