// One line of input in a fixed-width field, drawn on both screens.
#pragma once

#include <cstdint>

#include "base/text.h"

void DoorLineInput(Text& text, uint8_t width, bool clear, bool upper, char fill);

// From a hook while DoorLineInput waits for a key (after the sysop's chat or shell):
// the open field drawn again from the cursor, which the door has put at the field's
// first column, with its text and fill, and the cursor back where the editor has it.
// False, and nothing drawn, when no field is open.
bool DoorRedrawLine();
