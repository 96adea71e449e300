/*
 * Builds and paints the two bar rows above the door's own text window. ShowStatusPage has
 * BuildPage make two caret-marked lines, DrawBar paints them, and PutBarText lays single marks
 * over the result. DrawBar, RemoveBar and PutBarText share one saved cursor slot, so each saves
 * and hides the cursor before it draws, then restores and shows it. While the bar is up the
 * console window starts at screen row 3, so showing or removing the bar also shifts the saved row
 * by 2.
 */
#include "kit/console/status_bar.h"

#include <cctype>

#include "kit/console/hot_keys.h"
#include "kit/output/text_builders.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "platform/pc/machine.h"

// False means the next caret switches to the highlight colour, true that it switches back to the
// text colour.
bool BarCaretState = false;
char CursorShape = 'U';
uint8_t BarLevelWidth = 3;
uint8_t BarMinutesWidth = 3;

namespace {

// One slot, not a stack: a second SaveLocalCursor before the restore overwrites the first
// position. Column and row count from the console window's corner, not the screen's.
struct SavedCursor {
  int column = 1, row = 1;
  uint8_t attr = 0x07;
} saved;

pc::Console& Con() {
  return pc::TheMachine().console;
}

Text N(int32_t value, uint8_t width) {
  return NumberText(value, width);
}
Text P(const Text& text, uint8_t width) {
  return PadText(text, width, ' ');
}

const char kLine = static_cast<char>(196);

void BuildPage(uint8_t page, Text& l1, Text& l2) {
  const DropFileRecord& d = DoorSession.DropFile;
  switch (page) {
    case BarPageCaller:
      l1 = " User [^" + P(d.UserName(), 30) + "^][^" + P(d.Location(), 30) + "^]  Vip [ ]";
      l2 = " Comment [^" + P(d.Comment(), 45) + "^]  Help F5-F8   Chat [ ]";
      break;
    case BarPageCounters: {
      Text level = N(d.SecurityLevel(), 3), minutes = N(BarMinutesLeft(), 3);
      // The widths are taken from the finished text, since a number wider than three digits pushes
      // the rest of its line to the right.
      BarLevelWidth = static_cast<uint8_t>(level.size());
      BarMinutesWidth = static_cast<uint8_t>(minutes.size());
      l1 = " LvL [^" + level + "^] UL(#/Mb) [^" + N(d.Uploads(), 5) + "^/^" +
           N(d.UploadBytes() / 1000000, 5) + "^] Posted  [^" + N(d.MessagesPosted(), 5) +
           "^] Calls [^" + N(d.Calls(), 5) + "^]";
      l2 = " Min [^" + minutes + "^] DL(#/Mb) [^" + N(d.Downloads(), 5) + "^/^" +
           N(d.DownloadBytes() / 1000000, 5) + "^] Recived [^" + N(d.MessagesReceived(), 5) +
           "^] Kill User [ ]";
      break;
    }
    case BarPageTransfers:
      l1 = " UL Week [^" + N(d.UploadBytesWeek(), 11) + "^]      UL Month [^" +
           N(d.UploadBytesMonth(), 11) + "^]      Byte Cred [^" + N(d.ByteCredit(), 11) + "^]";
      l2 = " DL Week [^" + N(d.DownloadBytesWeek(), 11) + "^]      DL Month [^" +
           N(d.DownloadBytesMonth(), 11) + "^]      File Cred [^" + N(d.FileCredit(), 11) + "^]";
      break;
    case BarPageConnection:
      l1 = " Baud rate  [^" + N(d.BaudRate(), 5) + "^] Top UL CPS [^" + N(d.TopUploadCps(), 4) +
           "^] Lastdate [^" + d.LastDate() + "^] First date [^" + d.FirstDate() + "^]";
      l2 = " Lock rate [^" + N(d.LockRate(), 6) + "^] Top DL CPS [^" + N(d.TopDownloadCps(), 4) +
           "^] Lasttime [^" + d.LastTime() + "^] Birthdate  [^" + d.BirthDate() + "^]";
      break;
    case BarPageAltKeys:
      l1 = DoorText(TextBarAlt1);
      l2 = DoorText(TextBarAlt2);
      if (DoorKeyCount() > 0) l2 += DoorText(TextBarDoorKeys);
      break;
    case BarPageDoorKeys:
      // Five keys a line, each in its own columns, its help cut to what the name leaves.
      for (int i = 0; i < DoorKeyCount(); ++i) {
        const DoorKey& k = DoorKeyAt(i);
        Text name = SysopKeyName(k.key);
        // The 4 are the blank before the slot, the two brackets and the blank after them; carets
        // take no column. A five-letter name leaves 15 - 5 - 4 = 6 columns for its help, and a
        // name above eleven letters leaves none.
        int room = kDoorKeyColumns - static_cast<int>(name.size()) - 4;
        Text slot = "[^" + name + "^] " + P(k.help, static_cast<uint8_t>(room < 0 ? 0 : room));
        (i < 5 ? l1 : l2) += " " + slot;
      }
      break;
    case BarPageShiftArrows:
      l1 = DoorText(TextBarArrows1);
      l2 = DoorText(TextBarArrows2);
      break;
    case BarPageShiftEdit:
      l1 = DoorText(TextBarShift1);
      l2 = DoorText(TextBarShift2);
      break;
    case BarPageFunctionKeys:
      l1 = DoorText(TextBarKeys1);
      l2 = DoorText(TextBarKeys2);
      break;
    case BarPageAbout:
      l1 = DoorSession.DoorTitle;
      l2 = Text(" ") + kLine + kLine + "^[^ Using ^TAMRIX^ Version 2.67 on ^Linux^ hosts" +
           " - Your Ticket To Ride! ^]^" + kLine + kLine;
      break;
    default:
      break;
  }
}

}  // namespace

int16_t BarMinutesLeft() {
  // Without a drop file there is no time limit, and minutes counted from a zero
  // limit since 00:00 would be no reading.
  return DoorSession.DropFileLoaded ? MinutesLeft() : 0;
}

void InitStatusBar() {
  BarCaretState = false;
  CursorShape = 'U';
  BarLevelWidth = BarMinutesWidth = 3;
  saved = SavedCursor{};
}

void SaveLocalCursor() {
  saved.column = Con().WhereX();
  saved.row = Con().WhereY();
  saved.attr = Con().text_attr;
}

void RestoreLocalCursor() {
  Con().GotoXY(saved.column, saved.row);
  Con().text_attr = saved.attr;
}

// Goes through BIOS video function 02h, which counts from 0 over the whole screen, so column 1,
// row 2 is sent as 0 and 1. GotoXY counts within the window and would land below the bar's rows
// while the bar is up.
void PlaceScreenCursor(uint8_t column, uint8_t row) {
  pc::Registers r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.set_dh(static_cast<uint8_t>(row - 1));
  r.set_dl(static_cast<uint8_t>(column - 1));
  pc::TheMachine().cpu.Intr(0x10, r);
}

// Start and end are the cursor's scan lines in an eight-line cell: 0 to 7 fills it, 6 to 7
// underlines. For 'N', bit 5 of the start (0x20) turns the cursor off. An unknown letter changes
// nothing.
void SetCursorShape(char letter) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  uint8_t start, end;
  switch (upper) {
    case 'B':
      start = 0, end = 7;
      break;
    case 'U':
      start = 6, end = 7;
      break;
    case 'H':
      start = 4, end = 7;
      break;
    case 'N':
      start = 0x20, end = 0;
      break;
    default:
      return;
  }
  pc::Registers r;
  r.set_ah(0x01);
  r.set_ch(start);
  r.set_cl(end);
  pc::TheMachine().cpu.Intr(0x10, r);
  // The hidden shape is not remembered, so ShowCursor brings back the last visible one.
  if (upper != 'N') CursorShape = letter;
}

void HideCursor() {
  SetCursorShape('N');
}
void ShowCursor() {
  SetCursorShape(CursorShape);
}

// A caret is not printed but flips the colour. The state carries over to the next line drawn, so
// the carets of a bar text must come in pairs, or the following text starts with its colours
// exchanged.
void DrawBarLine(const Text& text) {
  pc::Console& con = Con();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^') {
      con.TextColor(BarCaretState ? DoorSession.StatusTextColor : DoorSession.StatusHighlightColor);
      BarCaretState = !BarCaretState;
    } else {
      con.WriteChar(text.byte(i));
    }
  }
  con.ClrEol();
}

void DrawBar(const Text& line1, const Text& line2) {
  SaveLocalCursor();
  HideCursor();
  pc::Console& con = Con();
  con.TextColor(DoorSession.StatusTextColor);
  con.TextBackground(DoorSession.StatusBackColor);
  PlaceScreenCursor(1, 1);
  DrawBarLine(line1);
  PlaceScreenCursor(1, 2);
  DrawBarLine(line2);
  // Runs when the bar first appears. The window loses its top two rows, so the saved row drops by
  // 2 to mean the same screen line: row 10 of the full window is row 8 of one that starts at row
  // 3. Redrawing a bar already up must not shift it again.
  if (!DoorSession.StatusBarShown) {
    con.Window(1, 3, 80, pc::TheMachine().video.rows());
    saved.row -= 2;
  }
  DoorSession.StatusBarShown = true;
  RestoreLocalCursor();
  ShowCursor();
}

void RemoveBar() {
  // Without this check a second call would move the saved row down two lines with no window change
  // to match.
  if (!DoorSession.StatusBarShown) return;
  SaveLocalCursor();
  HideCursor();
  pc::Console& con = Con();
  // The window is widened first; the saved row then gains the 2 that DrawBar took off, so row 8 is
  // row 10 again.
  con.Window(1, 1, 80, pc::TheMachine().video.rows());
  PlaceScreenCursor(1, 1);
  con.ClrEol();
  PlaceScreenCursor(1, 2);
  con.ClrEol();
  saved.row += 2;
  DoorSession.StatusBarShown = false;
  RestoreLocalCursor();
  ShowCursor();
}

// Writes at a fixed screen position, whether or not the bar is up, and prints carets as they are.
// Positions off the two rows or the 80 columns are ignored.
void PutBarText(uint8_t foreground, uint8_t background, uint8_t column, uint8_t line,
                const Text& text) {
  if ((line != 1 && line != 2) || column < 1 || column > 80) return;
  if (DoorSession.Monochrome) {
    // Monochrome keeps brightness and blinking but drops hue. On a background other than 7, 0x8A
    // (138, blinking and bright) becomes 143 on black; on background 7 it becomes 128, blinking
    // black.
    if (background != 7) {
      background = 0;
      if (foreground <= 6)
        foreground = 7;
      else if (foreground >= 8 && foreground <= 14)
        foreground = 15;
      else if (foreground >= 128 && foreground <= 134)
        foreground = 135;
      else if (foreground >= 136 && foreground <= 142)
        foreground = 143;
    } else {
      foreground = foreground > 128 ? 128 : 0;
    }
  }
  SaveLocalCursor();
  HideCursor();
  pc::Console& con = Con();
  con.TextColor(foreground);
  con.TextBackground(background);
  PlaceScreenCursor(column, line);
  for (size_t i = 0; i < text.size(); ++i) con.WriteChar(text.byte(i));
  RestoreLocalCursor();
  ShowCursor();
}

void ShowStatusPage(uint8_t page) {
  if (page == BarPageRemove) {
    RemoveBar();
    return;
  }
  // The door's keys have a page only when the door has keys.
  bool door_keys = page == BarPageDoorKeys && DoorKeyCount() > 0;
  if ((page < BarPageCaller || page > BarPageAbout) && !door_keys) return;
  Text l1, l2;
  BuildPage(page, l1, l2);
  DrawBar(l1, l2);
  // Reached when a page was drawn: removing the bar or giving a bad number leaves the remembered
  // page alone.
  DoorSession.StatusPage = page;
  const DropFileRecord& d = DoorSession.DropFile;
  if (page == BarPageCaller) {
    // Column 78 is the blank between the brackets of "Vip [ ]": 7 columns up to the name, 30 of
    // name, 2 brackets, 30 of location, then 8 more up to the opening bracket. A changed label or
    // width in BuildPage means counting these columns again.
    if (d.Vip()) PutBarText(0x8A, DoorSession.StatusBackColor, 78, 1, "\x04");
    if (d.ChatMark()) PutBarText(0x8C, DoorSession.StatusBackColor, 78, 2, "\x04");
  } else if (page == BarPageCounters && d.KillUser()) {
    PutBarText(0x8C, DoorSession.StatusBackColor, 62, 2, "\x04");
  }
}
