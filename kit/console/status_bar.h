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

// The pages F1..F9 select, and F10's removal of the bar.
enum BarPage : uint8_t {
  BarPageCaller = 1,
  BarPageCounters = 2,
  BarPageTransfers = 3,
  BarPageConnection = 4,
  BarPageAltKeys = 5,
  BarPageShiftArrows = 6,  // Shift with the arrows and page keys
  BarPageShiftEdit = 7,    // Shift with Ins, Home, Del and End
  BarPageFunctionKeys = 8,
  BarPageAbout = 9,
  BarPageRemove = 10,
  BarPageDoorKeys = 11,  // the door's own sysop keys: F5 on the Alt-key page
};

// The columns each of the door's keys takes on its page: a blank, the name in
// brackets and its help.
constexpr uint8_t kDoorKeyColumns = 15;

// A page from BarPageCaller to BarPageAbout, BarPageDoorKeys (when the door has
// keys of its own), or BarPageRemove; any other number does nothing.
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
