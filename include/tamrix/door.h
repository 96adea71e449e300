// Starting and ending a door: RunDoor with its DoorProgram, exit hooks, EndDoor,
// waits, the speaker and what attached consoles see the node doing.
#pragma once

#include "kit/door_calls.h"
#include "kit/door_program.h"
