// A hot-key menu and its prompt: one key of a given set, taken without Enter.
#pragma once

#include <cstdint>

#include "base/text.h"

// Waits for one of `choices`, letters without regard to case, and echoes it with a
// line end; other keys are ignored. Enter gives `enter_default` when that is one of
// the choices (0: Enter is ignored). With `milliseconds` not 0, the wait ends then
// with `enter_default` (echoed) or, without one, 0 and nothing echoed. The result is
// the character as `choices` spells it.
char DoorGetChoice(const Text& choices, char enter_default = 0, uint32_t milliseconds = 0);

// The menu written as DoorWrite writes it (pipe, macro and colour codes), then
// DoorGetChoice.
char DoorMenu(const Text& menu, const Text& choices, char enter_default = 0,
              uint32_t milliseconds = 0);
