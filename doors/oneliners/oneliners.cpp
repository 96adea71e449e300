// One-liners: the wall of lines callers leave for the next ones.
#include <deque>
#include <string>

#include "comm/timers.h"
#include "kit/console/line_editor.h"
#include "kit/door_program.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/shared_text.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"

#ifndef QRB_VERSION
#define QRB_VERSION "unknown"
#endif

namespace {

constexpr char kWall[] = "ONELINER.TXT";
constexpr size_t kShown = 10;
constexpr uint16_t kSharingViolation = 32, kLockViolation = 33, kAccessDenied = 5;

bool Busy(uint16_t error) {
  return error == kSharingViolation || error == kLockViolation || error == kAccessDenied;
}

// Another node may hold the wall for its own line: wait for it, for a few seconds.
uint16_t OpenWall(dos::TextFile& wall, bool for_append) {
  uint16_t error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    AssignSharedText(wall, kWall, !for_append, false);
    error = for_append ? dos::Append(wall) : dos::Reset(wall);
    if (error == 2 && for_append) {
      // Made only when missing: a wall another node made a moment ago stays.
      uint16_t handle = 0;
      if (uint16_t made = dos::CreateNew(kWall, 0, handle); made == 0) dos::Close(handle);
      continue;
    }
    if (!Busy(error)) return error;
    DelayMilliseconds(50);
  }
  return error;
}

// The sysop learns why, in the door's log on standard error.
[[noreturn]] void Unsaved(uint16_t error) {
  dos::StdErrWriteLn(DoorProgramName() + ": " + kWall + ": " + dos::ErrorText(error) +
                     "; a caller's line was not saved");
  dos::Halt(1);
}

void ShowWall() {
  dos::TextFile wall;
  if (OpenWall(wall, false) != 0) return;
  std::deque<std::string> last;
  while (!dos::Eof(wall)) {
    Text line;
    if (dos::ReadText(wall, line) != 0 || dos::ReadLn(wall) != 0) break;
    last.emplace_back(line.view());
    if (last.size() > kShown) last.pop_front();
  }
  dos::Close(wall);
  for (const std::string& line : last) DoorWriteAsIs(line + "\r\n");
}

void OneLiners() {
  ClearScreen();
  DoorWriteLn("|15The one-liners wall|07");
  DoorNewLine();
  ShowWall();
  DoorNewLine();
  DoorWrite("|14Your line (Enter for none): |07");
  Text line;
  DoorLineInput(line, 60, true, false, ' ');
  DoorNewLine();
  if (line.empty()) return;
  dos::TextFile wall;
  if (uint16_t error = OpenWall(wall, true); error != 0) {
    DoorWriteLn("The wall is busy; your line was not saved.");
    Unsaved(error);
  }
  std::string entry = std::string(DoorSession.DropFile.UserName().view()) + ": ";
  entry += line.view();
  uint16_t error = dos::WriteLn(wall, entry);
  uint16_t closed = dos::Close(wall);
  if (error == 0) error = closed;
  if (error != 0) {
    DoorWriteLn("The wall could not be written; your line was not saved.");
    Unsaved(error);
  }
  DoorWriteLn("Saved.");
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  RunDoor(argc, argv, envp,
          DoorProgram{.name = "oneliners",
                      .version = QRB_VERSION,
                      .title = "One-liners",
                      .about = "a wall of the last lines callers left",
                      .body = OneLiners});
}
