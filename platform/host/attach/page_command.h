// The sysop's command run on each page (TAMRIX_PAGE_COMMAND), so an away sysop
// is reached by whatever notifier they use. The command text is the sysop's own
// and goes to /bin/sh as it is; the caller's data reach it only as environment
// values (QRB_NODE, QRB_CALLER, QRB_REASON, in UTF-8), never inside the command
// line, so nothing a caller types can change what runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The environment of the command: `base` with the three values put in (replacing
// any of the same names). Code page 437 texts become UTF-8, control codes \xNN as
// in the page log; NULs are dropped.
std::vector<std::string> PageEnvironment(char** base, int node, std::string_view caller_cp437,
                                         std::string_view reason_cp437);

// Starts the command without waiting for it: standard input from /dev/null, its
// output to the door's standard error, none of the door's other descriptors (the
// caller's line stays the door's alone). It is nobody's child to reap: the door
// never blocks on it and leaves no zombie behind.
void StartPageCommand(const std::string& command, const std::vector<std::string>& env);

}  // namespace host
