// One line of input in a fixed-width field, drawn on both screens.
#pragma once

#include <cstdint>

#include "base/text.h"

void DoorLineInput(Text& text, uint8_t width, bool clear, bool upper, char fill);
