// Numbers, aligned fields, the time and the date as texts.
#pragma once

#include <cstdint>

#include "base/text.h"

extern const char* const DayNames[7];     // 0 = Sunday
extern const char* const MonthNames[13];  // 1..12

Text NumberText(int32_t value, uint8_t width);
Text TwoDigits(uint32_t value);
Text PadText(const Text& text, uint8_t width, char fill);
Text CenterText(const Text& text, uint8_t width, char fill);
Text LeftText(const Text& text, uint8_t n);
Text UpperText(const Text& text);
// "U": 12-hour with a.m./p.m.; any other letter: 24-hour.
Text TimeText(char form);
// "L" long, "M" day and ISO date, "U" month/day/year, any other: yy-mm-dd.
Text DateText(char form);
