// The single way out of a door: the kit's exit handler and the ending paths.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/dos/program.h"

// The handler that was installed before the kit's; the kit's puts it back first.
extern dos::ExitProcedure SavedExitProc;

void KitExitHandler();
[[noreturn]] void DoorAbort(uint8_t level, const Text& message);
