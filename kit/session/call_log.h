// The door's own log: the file TAMRIX_DOOR_LOG names, one line per event with the
// time, the node and the caller, appended by every node of the door in turn.
//   2027-01-04 13:30:05 node 3 caller "JOHN DOE" call started, 45 minutes left
#pragma once

#include <string>

#include "base/text.h"

// One event of the door's to the log (nothing without the setting). What the
// caller typed may be in it: quotes, backslashes and control codes are written as
// escapes, so it can neither end the line nor forge another.
void DoorLog(const Text& event);

// The line DoorLog writes for the event now, without its line end.
std::string DoorLogLine(const Text& event);

// The kit's own lines: the call's start, once the session is known (KitStartup),
// and its end with the exit level (the exit handler).
void DoorLogStart();
void DoorLogEnd(int level);

void InitCallLog();
