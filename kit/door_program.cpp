#include "kit/door_program.h"

#include "kit/foreign/foreign_host.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "kit/session/switches.h"
#include "platform/dos/program.h"
#include "platform/host/host_main.h"
#include "platform/host/identity.h"
#include "platform/host/share_folder.h"
#include "platform/host/usage.h"
#include "platform/pc/machine.h"

namespace {

DoorProgram running{};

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

void DoorBody() {
  InitializeModules();
  // Without a drop file nobody says who is at the keyboard: the sysop is.
  if (running.sysop_is_local_caller) SetLocalCallerName(Text(host::LoginName()));
  KitStartup();
  // Consoles attached from elsewhere find the door by its node.
  pc::TheMachine().status.Announce(NodeServed(), DoorSession.DropFile.UserName());
  running.body();
  dos::Halt(0);
}

}  // namespace

void RunDoor(int argc, char** argv, char** envp, const DoorProgram& door) {
  running = door;
  host::ProgramIdentity id;
  id.name = door.name;
  id.version = door.version;
  id.title = door.title;
  id.about = door.about ? door.about : "";
  id.arguments = door.arguments ? door.arguments : "";
  id.banner = door.banner ? door.banner : "";
  id.records_pages = door.records_pages;
  host::SetProgramIdentity(std::move(id));
  AcceptDoorArguments(!host::Identity().arguments.empty());
  // The kit ignores switches it does not know: a mistyped --help would start the door.
  host::RefuseMistypedLongOptions(argc, argv);
  host::RunProgram(argc, argv, envp, DoorBody, LineFromDropFile);
}

Text DoorShareFolder() {
  return Text(host::ShareFolderDosPath());
}

const DoorProgram& RunningDoor() {
  return running;
}
