// `qrbpager --attach [N | --list]`: the sysop's terminal as the console of a door
// running elsewhere. Lists the doors whose sockets answer (node, caller, what the
// door is doing); attaches to node N, or to the only door running: the door's
// screen drawn live, the keys typed there the door's keyboard, the door's tones on
// this terminal's speaker binding (TAMRIX_SPEAKER). Ctrl-] detaches; the door goes on.
#pragma once

#include <string>
#include <vector>

namespace host {

constexpr unsigned char kDetachKey = 0x1D;  // Ctrl-]

// `args` are those after --attach; returns the exit level.
int AttachMain(const std::vector<std::string>& args);

}  // namespace host
