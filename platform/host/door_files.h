// The folder of the door's own programs (its COMMAND.COM): beside the running
// binary, as in the build tree, or in ../lib/<program name> from the binary's folder,
// where an installation puts them, or in the installed kit's ../lib/tamrix.
#pragma once

#include <string>

namespace host {

// The folder holding the door's COMMAND.COM, without a trailing "/"; empty when
// neither place has one. `exe` is the running binary (empty: /proc/self/exe).
std::string DoorFilesFolder(const std::string& exe = "");

}  // namespace host
