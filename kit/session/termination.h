// The single way out of a door: the kit's exit handler and the ending paths.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/dos/program.h"

// The handler that was installed before the kit's; the kit's puts it back first.
extern dos::ExitProcedure SavedExitProc;

void KitExitHandler();
void ErrorLine(uint8_t number);
[[noreturn]] void HangUpAndExit();
[[noreturn]] void DoorAbort(uint8_t level, const Text& message);

// The category and text of a runtime failure number.
const char* ErrorCategory(uint8_t number);
const char* ErrorText(uint8_t number);
