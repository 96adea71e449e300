// Host-file load and write-back: a drop file and configuration from the input (of
// the right size or not, writable or not), the sysop's record keys while the door
// runs, then the files on disk. Only the fields the door writes may change (time
// left unless -T, security level, the VIP and kill marks), the configuration comes
// back byte for byte, and a file of the wrong size or without write permission is
// never touched.
#include <sys/stat.h>

#include <string>

#include "fuzz/fuzz_host.h"
#include "kit/console/key_input.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/host_records.h"

namespace {

bool DoorMayWrite(size_t at) {
  return at == 1143 || at == 1144 ||  // security level
         at == 1184 || at == 1193 ||  // kill and VIP marks
         at == 1317 || at == 1318;    // time left
}

void Body() {
  // Short timeouts: the run ends soon after the last key.
  DoorSession.InactivityWarning = 2;
  DoorSession.InactivityTimeout = 3;
  for (;;) DoorReadKey();
}

std::string Resized(std::string bytes, uint8_t how) {
  size_t delta = 1 + how % 64;
  if (how & 0x80) return bytes.substr(0, bytes.size() - delta);
  return bytes + std::string(delta, '\x5A');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  uint8_t flags = in.Byte(), resize = in.Byte(), node = in.Byte() % 10;
  const bool drop_wrong = flags & 1, config_wrong = flags & 2;
  const bool drop_locked = flags & 4, config_locked = flags & 8, no_limit = flags & 16;
  std::string drop = fuzz::Patched(in, kDropFileSize);
  if (flags & 32) drop[1383] = 1;  // local, so the door runs instead of failing at the port
  std::string config = fuzz::Patched(in, kHostConfigSize);
  if (drop_wrong) drop = Resized(drop, resize);
  if (config_wrong) config = Resized(config, static_cast<uint8_t>(resize * 7));
  const std::string drop_name = "PCEDOOR.DA" + std::to_string(node);
  const std::string config_name = "EXPRESS.CF" + std::to_string(node);
  fuzz::PutFile(drop_name, drop);
  fuzz::PutFile(config_name, config);
  if (drop_locked) chmod((fuzz::Folder() + "/" + drop_name).c_str(), 0444);
  if (config_locked) chmod((fuzz::Folder() + "/" + config_name).c_str(), 0444);

  std::vector<std::string> args = {"QRBPAGER.EXE", "-N" + std::to_string(node)};
  if (no_limit) args.push_back("-T");
  test::TestHost host(args, {"PCEXPRESS=C:\\"});
  fuzz::JailFiles(host);
  fuzz::ScriptSummary keys = fuzz::ScheduleKeys(in, host, nullptr, true);
  fuzz::ArmWatchdog(host, keys.length + keys.added + 3'600'000'000ll);
  int level = host.RunDoor(Body);
  // A remote caller's port is not there: 202 through the UART driver, 134 through the
  // FOSSIL driver (CommType 3).
  FUZZ_CHECK(level == 0 || level == 202 || level == 134, "ended with level %d", level);

  const std::string drop_after = fuzz::GetFile(drop_name);
  const std::string config_after = fuzz::GetFile(config_name);
  FUZZ_CHECK(config_after == config, "the configuration changed (%zu bytes, was %zu)",
             config_after.size(), config.size());
  if (drop_wrong || drop_locked) {
    FUZZ_CHECK(drop_after == drop, "a drop file of %zu bytes%s was written", drop.size(),
               drop_locked ? " without write permission" : "");
    return 0;
  }
  FUZZ_CHECK(drop_after.size() == drop.size(), "the drop file became %zu bytes", drop_after.size());
  for (size_t i = 0; i < drop.size(); ++i) {
    if (DoorMayWrite(i) && !(no_limit && (i == 1317 || i == 1318))) continue;
    FUZZ_CHECK(drop_after[i] == drop[i], "drop file byte %zu changed from %02x to %02x", i,
               static_cast<uint8_t>(drop[i]), static_cast<uint8_t>(drop_after[i]));
  }
  return 0;
}
