// Colour in door texts: pipe codes ("|" and two decimal digits) and @X codes ("@X",
// background and foreground in hexadecimal), the single ANSI colour sequences, and
// the colour setters door programs call. Without ANSI the codes are removed and
// nothing takes their place.
#pragma once

#include <cstdint>

#include "base/text.h"

// The ANSI colour digit of each PC colour 0..7.
extern const char AnsiDigit[9];

// "\e[" + "5;" (blinking) or "0;" + "1;" (bright) + "3" + digit; no final "m".
Text AnsiForeground(uint8_t colour);
// "\e[4" + digit; no final "m".
Text AnsiBackground(uint8_t colour);

void ExpandPipeCodes(Text& text);
void ExpandColorCodes(Text& text);

// Colour 0..15 steady, 128..143 blinking; background 0..7. Nothing without ANSI.
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void SetColors(uint8_t foreground, uint8_t background);
