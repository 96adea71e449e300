// Runs a DOS program on this Linux host: the host bindings are chosen from the
// environment, the machine is powered on, and the program ends through Halt.
#pragma once

#include <string>

namespace host {

// Exit level for a bad binding setting, before the program runs.
constexpr int kBadSettingLevel = 3;

// How a BBS host handed the caller's line over, as its drop file says: on COM
// `port` (1..8; 0 none), on `descriptor` (standard input and output when that is
// not open), telnet or not. Asked once DOS's files and environment are there, for
// a port that no TAMRIX_COMn setting binds. A drop file that cannot be used is a
// bad setting: `problem` says why, and the program ends with level 3.
struct HandedLine {
  int port = 0;
  int descriptor = -1;
  bool telnet = false;
  // The file says "local" as hosts also write it for a remote caller (DOOR32.SYS
  // comm type 0), so it does not say whose the door's terminal is; `others` is what
  // the host's other drop files beside it say.
  bool says_local = false;
  enum Others { kOthersNone, kOthersLocal, kOthersRemote };
  Others others = kOthersNone;
  std::string file;  // the drop file that says so
  std::string problem;
};
using HandedLineQuery = HandedLine (*)();

[[noreturn]] void RunProgram(int argc, char** argv, char** envp, void (*program)(),
                             HandedLineQuery handed_line = nullptr);

}  // namespace host
