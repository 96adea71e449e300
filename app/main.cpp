// QRB pAGER: the caller pages the sysop.
#include "kit/session/kit_startup.h"
#include "platform/host/host_main.h"

namespace {

void Pager() {
  InitializeModules();
  KitStartup();
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  host::RunProgram(argc, argv, envp, Pager);
}
