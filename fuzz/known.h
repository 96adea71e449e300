// Faults the fuzzers found whose fixes are being made on another branch. While a
// flag is true its target steps around the fault (or does not count it) so the
// short runs stay green; the reproducers are kept in regressions/ all the same.
// Set a flag to false once its fix is merged: from then on the reproducer and
// every run check it.
#pragma once

namespace known {

// A character typed on the sysop's keyboard whose code equals a hot key's (code
// page 437 letters such as 0x90, 0x94) acts as that hot key.
constexpr bool kCp437LettersAsHotKeys = true;
// The Alt-T prompt for a file name waits for ever.
constexpr bool kAltTPromptWaits = true;
// The line editor indexes out of bounds in a field of width 0.
constexpr bool kLineEditorWidthZero = true;

}  // namespace known
