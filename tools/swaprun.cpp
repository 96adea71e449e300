// swaprun: a door that does nothing but run one child program with itself swapped
// out, for trying the swap engine and the memory settings on a real host.
//
//   swaprun [--wait] OPTIONS PROGRAM [ARGUMENT ...]
//
// OPTIONS are the swap options (hexadecimal, 0207 as the kit's shell uses), PROGRAM
// a DOS path. The door shows a screen, runs the child, shows "status XXXX" on its
// screen and standard output, and ends with the status's low byte as its level
// (the status itself when it is 0100h or more: 0101h ends with 1 and so on, so use
// the printed line). With --wait it waits for a key on its screen before it ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "exec/swap.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/host/host_main.h"
#include "platform/pc/machine.h"

namespace {

void Body() {
  int first = dos::ParamStr(1) == "--wait" ? 2 : 1;
  bool wait = first == 2;
  if (dos::ParamCount() < first + 1) {
    dos::StdWriteLn("usage: swaprun [--wait] OPTIONS PROGRAM [ARGUMENT ...]");
    dos::Halt(1);
  }
  char* end = nullptr;
  std::string text = dos::ParamStr(first).str();
  unsigned long options = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || options > 0xFFFF) {
    dos::StdWriteLn("swaprun: the options are a hexadecimal word, as 0207");
    dos::Halt(1);
  }
  Text tail;
  for (int i = first + 2; i <= dos::ParamCount(); ++i) tail += " " + dos::ParamStr(i);

  InitSwapExec();
  pc::Machine& m = pc::TheMachine();
  m.console.Write("swaprun: the door's screen");
  m.Present();
  uint16_t status = 0;
  int32_t effect = DecideSwap(static_cast<uint16_t>(options), 0xFFFF, true, status);
  if (status == 0) status = ExecWithSwap(effect, dos::ParamStr(first + 1), tail, "", {});
  char line[32];
  std::snprintf(line, sizeof line, "status %04X", status);
  m.console.Write("\r\n");
  m.console.Write(line);
  m.Present();
  if (wait) m.console.ReadKey();
  dos::StdWriteLn(line);
  dos::Halt(status & 0xFF);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  host::RunProgram(argc, argv, envp, Body);
}
