// The sysop's two-line status bar at the top of the local screen; never sent to
// the caller. Carets in a bar line switch between the text and highlight colours.
#pragma once

#include <cstdint>

#include "base/text.h"

extern bool BarCaretState;
extern char CursorShape;
// The columns page 2, as last drawn, gives the security level and the minutes left:
// 3, or more for a wider number, which shifts the rest of its line.
extern uint8_t BarLevelWidth;
extern uint8_t BarMinutesWidth;

// The minutes left as page 2 shows them: 0 when no drop file was read.
int16_t BarMinutesLeft();

void ShowStatusPage(uint8_t page);
void DrawBar(const Text& line1, const Text& line2);
void RemoveBar();
void PutBarText(uint8_t foreground, uint8_t background, uint8_t column, uint8_t line,
                const Text& text);
void DrawBarLine(const Text& text);
void SaveLocalCursor();
void RestoreLocalCursor();
void PlaceScreenCursor(uint8_t column, uint8_t row);
void SetCursorShape(char letter);
void HideCursor();
void ShowCursor();

// Module initialisation: caret state clear, underline cursor remembered.
void InitStatusBar();
