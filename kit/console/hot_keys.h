// The sysop's hot keys, offered every key typed on the local keyboard.
#pragma once

#include "kit/console/key_input.h"

// True when the key was a hot key and has been carried out.
bool HandleSysopKey(KeyCode key);
bool ShiftHeld();
