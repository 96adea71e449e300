// Module initialisation and the door's first statement, KitStartup.
#pragma once

// Runs before the door program's first statement; also starts "a new program" in tests.
void InitializeModules();
void KitStartup();
