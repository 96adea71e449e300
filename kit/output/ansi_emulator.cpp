/*
 * Draws text with ANSI sequences on the PC text console. EmulateText passes runs of plain
 * characters straight on and hands the rest to EmulateChar, which walks AnsiEmulator.state from
 * ESC through the parameters to a final byte; ExecuteSequence acts on that and ResetParser makes
 * ready for the next. The state outlives a call, so a sequence may be split between two writes.
 * Bytes after the ESC are also held, to be shown if the sequence cannot be understood.
 */
#include "kit/output/ansi_emulator.h"

#include "platform/pc/machine.h"

AnsiEmulatorRecord AnsiEmulator;

bool ModeChangeLock = true;
bool EraseDefaultZero = false;
bool ReverseDropsBlink = false;
bool HoldAtRightEdge = false;
uint8_t EmuScreenWidth = 80;
uint8_t EmuScreenHeight = 25;

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kBel = 7, kBs = 8, kLf = 10, kFf = 12, kCr = 13;

// The PC colour of each ANSI colour digit.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

pc::Console& Con() {
  return pc::TheMachine().console;
}

uint8_t SwapHalves(uint8_t attr) {
  return static_cast<uint8_t>(attr << 4 | attr >> 4);
}

// What the text state acts on itself instead of handing to the console.
bool IsSpecial(uint8_t c) {
  return c == kEsc || c == kLf || c == kFf || c == kBel;
}

int WindowWidth(pc::Console& con) {
  return con.win_right() - con.win_left() + 1;
}

// Positions below 1 are raised to 1; the console ignores the rest outside the window.
void GoTo(int x, int y) {
  Con().GotoXY(x < 1 ? 1 : x, y < 1 ? 1 : y);
}

// With `controls`, a form feed or bell that ended a sequence acts as in plain text: ESC [ 5 BEL
// shows "[5" and beeps.
void WriteHeld(bool controls) {
  AnsiEmulatorRecord& e = AnsiEmulator;
  pc::Console& con = Con();
  for (int i = 0; i < e.heldCount; ++i) {
    uint8_t c = e.held[i];
    if (controls && c == kFf)
      con.ClrScr();
    else if (controls && c == kBel)
      EmuBeep();
    else
      con.WriteChar(c);
  }
}

// The byte that broke the sequence is already held and shown with the rest. The write comes first,
// since ResetParser empties the held bytes.
void Abandon() {
  WriteHeld(false);
  ResetParser();
}

int WindowHeight(pc::Console& con) {
  return con.win_bottom() - con.win_top() + 1;
}

void ClearColumns(int a, int b, int row) {
  pc::Console& con = Con();
  // A row outside the window would be ignored by the move and blank the cursor's row.
  if (row < 1 || row > WindowHeight(con)) return;
  con.GotoXY(a, row);
  // Spaces written up to the last column would wrap the cursor and could scroll the window's last
  // row.
  if (b == EmuScreenWidth) {
    con.ClrEol();
    return;
  }
  for (int i = a; i <= b; ++i) con.WriteChar(' ');
}

// text_attr holds the colours as displayed, so under reverse video each parameter swaps them back,
// changes them and swaps again. From 0x07, ESC [ 7 ; 31 m first gives 0x70; then 0x07 becomes
// 0x04, displayed as 0x40.
void SetAttributes() {
  AnsiEmulatorRecord& e = AnsiEmulator;
  pc::Console& con = Con();
  for (int i = 0; i < e.paramCount; ++i) {
    uint8_t attr = con.text_attr;
    if (e.reverse) attr = SwapHalves(attr);
    uint8_t fg = attr & 0x0F;
    uint8_t bgbits = attr & 0xF0;
    int p = e.param[i];
    if (p == 0) {
      attr = 0x07;
      e.reverse = e.bold = e.blink = false;
    } else if (p == 1 || p == 4) {  // underline is shown as high intensity
      e.bold = true;
    } else if (p == 5 || p == 6) {
      e.blink = true;
    } else if (p == 7) {
      e.reverse = true;
    } else if (p == 8) {
      attr = 0x00;
    } else if (p == 27) {
      e.reverse = false;
    } else if (p >= 30 && p <= 37) {
      attr = static_cast<uint8_t>(bgbits | kPcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
      attr = static_cast<uint8_t>(fg | kPcColour[p - 40] << 4);
    }
    if (e.reverse) {
      attr = SwapHalves(attr);
      // The swap carries the intensity bit into the blink bit: a bold 0x0F becomes 0xF0, here
      // 0x70, and bold then makes it 0x78.
      if (ReverseDropsBlink) attr &= 0x7F;
    }
    // Set last, because a colour parameter replaces its whole half of the byte: with bold on, 31
    // turns 0x0F into 0x04, and this makes it 0x0C.
    if (e.bold) attr |= 0x08;
    if (e.blink) attr |= 0x80;
    con.text_attr = attr;
  }
}

// When holding, a glyph written in the last column has already wrapped the cursor. Whether that
// moved down or scrolled, the glyph now stands one row above, so the cursor goes back onto it and
// the next glyph overwrites it.
void WriteText(uint8_t c) {
  pc::Console& con = Con();
  if (!HoldAtRightEdge) {
    con.WriteChar(c);
    return;
  }
  int last = WindowWidth(con);
  bool at_edge = con.WhereX() == last;
  con.WriteChar(c);
  // CR and BS move within the line; only a written glyph wraps.
  if (at_edge && c != kCr && c != kBs) con.GotoXY(last, con.WhereY() - 1);
}

void TextState(uint8_t c) {
  pc::Console& con = Con();
  switch (c) {
    case kEsc:
      AnsiEmulator.state = AnsiAfterEsc;
      break;
    case kLf: {
      // The line a scroll brings in gets a black background.
      uint8_t attr = con.text_attr;
      con.text_attr = attr & 0x0F;
      con.WriteChar(kLf);
      con.text_attr = attr;
      break;
    }
    case kFf:
      con.ClrScr();
      break;
    case kBel:
      EmuBeep();
      break;
    default:
      WriteText(c);
      break;
  }
  // EmulateChar held this byte before the call; dropping it keeps the ESC out of what an abandoned
  // sequence shows.
  AnsiEmulator.heldCount = 0;
}

}  // namespace

void ResetParser() {
  AnsiEmulatorRecord& e = AnsiEmulator;
  e.heldCount = 0;
  for (int i = 0; i < AnsiEmulatorRecord::kMaxParams; ++i) {
    e.paramLength[i] = 0;
    e.missing[i] = false;
  }
  // One parameter is open from the start, so the first digit finds its slot at paramCount - 1.
  // Colour modes and the saved cursor are left alone, as they outlast a sequence.
  e.paramCount = 1;
  e.state = AnsiText;
}

void EmulateChar(uint8_t c) {
  AnsiEmulatorRecord& e = AnsiEmulator;
  if (e.state == AnsiText && c >= 32) {  // the common case: a glyph in plain text
    WriteText(c);
    return;
  }
  if (e.heldCount < AnsiEmulatorRecord::kMaxHeld) e.held[e.heldCount++] = c;
  switch (e.state) {
    case AnsiText:
      TextState(c);
      return;
    case AnsiAfterEsc:
      if (c == '[')
        e.state = AnsiAfterBracket;
      else
        Abandon();
      return;
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    int i = e.paramCount - 1;
    if (e.paramLength[i] < AnsiEmulatorRecord::kMaxDigits) e.paramText[i][e.paramLength[i]++] = c;
    e.state = AnsiInNumber;
  } else if (c == '=' || c == '?') {
    // private-mode markers: ignored
  } else if (c == ';') {
    // The first parameter may be empty, as in ESC [ ; 5 H for row 1, column 5, but two semicolons
    // in a row or a sixth parameter abandon the sequence.
    if (e.state == AnsiAfterSemicolon || e.paramCount == AnsiEmulatorRecord::kMaxParams) {
      Abandon();
      return;
    }
    e.state = AnsiAfterSemicolon;
    ++e.paramCount;
  } else {
    ExecuteSequence(c);
    ResetParser();
  }
}

void EmulateText(const Text& text) {
  pc::Console& con = Con();
  con.CheckBreak();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Plain text between sequences goes to the console as one run.
    size_t run = 0;
    // Checked anew for each run, as EmulateChar may have changed the state. Holding at the right
    // edge needs the cursor looked at for each character, so no runs are taken then.
    if (AnsiEmulator.state == AnsiText && !HoldAtRightEdge)
      while (i + run < n && !IsSpecial(text.byte(i + run))) ++run;
    if (run == 0) {
      EmulateChar(text.byte(i++));
      continue;
    }
    con.Write(text.view().substr(i, run));
    i += run;
  }
  con.CheckBreak();
}

void ExecuteSequence(uint8_t final) {
  AnsiEmulatorRecord& e = AnsiEmulator;
  pc::Console& con = Con();
  for (int i = 0; i < AnsiEmulatorRecord::kMaxParams; ++i) {
    e.missing[i] = e.paramLength[i] == 0;
    // A missing parameter counts as 1. Five digits can exceed 16 bits: 99999 is reduced to 34463
    // and stored as -31073.
    uint16_t v = 1;
    if (!e.missing[i]) {
      v = 0;
      for (int k = 0; k < e.paramLength[i]; ++k)
        v = static_cast<uint16_t>(v * 10 + (e.paramText[i][k] - '0'));
    }
    e.param[i] = static_cast<int16_t>(v);  // above 32767 wraps to negative
  }
  if (e.missing[0] && (final == 'J' || final == 'K')) e.param[0] = EraseDefaultZero ? 0 : 2;
  if (e.param[0] == 0 && final >= 'A' && final <= 'D') e.param[0] = 1;

  if (final == 'm') {  // attributes: the most common sequence, no cursor needed
    SetAttributes();
    return;
  }
  int p1 = e.param[0];
  int x = con.WhereX(), y = con.WhereY();
  switch (final) {
    case 'H':  // cursor position: row; column
    case 'f':
      GoTo(e.param[1], p1);
      break;
    case 'A':  // up
      GoTo(x, y - p1);
      break;
    case 'B':  // down
      GoTo(x, y + p1);
      break;
    case 'C':  // right
      GoTo(x + p1, y);
      break;
    case 'D':  // left
      GoTo(x - p1, y);
      break;
    case 'J':  // erase in display
      if (p1 == 0)
        ClearRegion(x, y, EmuScreenWidth, EmuScreenHeight);
      else if (p1 == 1)
        ClearRegion(1, 1, x, y);
      else if (p1 == 2)
        con.ClrScr();
      break;
    case 'K':  // erase in line
      if (p1 == 0)
        con.ClrEol();
      else if (p1 == 1)
        ClearRegion(1, y, x, y);
      else if (p1 == 2)
        ClearRegion(1, y, EmuScreenWidth, y);
      break;
    case 'h':  // screen mode
    case 'l':
      if (!ModeChangeLock && p1 >= 0 && p1 <= 3) {
        con.TextMode(static_cast<uint8_t>(p1));
        EmuScreenWidth = p1 <= 1 ? 40 : 80;
        // Read after TextMode, since the row count belongs to the new mode.
        EmuScreenHeight = static_cast<uint8_t>(pc::TheMachine().video.rows());
      }
      break;
    case 's':  // save cursor
      e.savedColumn = static_cast<uint8_t>(x);
      e.savedRow = static_cast<uint8_t>(y);
      break;
    case 'u':  // restore cursor
      con.GotoXY(e.savedColumn, e.savedRow);
      break;
    default:
      WriteHeld(true);
      break;
  }
}

void ClearRegion(int x1, int y1, int x2, int y2) {
  pc::Console& con = Con();
  int x = con.WhereX(), y = con.WhereY();
  // Rows below the window are not there: the region ends with the window's last row.
  if (y2 > WindowHeight(con)) {
    // The region's real end lies below, so the last row is cleared whole: at width 80 in a 24-row
    // window, an end at column 10 of row 25 becomes column 80 of row 24.
    y2 = WindowHeight(con);
    x2 = EmuScreenWidth;
  }
  if (y1 > y2) return;
  if (y1 == y2) {
    ClearColumns(x1, x2, y1);
  } else {
    ClearColumns(x1, EmuScreenWidth, y1);
    for (int row = y1 + 1; row < y2; ++row) ClearColumns(1, EmuScreenWidth, row);
    ClearColumns(1, x2, y2);
  }
  con.GotoXY(x, y);
}

void EmuBeep() {
  pc::Machine& m = pc::TheMachine();
  m.speaker.Sound(400);
  m.Delay(150'000);
  m.speaker.Sound(300);
  m.Delay(100'000);
  m.speaker.NoSound();
}

void InitAnsiEmulator() {
  AnsiEmulator = AnsiEmulatorRecord{};
  // The settings live outside the record, so the assignment above does not reach them.
  ModeChangeLock = true;
  EraseDefaultZero = false;
  ReverseDropsBlink = false;
  HoldAtRightEdge = false;
  EmuScreenWidth = 80;
  EmuScreenHeight = 25;
  ResetParser();
}
