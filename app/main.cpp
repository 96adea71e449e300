// QRB pAGER: the caller pages the sysop.
#include "app/pager.h"
#include "kit/session/kit_startup.h"
#include "platform/host/host_main.h"

namespace {

void Pager() {
  InitializeModules();
  PagerMain();
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  host::RunProgram(argc, argv, envp, Pager);
}
