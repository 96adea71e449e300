// The kit's own ANSI interpreter for the local screen: the ESC [ sequences of door
// texts and display files, drawn through the text console. Forgiving: a sequence it
// does not understand is shown as plain characters, without its ESC.
#pragma once

#include <cstdint>

#include "base/text.h"

// Where the parser stands within a sequence.
enum AnsiState : uint8_t {
  AnsiText = 0,
  AnsiAfterEsc = 1,
  AnsiAfterBracket = 2,    // after ESC [
  AnsiAfterSemicolon = 3,  // after a ";" between parameters
  AnsiInNumber = 4,
};

struct AnsiEmulatorRecord {
  static constexpr int kMaxHeld = 10;
  static constexpr int kMaxParams = 5;
  static constexpr int kMaxDigits = 5;

  AnsiState state = AnsiText;
  uint8_t held[kMaxHeld] = {};  // what followed the ESC, shown if the sequence is abandoned
  uint8_t heldCount = 0;
  char paramText[kMaxParams][kMaxDigits] = {};
  uint8_t paramLength[kMaxParams] = {};
  uint8_t paramCount = 1;
  int16_t param[kMaxParams] = {};
  bool missing[kMaxParams] = {};
  bool reverse = false, bold = false, blink = false;
  uint8_t savedColumn = 1, savedRow = 1;
};

extern AnsiEmulatorRecord AnsiEmulator;

// Settings a door may change.
extern bool ModeChangeLock;      // "h" and "l" (screen mode) are ignored
extern bool EraseDefaultZero;    // a missing parameter of "J" or "K" means 0, not 2
extern bool ReverseDropsBlink;   // reverse video clears the blink bit
extern bool HoldAtRightEdge;     // no wrap after the window's last column
extern uint8_t EmuScreenWidth;   // columns the clearing operations use
extern uint8_t EmuScreenHeight;  // last line cleared by ESC [ 0 J

void EmulateText(const Text& text);
void EmulateChar(uint8_t c);
void ResetParser();
void ExecuteSequence(uint8_t final);
// Blanks from (x1, y1) to (x2, y2), window-relative; the cursor stays where it was.
void ClearRegion(int x1, int y1, int x2, int y2);
// 400 Hz for 150 ms, then 300 Hz for 100 ms.
void EmuBeep();

// Module initialisation: parser, attribute modes, saved cursor and settings as at start.
void InitAnsiEmulator();
