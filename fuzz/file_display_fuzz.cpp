// Display files from the input under their own name or as the .ANS/.ASC variant,
// with or without the More prompt, on 25, 43 or 50 lines, answered by keys from
// both sides. The screen stays sane, and the display ends: at the file's end, a
// "no" at the prompt, the carrier or the caller's inactivity.
#include <string>

#include "fuzz/fuzz_host.h"
#include "kit/console/file_display.h"
#include "kit/console/key_input.h"
#include "kit/session/door_session.h"
#include "tests/support/test_port.h"

namespace {

struct Job {
  uint8_t options, lines;
  uint16_t screen_length;
  test::TestPort* port;
};
Job job;

void Body() {
  fuzz::EnterLines(job.lines);
  job.port->Attach();
  if (job.options & 1) DoorSession.LocalMode = true;
  DoorSession.AnsiOn = job.options & 2;
  DoorSession.DropFile.SetScreenLength(job.screen_length);
  DoorSession.InactivityWarning = 4;
  DoorSession.InactivityTimeout = 6;
  DisplayFile("C:\\SHOW", job.options & 4);
  fuzz::CheckScreen("after the file");
  DisplayFile("SHOW", job.options & 8);
  fuzz::CheckScreen("after the file again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  job.options = in.Byte();
  fuzz::ScreenSetup screen = fuzz::PickScreen(in.Byte());
  job.lines = static_cast<uint8_t>(screen.lines);
  job.screen_length = in.Byte() % 64;
  const char* variants[] = {"SHOW", "SHOW.ANS", "show.asc", "SHOW.ASC"};
  std::string content = in.Take(in.Word() % 8192);
  fuzz::PutFile(variants[job.options >> 4 & 3], content);
  if (job.options & 64) fuzz::PutFile("SHOW.ASC", "plain\r\n");
  test::TestHost host({"QRBPAGER.EXE"}, {}, screen.config);
  fuzz::JailFiles(host);
  test::TestPort port;
  job.port = &port;
  fuzz::ScriptSummary keys = fuzz::ScheduleKeys(in, host, &port);
  fuzz::ArmWatchdog(host, keys.length + keys.added + 3'600'000'000ll, fuzz::OpensFilePrompt(keys));
  int level = host.RunDoor(Body);
  fuzz::CheckLevel(level, keys);
  return 0;
}
