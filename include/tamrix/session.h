// The session: DoorSession's fields (the caller's record, the board's, the modes),
// the node served, and the door's own arguments.
#pragma once

#include "kit/foreign/foreign_host.h"
#include "kit/session/door_session.h"
#include "kit/session/host_records.h"
#include "kit/session/switches.h"
