// ANSI colour sequences for PC colours.
#pragma once

#include <cstdint>

#include "base/text.h"

// The ANSI colour digit of each PC colour 0..7.
extern const char AnsiDigit[9];

// "\e[" + "5;" (blinking) or "0;" + "1;" (bright) + "3" + digit; no final "m".
Text AnsiForeground(uint8_t colour);
// "\e[4" + digit; no final "m".
Text AnsiBackground(uint8_t colour);
