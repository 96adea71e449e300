// One-liners: the wall of lines callers leave for the next ones.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "tamrix/tamrix.h"

#ifndef QRB_VERSION
#define QRB_VERSION "unknown"
#endif

namespace {

constexpr char kWall[] = "ONELINER.TXT";
// The wall's lines shown: as many as the caller's screen has room for beside the
// title, the blank lines and the menu, within these.
constexpr size_t kFewestShown = 1, kMostShown = 50;
constexpr uint16_t kRowsBesideLines = 5;
constexpr char kMenuText[] =
    "|14[A]|07dd a line, |14[R]|07ead the wall, |14[Q]|07uit (Enter: add) ";
constexpr KeyCode kAltD = 0xA0;
constexpr uint32_t kMenuSeconds = 60;

// Where the caller is, for the note at the end of a call cut short.
enum class Step { kMenu, kWriting, kDone };
Step step = Step::kMenu;

// The sysop learns why on standard error, the door's log.
[[noreturn]] void Unsaved(uint16_t error) {
  DoorWriteLn("The wall could not be written; your line was not saved.");
  DoorLogError(std::string(kWall) + ": " + DoorFileError(error) +
               "; a caller's line was not saved");
  EndDoor(1);
}

void ShowWall() {
  DoorActivity("reading the wall");
  ClearScreen();
  DoorWriteLn("|15The one-liners wall|07");
  DoorNewLine();
  std::vector<std::string> lines;
  size_t room =
      DoorSession.ScreenRows > kRowsBesideLines ? DoorSession.ScreenRows - kRowsBesideLines : 0;
  ReadSharedLines(kWall, std::clamp(room, kFewestShown, kMostShown), lines);
  for (const std::string& line : lines) DoorWriteAllAsIs(line + "\r\n");
  DoorNewLine();
}

// Alt-D: the sysop takes back the line last left, as soon as it is seen.
void DeleteLastLine() {
  std::string removed;
  if (uint16_t error = RemoveLastSharedLine(kWall, removed)) {
    DoorLogError(std::string(kWall) + ": " + DoorFileError(error) + "; the last line stays");
    return;
  }
  if (!removed.empty()) DoorLog("sysop deleted the last line: " + Text(removed));
}

// The caller resized its screen: at the menu, the wall is drawn again to fit, and the
// menu under it; elsewhere the next drawing fits.
void Resized() {
  if (step != Step::kMenu) return;
  ShowWall();
  DoorWrite(kMenuText);
}

// A call that ends before the caller is done (a hang-up, the time limit, the sysop)
// is noted with where it was.
void NoteUnfinishedCall() {
  if (step == Step::kMenu) DoorLog("left at the menu");
  if (step == Step::kWriting) DoorLog("left while writing a line, none saved");
}

void AddLine() {
  step = Step::kWriting;
  DoorActivity("writing a line");
  DoorWrite("|14Your line (Enter for none): |07");
  Text line;
  DoorLineInput(line, 60, true, false, ' ');
  DoorNewLine();
  if (!line.empty()) {
    std::string entry = std::string(DoorSession.DropFile.UserName().view()) + ": ";
    if (uint16_t error = AppendSharedLine(kWall, entry + std::string(line.view()))) Unsaved(error);
    DoorLog("added a line: " + line);
    DoorWriteLn("Saved.");
  }
  step = Step::kDone;
}

uint32_t MenuSeconds() {
  std::vector<std::string> words = DoorArguments();
  if (words.empty()) return kMenuSeconds;
  uint32_t seconds = 0;
  const std::string& w = words[0];
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), seconds);
  if (words.size() > 1 || ec != std::errc() || end != w.data() + w.size() || seconds == 0 ||
      seconds > 3600) {
    DoorLogError("SECONDS must be one number, 1..3600, not \"" + w + "\"");
    EndDoor(1);
  }
  return seconds;
}

void OneLiners() {
  const uint32_t wait_ms = MenuSeconds() * 1000;
  DoorHooks.BeforeExit = NoteUnfinishedCall;
  DoorHooks.ScreenResized = Resized;
  AddSysopKey(kAltD, "Delete", DeleteLastLine);
  ShowWall();
  for (;;) {
    step = Step::kMenu;
    DoorActivity("at the menu");
    char choice = DoorMenu(kMenuText, "ARQ", 'A', wait_ms);
    if (choice == 'R') {
      ShowWall();
      continue;
    }
    if (choice == 'A') AddLine();
    step = Step::kDone;
    return;
  }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  RunDoor(argc, argv, envp,
          DoorProgram{.name = "oneliners",
                      .version = QRB_VERSION,
                      .title = "One-liners",
                      .about = "a wall of the last lines callers left",
                      .body = OneLiners,
                      .arguments = "[SECONDS]"});
}
