#include "platform/host/terminal/screen_painter.h"

#include <algorithm>

#include "base/cp437.h"

namespace host {
namespace {

// PC colour number to the ANSI colour digit.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string ScreenPainter::AttributeSgr(uint8_t attr, bool colour) {
  std::string s = "\x1b[0";
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  if (colour) {
    s += fg >= 8 ? ";9" : ";3";
    s += static_cast<char>('0' + kAnsiOfPc[fg & 7]);
    s += ";4";
    s += static_cast<char>('0' + kAnsiOfPc[bg]);
  } else {
    // The monochrome adapter: underline for foreground 1 on black, reverse for
    // black on light grey, nothing for black on black, intensity from bit 3.
    if (bg == 7 && (fg & 7) == 0) {
      s += ";7";
    } else if (bg == 0 && (fg & 7) == 0) {
      s += ";8";
    } else if (bg == 0 && (fg & 7) == 1) {
      s += ";4";
    }
    if (fg & 8) s += ";1";
  }
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

std::string ScreenPainter::Paint(const pc::TextVideo& video, int win_top, int term_rows,
                                 int term_cols, bool full) {
  if (frame_.empty()) full = true;
  int rows = std::min(video.rows(), term_rows);
  int cols = std::min(video.columns(), term_cols);
  int offset = ViewOffset(video, win_top, rows);
  if (rows != frame_rows_ || cols != frame_cols_ || offset != view_offset_) full = true;
  view_offset_ = offset;
  // Terminal row r shows the model's row r above the window (the bar), r + offset below.
  auto model_row = [&](int r) { return r < view_fixed_ ? r : r + offset; };
  std::string out;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    frame_.assign(static_cast<size_t>(pc::TextVideo::kMaxRows * pc::TextVideo::kColumns), 0xFFFF);
    frame_rows_ = rows;
    frame_cols_ = cols;
  }
  out += "\x1b[?25l";
  int last_attr = -1;
  bool colour = video.colour();
  for (int r = 0; r < rows; ++r) {
    int c = 0;
    while (c < cols) {
      size_t at = static_cast<size_t>(r * pc::TextVideo::kColumns + c);
      uint16_t cell = video.Cell(model_row(r), c);
      if (frame_[at] == cell) {
        ++c;
        continue;
      }
      out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
      while (c < cols) {
        at = static_cast<size_t>(r * pc::TextVideo::kColumns + c);
        cell = video.Cell(model_row(r), c);
        if (frame_[at] == cell) break;
        uint8_t attr = static_cast<uint8_t>(cell >> 8);
        if (attr != last_attr) {
          out += AttributeSgr(attr, colour);
          last_attr = attr;
        }
        uint8_t ch = static_cast<uint8_t>(cell);
        cp437::AppendUtf8(out, ch == 0 ? U' ' : cp437::Glyph(ch));
        frame_[at] = cell;
        ++c;
      }
    }
  }
  int crow = video.cursor_row(), ccol = video.cursor_col();
  if (crow >= view_fixed_) crow -= offset;
  if (crow < 0) crow = rows;  // above the rows shown: not on the terminal
  bool visible = video.cursor_visible() && crow < rows && ccol < cols;
  if (crow < rows && ccol < cols)
    out += "\x1b[" + std::to_string(crow + 1) + ";" + std::to_string(ccol + 1) + "H";
  // Cursor shape: a block when it fills at least half the cell, else an underline.
  int style = (video.cursor_end() - (video.cursor_start() & 0x1F)) >= 3 ? 2 : 4;
  if (full || style != last_cursor_style_) {
    out += "\x1b[" + std::to_string(style) + " q";
    last_cursor_style_ = style;
  }
  if (visible) out += "\x1b[?25h";
  return out;
}

int ScreenPainter::ViewOffset(const pc::TextVideo& video, int win_top, int rows) {
  // A terminal shorter than the model shows the rows above the text window (the
  // status bar) always, and of the rest the part that holds the cursor.
  if (video.rows() <= rows) {
    view_fixed_ = 0;
    return 0;
  }
  int fixed = win_top - 1;
  if (fixed < 0 || fixed >= rows) fixed = 0;
  if (fixed != view_fixed_) view_offset_ = 0;
  view_fixed_ = fixed;
  int body = rows - fixed, offset = view_offset_;
  int crow = video.cursor_row();
  if (crow >= fixed) {  // a cursor up in the bar is being drawn there: the view stays
    if (crow >= fixed + offset + body) offset = crow - fixed - body + 1;
    if (crow < fixed + offset) offset = crow - fixed;
  }
  return std::clamp(offset, 0, video.rows() - rows);
}

}  // namespace host
