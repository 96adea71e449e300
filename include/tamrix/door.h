// Starting and ending a door: RunDoor with its DoorProgram, exit hooks, EndDoor,
// the door's hooks at the kit's turns (DoorHooks), waits, the speaker, what
// attached consoles see the node doing, and the door's own log (DoorLog).
#pragma once

#include "kit/door_calls.h"
#include "kit/door_program.h"
#include "kit/session/call_log.h"
#include "kit/session/door_hooks.h"
