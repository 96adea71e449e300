// Runs a DOS program on this Linux host: the host bindings are chosen from the
// environment, the machine is powered on, and the program ends through Halt.
#pragma once

namespace host {

// Exit level for a bad binding setting, before the program runs.
constexpr int kBadSettingLevel = 3;

[[noreturn]] void RunProgram(int argc, char** argv, char** envp, void (*program)());

}  // namespace host
