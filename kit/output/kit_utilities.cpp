/*
 * Brings the ANSI emulator and the macro state to their starting values.
 */
#include "kit/output/kit_utilities.h"

#include "kit/output/ansi_emulator.h"
#include "kit/output/macros.h"

void InitKitUtilities() {
  InitAnsiEmulator();
  InitMacros();
}
