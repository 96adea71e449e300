// The command-line switches every door of the kit accepts, read in two passes
// around the loading of the host files.
#pragma once

#include <cstdint>

#include "base/text.h"

void ParseSwitches();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void SwitchError(uint8_t number, const Text& detail);
