// The sysop's hot keys, offered every key typed on the local keyboard.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "kit/console/key_input.h"

// True when the key was a hot key and has been carried out. Only extended keys are
// hot keys: a typed character is never one, whatever its code.
bool HandleSysopKey(KeyCode key, bool extended);
// Whether HandleSysopKey would carry the key out (with the shift keys as they are).
bool IsSysopKey(KeyCode key, bool extended);
bool ShiftHeld();

// The door's own sysop keys, offered like the kit's and listed on the status bar's
// page of the door's keys (F5 on the Alt-key page). At most kMaxDoorKeys.
constexpr int kMaxDoorKeys = 10;
using DoorKeyAction = void (*)();
struct DoorKey {
  KeyCode key;
  Text help;  // a few words; the page gives each key 15 columns
  DoorKeyAction action;
};
// False, and nothing added, for a key that is not extended, is one of the kit's
// own (F1..F10, the Alt keys, the cursor and editing keys), is taken already, or
// when there are kMaxDoorKeys; a null action removes the key instead.
bool AddSysopKey(KeyCode key, const Text& help, DoorKeyAction action);
int DoorKeyCount();
const DoorKey& DoorKeyAt(int index);
// "Alt-D", "Shift-F3", ...: the key as the page names it.
Text SysopKeyName(KeyCode key);
void SysopBeep();
void ToggleScreenLines();
bool HasEgaVga();
// The line-noise generator: the same sequence on every run, never seeded from the clock.
uint16_t GarbageRandom(uint16_t range);

void InitHotKeys();
