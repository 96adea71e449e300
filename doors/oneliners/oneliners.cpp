// One-liners: the wall of lines callers leave for the next ones.
#include <string>
#include <vector>

#include "tamrix/tamrix.h"

#ifndef QRB_VERSION
#define QRB_VERSION "unknown"
#endif

namespace {

constexpr char kWall[] = "ONELINER.TXT";
constexpr size_t kShown = 10;

// The sysop learns why on standard error, the door's log.
[[noreturn]] void Unsaved(uint16_t error) {
  DoorWriteLn("The wall could not be written; your line was not saved.");
  DoorLogError(std::string(kWall) + ": " + DoorFileError(error) +
               "; a caller's line was not saved");
  EndDoor(1);
}

void OneLiners() {
  DoorActivity("reading the wall");
  ClearScreen();
  DoorWriteLn("|15The one-liners wall|07");
  DoorNewLine();
  std::vector<std::string> lines;
  ReadSharedLines(kWall, kShown, lines);
  for (const std::string& line : lines) DoorWriteAllAsIs(line + "\r\n");
  DoorNewLine();
  DoorActivity("writing a line");
  DoorWrite("|14Your line (Enter for none): |07");
  Text line;
  DoorLineInput(line, 60, true, false, ' ');
  DoorNewLine();
  if (line.empty()) return;
  std::string entry = std::string(DoorSession.DropFile.UserName().view()) + ": ";
  if (uint16_t error = AppendSharedLine(kWall, entry + std::string(line.view()))) Unsaved(error);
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
