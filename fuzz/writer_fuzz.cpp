// Door texts through the writer: pipe codes, macros and @X codes expanded, then
// the local ANSI emulation on 25, 43 or 50 lines and the bytes to the caller.
// The same texts are drawn twice, once through video memory and once through the
// BIOS: the two screens must be equal.
#include <optional>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/pc/machine.h"
#include "tests/support/test_port.h"

namespace {

struct Screen {
  std::vector<uint16_t> cells;
  int row = 0, col = 0, attr = 0;
  bool operator==(const Screen&) const = default;
};

Screen Take() {
  pc::Machine& m = pc::TheMachine();
  Screen s;
  for (int r = 0; r < m.video.rows(); ++r)
    for (int c = 0; c < m.video.columns(); ++c) s.cells.push_back(m.video.Cell(r, c));
  s.row = m.video.cursor_row();
  s.col = m.video.cursor_col();
  s.attr = m.console.text_attr;
  return s;
}

struct Job {
  fuzz::ScreenSetup screen;
  uint8_t flags;
  std::vector<std::string> texts;
  bool direct, remote;
  Screen result;
};
Job* job;

void Body() {
  fuzz::EnterLines(job->screen.lines);
  std::optional<test::TestPort> port;
  if (job->remote) port.emplace();
  uint8_t flags = job->flags;
  DoorSession.AnsiOn = flags & 1;
  DoorSession.QuietMode = flags & 2;
  DoorSession.PipeCodesOn = !(flags & 4);
  DoorSession.MacroCodesOn = !(flags & 8);
  DoorSession.ColorCodesOn = !(flags & 16);
  DoorSession.DirectScreenWrites = job->direct;
  for (const std::string& t : job->texts) {
    if (flags & 32)
      DoorWriteLn(t);
    else
      DoorWrite(t);
    fuzz::CheckScreen("after a write");
  }
  job->result = Take();
}

Screen Draw(Job& j) {
  test::TestHost host({"QRBPAGER.EXE"}, {}, j.screen.config);
  fuzz::ArmWatchdog(host, 3'600'000'000);
  job = &j;
  int level = host.RunDoor(Body);
  FUZZ_CHECK(level == 0, "writes ended the door with %d", level);
  return j.result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ScreenSetup screen = fuzz::PickScreen(in.Byte());
  uint8_t flags = in.Byte();
  std::vector<std::string> texts;
  while (!in.empty()) texts.push_back(in.Take(in.Byte()));
  // Local or remote changes what some macros show; only the output path differs.
  Job j{screen, flags, std::move(texts), true, !(flags & 64), {}};
  Screen direct = Draw(j);
  j.direct = false;
  Screen bios = Draw(j);
  for (size_t i = 0; i < direct.cells.size() && i < bios.cells.size(); ++i)
    FUZZ_CHECK(direct.cells[i] == bios.cells[i],
               "row %zu col %zu: %04x through video memory, %04x through the BIOS", i / 80, i % 80,
               direct.cells[i], bios.cells[i]);
  FUZZ_CHECK(direct == bios,
             "cursor %d,%d attr %02x through video memory, %d,%d %02x through the BIOS", direct.row,
             direct.col, direct.attr, bios.row, bios.col, bios.attr);
  return 0;
}
