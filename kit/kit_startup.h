// Module initialisation and the door's first statement, KitStartup.
#pragma once

#include "base/text.h"

// Runs before the door program's first statement; also starts "a new program" in tests.
void InitializeModules();
void KitStartup();
// Who a local call without a drop file is (the sysop's login name), set between
// InitializeModules and KitStartup: the call's first log line names them.
void SetLocalCallerName(const Text& name);
