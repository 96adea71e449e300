// Keys from the caller or the sysop (DoorReadKey, WaitForKey) and the line editor
// (DoorLineInput).
#pragma once

#include "kit/console/key_input.h"
#include "kit/console/line_editor.h"
