// TAMRIX 2.67, the door kit: everything a door calls.
#pragma once

#include "tamrix/door.h"
#include "tamrix/input.h"
#include "tamrix/output.h"
#include "tamrix/screens.h"
#include "tamrix/session.h"
