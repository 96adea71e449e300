// The one way the door writes: codes expanded, the local screen drawn through the
// ANSI emulation, then the same bytes to the caller's port.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

// Pipe codes, macros and @X codes expanded, in that order; then both screens.
void DoorWrite(Text text);
// The same with CR LF after the expansions.
void DoorWriteLn(Text text);
void DoorNewLine();
// Text of any length, every byte written: in pieces of a Text each, cut between
// codes. (DoorWrite's Text holds 255 characters, and a longer string is cut to it.)
void DoorWriteAll(std::string_view text);
void DoorWriteAllLn(std::string_view text);
void DoorWriteAllAsIs(std::string_view text);
// DoorWrite with the three code passes off: text that is shown as it is (typed
// keys, display files), so a "|07" or "@CLS@" in it acts on neither screen.
void DoorWriteAsIs(const Text& text);
// The local half: bells removed in quiet mode (from the text itself), then emulated.
void LocalWrite(Text& text);
// Waits, giving up the time slice, until the port takes the character.
void RemoteWriteChar(uint8_t c);
// The multitasker pause calls: INT 15h AX=1000h, then INT 2Fh AX=1680h.
void GiveUpTimeSlice();

// With the carrier check on and the caller gone: "No carrier..." on standard
// output and exit level 99. Used by every write and by the key wait.
void CheckCarrier();

// ANSI sequences written whether or not the caller uses ANSI.
void ClearScreen();
void SaveCursor();
void RestoreCursor();
void CursorTo(uint8_t column, uint8_t row);  // 1-based
