// Taking over the caller's line that the host answered: the driver chosen, the port
// opened with the host's line settings, the carrier checked, the options the kit
// relies on set.
#pragma once

// Only for a remote caller; may end the door ("Failed to open port...", "No carrier...").
void PortStartup();
