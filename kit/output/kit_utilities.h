// Module initialisation of the kit's output utilities.
#pragma once

// The local ANSI emulator reset, no conference read yet.
void InitKitUtilities();
