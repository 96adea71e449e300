// The sysop's hot keys, offered every key typed on the local keyboard.
#pragma once

#include <cstdint>

#include "kit/console/key_input.h"

// True when the key was a hot key and has been carried out. Only extended keys are
// hot keys: a typed character is never one, whatever its code.
bool HandleSysopKey(KeyCode key, bool extended);
// Whether HandleSysopKey would carry the key out (with the shift keys as they are).
bool IsSysopKey(KeyCode key, bool extended);
bool ShiftHeld();
void SysopBeep();
void ToggleScreenLines();
bool HasEgaVga();
// The line-noise generator: the same sequence on every run, never seeded from the clock.
uint16_t GarbageRandom(uint16_t range);

void InitHotKeys();
