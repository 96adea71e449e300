// The sysop's two-line status bar at the top of the local screen; never sent to
// the caller. Carets in a bar line switch between the text and highlight colours.
#pragma once

#include <cstdint>

#include "base/text.h"

extern bool BarCaretState;
extern char CursorShape;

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
