// The command line and PCEXPRESS from the input, with host files for some nodes
// in the host folder. Every run ends with a level the kit documents, its message
// on standard output, and the switches given in force.
#include <cctype>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/host_records.h"

namespace {

std::vector<std::string> args;

bool Given(char letter) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') &&
        std::toupper(static_cast<uint8_t>(a[1])) == letter)
      return true;
  }
  return false;
}

void Body() {
  const DoorSessionRecord& s = DoorSession;
  if (Given('L')) FUZZ_CHECK(s.LocalMode, "-L given, remote mode");
  if (Given('A')) FUZZ_CHECK(!s.AnsiOn, "-A given, ANSI on");
  if (Given('T')) FUZZ_CHECK(!s.TimeLimitOn, "-T given, time limit on");
  if (Given('C')) FUZZ_CHECK(!s.CarrierCheck, "-C given, carrier check on");
  if (Given('Q')) FUZZ_CHECK(s.QuietMode, "-Q given, not quiet");
  if (Given('D')) FUZZ_CHECK(!s.DirectScreenWrites, "-D given, direct writes");
  FUZZ_CHECK(s.NodeNumber <= 9, "node %d", s.NodeNumber);
  FUZZ_CHECK(s.HostDir.size() <= 80, "host folder of %zu characters", s.HostDir.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  // Host files for the nodes whose bit is set: local or remote, right size or not.
  uint16_t nodes = in.Word();
  uint8_t kinds = in.Byte();
  for (int n = 0; n < 10; ++n) {
    if (!(nodes >> n & 1)) continue;
    DropFileRecord drop;
    drop.SetLocalFlag(kinds & 1 ? 0 : 1);
    drop.SetTimeLeft(30);
    size_t drop_size = kinds & 2 ? kDropFileSize - 1 : kDropFileSize;
    fuzz::PutFile("PCEDOOR.DA" + std::to_string(n),
                  std::string(reinterpret_cast<const char*>(drop.data()), drop_size));
    fuzz::PutFile("EXPRESS.CF" + std::to_string(n), std::string(kHostConfigSize, '\0'));
  }
  std::vector<std::string> env;
  if (kinds & 4) env.push_back("PCEXPRESS=" + in.Until(0));
  args = {"QRBPAGER.EXE"};
  while (!in.empty() && args.size() < 12) args.push_back(in.Until(0));
  test::TestHost host(args, env);
  fuzz::JailFiles(host);
  fuzz::ArmWatchdog(host, 3'600'000'000);
  int level = host.RunDoor(Body);
  const std::string& out = host.out();
  switch (level) {
    case 0:
    case 202:  // a remote caller and no UART on this machine
      break;
    case 1:
      FUZZ_CHECK(out.find("ERROR #1") != std::string::npos, "level 1 without error 1: %s",
                 out.c_str());
      break;
    case 2:
      FUZZ_CHECK(out.find("ERROR #2") != std::string::npos, "level 2 without error 2: %s",
                 out.c_str());
      break;
    default:
      FUZZ_CHECK(false, "start-up ended with level %d: %s", level, out.c_str());
  }
  return 0;
}
