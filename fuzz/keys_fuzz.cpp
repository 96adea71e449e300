// Keys from both sides (the caller's port and the sysop's keyboard) with the clock
// moving, into the key reader, the line editor, the hot keys and chat, or the whole
// pager. Every run ends (inactivity at the latest) with a level the kit documents;
// the screen stays sane; an edited line fits its field; only a sysop's key of Alt-Q's
// code throws the caller out.
#include <optional>
#include <string>

#include "doors/qrbpager/pager.h"
#include "fuzz/fuzz_host.h"
#include "kit/console/chat.h"
#include "kit/console/key_input.h"
#include "kit/console/line_editor.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/dos/date_time.h"
#include "platform/pc/machine.h"
#include "tests/support/test_port.h"

namespace {

struct Job {
  uint8_t mode, lines, width, options;
  uint16_t warning;
  std::string initial;
  test::TestPort* port;
};
Job job;

void Body() {
  fuzz::EnterLines(job.lines);
  job.port->Attach();
  DoorSession.AnsiOn = job.options & 1;
  // A five-minute limit from now, as a drop file would give.
  DoorSession.TimeLimitOn = job.options & 2;
  DoorSession.TimeLimit = 5;
  dos::Time t = dos::GetTime();
  DoorSession.StartTime = {t.hour, t.minute, t.second, t.hundredths};
  // Shorter than the kit's 120/180 s, so more keys fit a second of fuzzing.
  DoorSession.InactivityWarning = job.warning;
  DoorSession.InactivityTimeout = static_cast<uint16_t>(job.warning * 3 / 2);
  if (job.options & 4) DoorSession.LocalMode = true;
  switch (job.mode % 4) {
    case 0:
      for (;;) {
        DoorReadKey();
        fuzz::CheckScreen("after a key");
      }
    case 1:
      for (;;) {
        Text text = job.initial;
        DoorLineInput(text, job.width, job.options & 8, job.options & 16,
                      job.options & 32 ? '.' : ' ');
        fuzz::CheckScreen("after a line");
        FUZZ_CHECK(text.size() <= job.width, "a line of %zu in a field of %d", text.size(),
                   job.width);
      }
    default:
      for (;;) {
        SysopChat();
        fuzz::CheckScreen("after chat");
      }
  }
}

// The pager starts the kit itself; the caller is local then, with no host files.
void Pager() {
  InitializeModules();
  PagerMain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  job.mode = in.Byte();
  fuzz::ScreenSetup screen = fuzz::PickScreen(in.Byte());
  job.lines = static_cast<uint8_t>(screen.lines);
  job.width = in.Byte();
  job.options = in.Byte();
  job.warning = static_cast<uint16_t>(2 + in.Byte() % 30);
  job.initial = in.Take(in.Byte() % 8);
  test::TestHost host({"QRBPAGER.EXE"}, {}, screen.config);
  fuzz::JailFiles(host);
  test::TestPort port;
  job.port = &port;
  fuzz::ScriptSummary keys = fuzz::ScheduleKeys(in, host, &port);
  // Inactivity ends a run three minutes after the last key; an hour is far beyond. The
  // sysop's Alt-T prompt may wait for the sysop unless a time limit runs (the pager
  // here has none: no drop file), and the sysop's time keys lengthen that limit.
  const bool pager = job.mode % 4 == 3;
  fuzz::ArmWatchdog(host, keys.length + keys.added + 3'600'000'000ll,
                    fuzz::OpensFilePrompt(keys) && (pager || !(job.options & 2)));
  int level = pager ? host.Run(Pager) : host.RunDoor(Body);
  fuzz::CheckLevel(level, keys);
  return 0;
}
