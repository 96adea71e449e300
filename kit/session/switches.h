// The command-line switches every door of the kit accepts, read in two passes
// around the loading of the host files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

void ParseSwitches();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void SwitchError(uint8_t number, const Text& detail);

// A door with arguments of its own: from FirstSwitchArg on, words beginning with
// neither "-" nor "/", and every word after a "--", are the door's and not switches.
// Off by default, where any such word is switch error 1.
void AcceptDoorArguments(bool accept);
// Whether the argument at `index` (1 the first) is the door's under that rule.
bool IsDoorArgument(int index);
// The door's own arguments in order: those before FirstSwitchArg, then those the
// rule gives it ("--" itself left out).
std::vector<std::string> DoorArguments();
