// The door's own data folder once installed: <bindir>/../share/<program name>, as a
// DOS path the door can read its screens from.
#pragma once

#include <string>

namespace host {

// The host path of that folder when it exists beside this program's bin folder,
// else empty (a program run from its build folder has none).
std::string ShareFolder();
// Its DOS path with a closing backslash, when a DOS drive holds it; else empty.
std::string ShareFolderDosPath();

}  // namespace host
