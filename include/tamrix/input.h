// Keys from the caller or the sysop (DoorReadKey, WaitForKey, the deadline reads,
// DoorService for long work), the line editor (DoorLineInput), hot-key menus
// (DoorGetChoice, DoorMenu) and the door's own sysop keys (AddSysopKey).
#pragma once

#include "kit/console/choice_prompt.h"
#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/console/line_editor.h"
