// Interim writer (replaced by the full one): the write path without the code passes
// and the ANSI emulation.
#pragma once

#include <cstdint>

#include "base/text.h"

void DoorWrite(const Text& text);
void DoorWriteLn(const Text& text);
void DoorNewLine();
void LocalWrite(Text& text);
void RemoteWriteChar(uint8_t ch);
void GiveUpTimeSlice();
void ClearScreen();
void SaveCursor();
void RestoreCursor();
void CursorTo(uint8_t column, uint8_t row);
void SetColors(uint8_t foreground, uint8_t background);
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
