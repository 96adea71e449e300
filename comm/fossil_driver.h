// The FOSSIL driver: ports served by a resident FOSSIL driver through interrupt 14h.
// Only its selection exists yet, and its opens fail as they do when no FOSSIL
// driver answers for the port (2950).
#pragma once

void SelectFossilDriver();
