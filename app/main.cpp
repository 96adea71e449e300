// QRB pAGER: the caller pages the sysop.
#include "app/pager.h"
#include "kit/foreign/foreign_host.h"
#include "kit/kit_startup.h"
#include "platform/host/host_main.h"
#include "platform/host/share_folder.h"
#include "platform/host/usage.h"

namespace {

void Pager() {
  InitializeModules();
  PagerMain(host::ShareFolderDosPath());
}

// The caller's line as another BBS host's drop file hands it over.
host::HandedLine LineFromDropFile() {
  ForeignDropFile file;
  host::HandedLine handed;
  if (!PeekForeignDropFile(file, handed.problem, &handed.file)) return handed;
  HandedOverLine line = LineHandedOver(file);
  handed.port = line.port;
  handed.descriptor = line.descriptor;
  handed.telnet = line.telnet;
  // Hosts write DOOR32.SYS comm type 0 for remote callers too (WWIV always): the
  // host's other files, if any, say whether the call is really local.
  if (file.kind == ForeignKind::kDoor32 && file.line == CallerLine::kLocal) {
    handed.says_local = true;
    handed.descriptor = file.handle;
    int remote = OtherDropFilesSayRemote(handed.file);
    handed.others = remote < 0   ? host::HandedLine::kOthersNone
                    : remote > 0 ? host::HandedLine::kOthersRemote
                                 : host::HandedLine::kOthersLocal;
  }
  return handed;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  // The kit ignores switches it does not know: a mistyped --help would start a page.
  host::RefuseMistypedLongOptions(argc, argv);
  host::RunProgram(argc, argv, envp, Pager, LineFromDropFile);
}
