// The fixed texts the kit shows the caller, each replaceable by the sysop from the
// text file TAMRIX_TEXTS names: lines of NAME=text, "#" lines and blank lines
// ignored. A text is written as DoorWrite writes it (pipe, macro and colour codes).
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

enum DoorTextId : uint8_t {
  TextShellLeft,          // SHELL_LEFT: before the sysop's shell
  TextShellBack,          // SHELL_BACK: after it
  TextTimeWarning,        // TIME_WARNING: two minutes left
  TextTimeExpired,        // TIME_EXPIRED
  TextInactivityWarning,  // INACTIVITY_WARNING: {SECONDS} stands for the seconds left
  TextInactivityEnded,    // INACTIVITY_ENDED: the time and date follow
  TextThrownOut,          // THROWN_OUT: Alt-Q's first line
  TextThrownStandby,      // THROWN_STANDBY: the board's name follows
  TextThrownGone,         // THROWN_GONE: after the count down
  TextCount
};

const Text& DoorText(DoorTextId id);
const char* DoorTextName(DoorTextId id);

// The file's texts over the defaults; false with `problem` (its first bad line, or
// why it cannot be read) set, the texts of its good lines taken all the same.
bool LoadDoorTexts(const std::string& dos_path, std::string& problem);

// Defaults back, then TAMRIX_TEXTS when set; a problem is said on standard error.
void InitDoorTexts();
