/*
 * Puts text on the video model inside a window and reads keys through INT 16h. Write sends runs of
 * glyphs straight to video memory and leaves controls, wrapping characters and all output without
 * direct_video to WriteChar, which works through PutCell, SetCursor and LineFeed; these choose
 * between the model and INT 10h. The cursor is held by the video model, not here, so moves made
 * elsewhere count. Ctrl-Break only sets a flag, which CheckBreak turns into the handler call at
 * the next write or key request.
 */
#include "platform/pc/console.h"

#include <algorithm>

#include "platform/pc/machine.h"

namespace pc {
namespace {

// The characters WriteChar acts on instead of showing them.
bool IsControl(uint8_t c) {
  return c == 13 || c == 10 || c == 8 || c == 7;
}

}  // namespace

void Console::Reset() {
  Machine& m = TheMachine();
  last_mode_ = m.video.mode();
  left_ = top_ = 1;
  right_ = m.video.columns();
  bottom_ = m.video.rows();
  text_attr = m.video.Attr(m.video.cursor_row(), m.video.cursor_col());
  // Attribute 0 is black on black, and text written with it would not show.
  if (text_attr == 0) text_attr = 0x07;
  direct_video = true;
  pending_scan_ = 0;
  break_pending_ = false;
  // This drops the handler, so SetBreakHandler has to follow Reset.
  on_break_ = nullptr;
  m.cpu.SetVector(0x1B, [this](Registers&) { break_pending_ = true; });
}

void Console::CheckBreak() {
  if (!break_pending_) return;
  // Cleared before the call, because a handler that writes to the console comes back here.
  break_pending_ = false;
  if (on_break_) on_break_();
}

void Console::Window(int x1, int y1, int x2, int y2) {
  TextVideo& v = TheMachine().video;
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > v.columns() || y2 > v.rows()) return;
  left_ = x1;
  top_ = y1;
  right_ = x2;
  bottom_ = y2;
  SetCursor(left_ - 1, top_ - 1);
}

int Console::CursorCol() {
  return TheMachine().video.cursor_col();
}
int Console::CursorRow() {
  return TheMachine().video.cursor_row();
}

void Console::SetCursor(int col, int row) {
  Machine& m = TheMachine();
  if (direct_video) {
    m.video.SetCursor(row, col);
  } else {
    Registers r;
    r.set_ah(0x02);
    r.set_dh(static_cast<uint8_t>(row));
    r.set_dl(static_cast<uint8_t>(col));
    m.cpu.Intr(0x10, r);
  }
}

int Console::WhereX() {
  return CursorCol() + 1 - (left_ - 1);
}
int Console::WhereY() {
  return CursorRow() + 1 - (top_ - 1);
}

void Console::GotoXY(int x, int y) {
  int col = left_ - 1 + x - 1;
  int row = top_ - 1 + y - 1;
  // col and row are zero-based screen positions by now: in a window whose left edge is column 11,
  // x = 5 gives col 14.
  if (x < 1 || y < 1 || col > right_ - 1 || row > bottom_ - 1) return;
  SetCursor(col, row);
}

void Console::PutCell(uint8_t c) {
  Machine& m = TheMachine();
  if (direct_video) {
    m.video.SetCell(CursorRow(), CursorCol(), c, text_attr);
  } else {
    Registers r;
    r.set_ah(0x09);
    r.set_al(c);
    r.set_bl(text_attr);
    r.cx = 1;
    m.cpu.Intr(0x10, r);
  }
}

void Console::LineFeed() {
  int row = CursorRow();
  // A cursor below the window also scrolls it and stays where it is, as only the other branch
  // moves the cursor.
  if (row >= bottom_ - 1) {
    Machine& m = TheMachine();
    if (direct_video) {
      m.video.ScrollUp(top_ - 1, left_ - 1, bottom_ - 1, right_ - 1, 1, text_attr);
    } else {
      Registers r;
      r.set_ah(0x06);
      r.set_al(1);
      r.set_bh(text_attr);
      r.set_ch(static_cast<uint8_t>(top_ - 1));
      r.set_cl(static_cast<uint8_t>(left_ - 1));
      r.set_dh(static_cast<uint8_t>(bottom_ - 1));
      r.set_dl(static_cast<uint8_t>(right_ - 1));
      m.cpu.Intr(0x10, r);
    }
  } else {
    SetCursor(CursorCol(), row + 1);
  }
}

void Console::Beep() {
  // The BIOS teletype beep: a short tone on the speaker.
  Machine& m = TheMachine();
  m.speaker.Sound(800);
  m.Delay(100'000);
  m.speaker.NoSound();
}

void Console::WriteChar(uint8_t c) {
  // Writes at the hardware cursor even when it stands outside the window (the
  // status bar is drawn that way); wrapping and scrolling follow the window.
  int col = CursorCol(), row = CursorRow();
  switch (c) {
    case 13:
      SetCursor(left_ - 1, row);
      return;
    case 10:
      LineFeed();
      return;
    case 8:
      // Stops at the window's left edge and erases nothing.
      if (col > left_ - 1) SetCursor(col - 1, row);
      return;
    case 7:
      Beep();
      return;
    default:
      break;
  }
  PutCell(c);
  // Wraps as soon as the last column is filled, so a full bottom line scrolls the window at once.
  if (col + 1 > right_ - 1) {
    SetCursor(left_ - 1, row);
    LineFeed();
  } else {
    SetCursor(col + 1, row);
  }
}

void Console::Write(std::string_view bytes) {
  CheckBreak();
  TextVideo& v = TheMachine().video;
  for (size_t i = 0; i < bytes.size();) {
    // Straight to video memory, glyphs that stay left of the window's last column go
    // in as a run and the cursor is set once, as the runtime's direct writes do;
    // controls and the character that wraps take the one-character path.
    size_t room = 0;
    int col = CursorCol();
    // Leaves out the last column, where WriteChar must wrap: with right_ at 80 and the cursor in
    // zero-based column 75, room is 4 and the fifth glyph goes through WriteChar.
    if (direct_video && col < right_ - 1) room = static_cast<size_t>(right_ - 1 - col);
    size_t n = 0;
    while (n < room && i + n < bytes.size() && !IsControl(static_cast<uint8_t>(bytes[i + n]))) ++n;
    if (n == 0) {
      WriteChar(static_cast<uint8_t>(bytes[i++]));
      continue;
    }
    int row = CursorRow();
    for (size_t k = 0; k < n; ++k)
      v.SetCell(row, col + static_cast<int>(k), static_cast<uint8_t>(bytes[i + k]), text_attr);
    SetCursor(col + static_cast<int>(n), row);
    i += n;
  }
  CheckBreak();
}

void Console::TextColor(uint8_t colour) {
  // Replaces the blink bit together with the foreground, while TextBackground keeps it: colour
  // 0x8E on attribute 0x17 gives 0x9E.
  text_attr = static_cast<uint8_t>((text_attr & 0x70) | (colour & 0x8F));
}

void Console::TextBackground(uint8_t colour) {
  text_attr = static_cast<uint8_t>((text_attr & 0x8F) | (colour & 0x07) << 4);
}

void Console::ClrEol() {
  int row = CursorRow();
  Machine& m = TheMachine();
  for (int col = CursorCol(); col <= right_ - 1; ++col) m.video.SetCell(row, col, ' ', text_attr);
}

void Console::ClrScr() {
  TheMachine().video.ScrollUp(top_ - 1, left_ - 1, bottom_ - 1, right_ - 1, 0, text_attr);
  SetCursor(left_ - 1, top_ - 1);
}

void Console::TextMode(uint8_t mode) {
  Machine& m = TheMachine();
  Registers r;
  r.set_ah(0x00);
  r.set_al(mode);
  m.cpu.Intr(0x10, r);
  // The mode and size are read back from the model, not assumed from the argument.
  last_mode_ = m.video.mode();
  left_ = top_ = 1;
  right_ = m.video.columns();
  bottom_ = m.video.rows();
}

bool Console::TallMode() {
  Machine& m = TheMachine();
  int before = m.video.rows();
  Registers r;
  r.set_ah(0x11);
  r.set_al(0x12);
  m.cpu.Intr(0x10, r);
  left_ = top_ = 1;
  right_ = m.video.columns();
  bottom_ = m.video.rows();
  // The second test covers a screen that was tall already, where the row count does not change.
  return m.video.rows() != before || before > 25;
}

bool Console::KeyPressed() {
  CheckBreak();
  // The second half of an extended key counts as a key waiting.
  if (pending_scan_ != 0) return true;
  Registers r;
  r.set_ah(0x01);
  TheMachine().cpu.Intr(0x16, r);
  CheckBreak();
  return !r.zero;
}

uint8_t Console::ReadKey() {
  CheckBreak();
  if (pending_scan_ != 0) {
    uint8_t s = pending_scan_;
    pending_scan_ = 0;
    return s;
  }
  Registers r;
  for (;;) {
    r.set_ah(0x00);
    TheMachine().cpu.Intr(0x16, r);
    CheckBreak();
    if (r.ax != 0) break;  // the zero word a Ctrl-Break leaves behind is no key
  }
  uint8_t ch = r.al();
  // F1 arrives as 0x3B00: this call returns 0, and the next returns 0x3B without asking the BIOS.
  if (ch == 0) pending_scan_ = r.ah();
  return ch;
}

}  // namespace pc
