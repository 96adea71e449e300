#include "kit/console/file_display.h"

#include "comm/port_ops.h"
#include "kit/console/key_input.h"
#include "kit/console/status_bar.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/shared_text.h"
#include "platform/dos/files.h"
#include "platform/dos/text_file.h"
#include "platform/pc/machine.h"

namespace {

Text Cut(const Text& name) {
  return name.substr(0, 79);
}

// "More [Y/n] >" after a screenful; false when the caller answered no.
bool MorePrompt() {
  SaveCursor();
  DoorWrite(DoorText(TextMorePrompt));
  KeyCode k = DoorReadKey();
  if (k == 'n' || k == 'N') {
    DoorNewLine();
    return false;
  }
  RestoreCursor();
  return true;
}

// The sysop's next key at the Alt-T prompt. The wait guards the call as every
// other wait does: a caller who hangs up or runs out of time ends the door even
// while the sysop has the prompt open.
uint8_t PromptKey(pc::Console& con) {
  DoorSessionRecord& s = DoorSession;
  for (;;) {
    CheckCarrier();
    int16_t left = s.TimeLimitOn ? MinutesLeft() : -1;
    if (s.TimeLimitOn && (left <= 0 || (left == 2 && !s.TwoMinuteWarned))) {
      // The warning and the end are written at the door's cursor, not in the bar.
      const pc::TextVideo& video = pc::TheMachine().video;
      int column = video.cursor_col() + 1, row = video.cursor_row() + 1;
      uint8_t attr = con.text_attr;
      RestoreLocalCursor();
      WatchTimeLimit();
      SaveLocalCursor();
      con.text_attr = attr;
      PlaceScreenCursor(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
    }
    if (con.KeyPressed()) return con.ReadKey();
    GiveUpTimeSlice();
  }
}

}  // namespace

bool FileExists(const Text& name) {
  uint16_t attributes = 0;
  if (dos::GetAttributes(name.view(), attributes) != 0) return false;
  return (attributes & (dos::attr::kDirectory | dos::attr::kVolumeLabel)) == 0;
}

void DropTypeAhead() {
  EmptyKeyboardBuffer();
  if (!DoorSession.LocalMode) FlushInput(DoorSession.Port);
}

void DropPendingOutput() {
  if (!DoorSession.LocalMode) FlushOutput(DoorSession.Port);
}

void DropPendingIO() {
  DropPendingOutput();
  DropTypeAhead();
}

void ShowTextFile(const Text& name, bool more) {
  dos::TextFile f;
  AssignSharedText(f, name, true, true);
  uint16_t result = 1;
  for (int i = 0; i < kDisplayFileAttempts && result != 0; ++i) result = dos::Reset(f);
  if (result != 0) return;
  uint8_t lines = 0;
  const uint16_t screen = DoorSession.DropFile.ScreenLength();
  for (;;) {
    if (dos::Eof(f)) break;
    if (DoorSession.CarrierCheck && !CarrierDetect(DoorSession.Port)) break;
    // The next byte, whatever it is, and the rest of its line up to the line end, in
    // one write: the same bytes as one write each, for a fraction of the cost.
    Text run;
    char c = 0;
    do {
      dos::ReadChar(f, c);
      run += c;
    } while (run.size() < Text::kMax && !dos::Eoln(f));
    DoorWriteAsIs(run);  // a one-byte write holds no code; a longer one must not either
    if (!dos::Eoln(f)) continue;
    dos::ReadLn(f);
    DoorNewLine();
    ++lines;
    // 16-bit arithmetic: a screen length of 0 never prompts.
    if (lines >= static_cast<uint16_t>(screen - 1) && more) {
      if (!MorePrompt()) {
        dos::Close(f);
        DropPendingIO();
        return;
      }
      lines = 0;
    }
  }
  dos::Close(f);
}

void DisplayFile(const Text& name, bool more) {
  Text n = Cut(name);
  if (FileExists(n)) {
    ShowTextFile(n, more);
    return;
  }
  Text ans = Cut(n + ".ANS"), asc = Cut(n + ".ASC");
  if (DoorSession.AnsiOn && FileExists(ans))
    ShowTextFile(ans, more);
  else if (FileExists(asc))
    ShowTextFile(asc, more);
}

void TypeFilePrompt() {
  Text name;
  DrawBar(" " + CenterText(DoorText(TextTypeFile), 80, '\xC4'),
          " [^" + Text::Of('\xFA', 76) + "^]");
  SaveLocalCursor();
  pc::Console& con = pc::TheMachine().console;
  con.TextColor(DoorSession.StatusHighlightColor);
  con.TextBackground(DoorSession.StatusBackColor);
  PlaceScreenCursor(3, 2);
  for (;;) {
    uint8_t c = PromptKey(con);
    if (c == 13) break;
    if (c == 27) {
      name.clear();
      break;
    }
    if (c >= 32 && c <= 154) {
      if (name.size() < 76) {
        name += static_cast<char>(c);
        con.WriteChar(c);
      }
    } else if (c == 8 && !name.empty()) {
      name.erase(name.size() - 1, 1);
      con.WriteChar(8);
      con.WriteChar(0xFA);
      con.WriteChar(8);
    }
  }
  RestoreLocalCursor();
  ShowStatusPage(DoorSession.StatusPage);
  if (FileExists(name)) {
    DoorNewLine();
    DisplayFile(name, true);
  }
}
