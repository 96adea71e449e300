// The fixed texts the kit shows the caller and the sysop, each replaceable by the
// sysop from the text file TAMRIX_TEXTS names: lines of NAME=text, "#" lines and
// blank lines ignored; a screen of several lines has a name for each line. A file
// that is UTF-8 is read as such (each character to its code page 437 byte); any
// other is taken byte for byte as code page 437.
//
// The texts for the caller's screen are written as DoorWrite writes them (pipe,
// macro and colour codes); those of the sysop's console before the line is open
// (switch help and errors, the port's failures, the lost carrier) as they are; on
// the status bar a "^" switches colours, so those texts hold an even number of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"

enum DoorTextId : uint8_t {
  TextShellLeft,          // SHELL_LEFT: before the sysop's shell
  TextShellBack,          // SHELL_BACK: after it
  TextTimeWarning,        // TIME_WARNING: two minutes left
  TextTimeExpired,        // TIME_EXPIRED
  TextInactivityWarning,  // INACTIVITY_WARNING: {SECONDS} stands for the seconds left
  TextInactivityEnded,    // INACTIVITY_ENDED: {TIME} and {DATE}, else they follow
  TextThrownOut,          // THROWN_OUT: Alt-Q's first line
  TextThrownStandby,      // THROWN_STANDBY: the board's name follows
  TextThrownGone,         // THROWN_GONE: after the count down
  TextMorePrompt,         // MORE_PROMPT: a display paused; "n" still stops it
  TextNotAvailable,       // NOT_AVAILABLE: a caller the door cannot serve
  TextErrorTrapped,       // ERROR_TRAPPED: the runtime error screen's first line
  TextErrorNote1,         // ERROR_NOTE_1..3: the three lines below it
  TextErrorNote2,
  TextErrorNote3,
  TextErrorTitle,     // ERROR_TITLE: in the rule above the error line
  TextNoCarrier,      // NO_CARRIER: the caller gone during the call
  TextPortFailed,     // PORT_FAILED: the line could not be opened
  TextPortNoCarrier,  // PORT_NO_CARRIER: no caller on the line at the start
  TextErrorCode,      // ERROR_CODE: after either, {LEVEL} the exit level
  TextHelpTitle,      // HELP_TITLE: the switch help screen's first line
  TextHelpA,          // HELP_A .. HELP_HELP: one line per switch
  TextHelpC,
  TextHelpD,
  TextHelpL,
  TextHelpI,
  TextHelpN,
  TextHelpT,
  TextHelpQ,
  TextHelpHelp,
  TextHelpBox,        // HELP_BOX: in the closing rule, {DOOR} the door's title
  TextSwitchAborted,  // SWITCH_ABORTED: a switch error's first line
  TextSwitchError,    // SWITCH_ERROR: {NUMBER} the error's number
  TextSwitchUnknown,  // SWITCH_UNKNOWN: after error 1's number
  TextSwitchNode,     // SWITCH_NODE: after error 2's number
  TextSwitchHint,     // SWITCH_HINT: the error screen's last line
  TextBarAlt1,        // BAR_ALT_1, BAR_ALT_2: the status bar's help page of Alt keys
  TextBarAlt2,
  TextBarDoorKeys,  // BAR_DOOR_KEYS: after BAR_ALT_2 when the door has keys
  TextBarArrows1,   // BAR_ARROWS_1, 2: the page of Shift with the arrows
  TextBarArrows2,
  TextBarShift1,  // BAR_SHIFT_1, 2: the page of Shift with Ins, Home, Del, End
  TextBarShift2,
  TextBarKeys1,  // BAR_KEYS_1, 2: the page of function keys
  TextBarKeys2,
  TextTypeFile,     // TYPE_FILE: Alt-T's prompt, in the bar's rule
  TextShellPrompt,  // SHELL_PROMPT: the PROMPT of the sysop's shell
  TextCount
};

const Text& DoorText(DoorTextId id);
// The text with every "{name}" in it standing for `value`.
Text DoorText(DoorTextId id, std::string_view name, std::string_view value);
struct TextValue {
  std::string_view name, value;
};
// The same for each of several names.
Text DoorText(DoorTextId id, std::initializer_list<TextValue> values);
const char* DoorTextName(DoorTextId id);

// The file's texts over the defaults; false with `problem` (its first bad line, or
// why it cannot be read) set, the texts of its good lines taken all the same.
bool LoadDoorTexts(const std::string& dos_path, std::string& problem);

// Defaults back, then TAMRIX_TEXTS when set; a problem is said on standard error.
void InitDoorTexts();
