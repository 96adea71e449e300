/*
 * Holds the screen as 16-bit cells, character in the low byte and attribute in the high, and
 * answers the BIOS video calls from them. Int10 unpacks the registers and goes through the same
 * methods that C++ callers use, so both see one cursor and one set of limits. Mode, font and
 * cursor changes are also copied into the machine's BIOS data area. Rows lie kColumns cells apart
 * whatever the line count, so a change of font never alters the indexing.
 */
#include "platform/pc/video.h"

#include <algorithm>

#include "platform/pc/machine.h"

namespace pc {

void TextVideo::Reset(uint8_t mode, Adapter adapter) {
  adapter_ = adapter;
  SetMode(mode);
}

uint16_t TextVideo::Cell(int row, int col) const {
  // The limit is the present line count, not the array's: with 25 lines, row 30 reads as a blank
  // (20h) in attribute 07h.
  if (row < 0 || row >= rows_ || col < 0 || col >= columns_) return 0x0720;
  return cells_[static_cast<size_t>(row * kColumns + col)];
}

void TextVideo::SetCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= rows_ || col < 0 || col >= columns_) return;
  cells_[static_cast<size_t>(row * kColumns + col)] = static_cast<uint16_t>(ch | attr << 8);
  Touch();
}

// Limits a rectangle to the screen; false when nothing of it is left.
bool TextVideo::Clip(int& top, int& left, int& bottom, int& right) const {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, columns_ - 1);
  return top <= bottom && left <= right;
}

void TextVideo::ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!Clip(top, left, bottom, right)) return;
  int height = bottom - top + 1;
  // A count of 0, or one beyond the height, blanks the whole rectangle: for rows 5 to 9, both 0
  // and 7 become 5, and no row finds a source inside.
  if (lines <= 0 || lines > height) lines = height;
  // Top row first, since each row copies from one below it that must not be overwritten yet.
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      uint16_t v = r + lines <= bottom ? cells_[static_cast<size_t>((r + lines) * kColumns + c)]
                                       : static_cast<uint16_t>(' ' | attr << 8);
      cells_[static_cast<size_t>(r * kColumns + c)] = v;
    }
  }
  Touch();
}

void TextVideo::ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!Clip(top, left, bottom, right)) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  // Bottom row first, the mirror of ScrollUp: the source lies above, and going downwards would
  // smear the top rows over the rest.
  for (int r = bottom; r >= top; --r) {
    for (int c = left; c <= right; ++c) {
      uint16_t v = r - lines >= top ? cells_[static_cast<size_t>((r - lines) * kColumns + c)]
                                    : static_cast<uint16_t>(' ' | attr << 8);
      cells_[static_cast<size_t>(r * kColumns + c)] = v;
    }
  }
  Touch();
}

void TextVideo::SetMode(uint8_t mode) {
  // Only the 80-column text modes exist on this adapter model; 40-column and
  // graphics modes fall back to the adapter's own text mode.
  if (mode != 3 && mode != 7) mode = adapter_ == Adapter::kMda ? 7 : 3;
  // Mode 3 passes the test above, so an MDA still needs it turned into 7 here.
  if (adapter_ == Adapter::kMda) mode = 7;
  mode_ = mode;
  rows_ = 25;
  columns_ = kColumns;
  cells_.fill(0x0720);
  cursor_row_ = cursor_col_ = 0;
  cursor_start_ = mode == 7 ? 11 : 6;
  cursor_end_ = mode == 7 ? 12 : 7;
  MirrorToBda();
  Touch();
}

void TextVideo::SetFont8x8() {
  if (adapter_ != Adapter::kEga && adapter_ != Adapter::kVga) return;
  // Eight-line characters on 400 scan lines give 50 rows; on the EGA's 350 they give 43 whole
  // ones.
  rows_ = adapter_ == Adapter::kVga ? 50 : 43;
  cells_.fill(0x0720);
  cursor_row_ = cursor_col_ = 0;
  MirrorToBda();
  Touch();
}

void TextVideo::SetCursor(int row, int col) {
  // Clamped to the largest screen, not the present one: with 25 lines the cursor may stand on row
  // 30, where Cell reads blank and SetCell does nothing.
  cursor_row_ = std::clamp(row, 0, kMaxRows - 1);
  cursor_col_ = std::clamp(col, 0, kColumns - 1);
  MirrorToBda();
  Touch();
}

void TextVideo::SetCursorShape(uint8_t start, uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
  MirrorToBda();
  Touch();
}

void TextVideo::MirrorToBda() {
  BiosArea& m = TheMachine().memory;
  m.SetBda(bda::kVideoMode, mode_);
  m.SetBdaWord(bda::kScreenColumns, static_cast<uint16_t>(columns_));
  // Column in the low byte and row in the high: row 2, column 5 reads as the word 0205h.
  m.SetBda(bda::kCursorPos, static_cast<uint8_t>(cursor_col_));
  m.SetBda(bda::kCursorPos + 1, static_cast<uint8_t>(cursor_row_));
  m.SetBda(bda::kCursorShape, cursor_end_);
  m.SetBda(bda::kCursorShape + 1, cursor_start_);
  m.SetBda(bda::kScreenRowsMinus1, static_cast<uint8_t>(rows_ - 1));
}

void TextVideo::Int10(Registers& r) {
  switch (r.ah()) {
    case 0x00:  // set mode
      // Bit 7 is dropped, so 83h selects mode 3, and the screen is cleared either way.
      SetMode(r.al() & 0x7F);
      break;
    case 0x01:  // cursor shape
      SetCursorShape(r.ch(), r.cl());
      break;
    case 0x02:  // cursor position (page 0 only)
      SetCursor(r.dh(), r.dl());
      break;
    case 0x03:  // read cursor position and shape
      r.set_dh(static_cast<uint8_t>(cursor_row_));
      r.set_dl(static_cast<uint8_t>(cursor_col_));
      r.set_ch(cursor_start_);
      r.set_cl(cursor_end_);
      break;
    case 0x06:  // scroll up
      ScrollUp(r.ch(), r.cl(), r.dh(), r.dl(), r.al(), r.bh());
      break;
    case 0x07:  // scroll down
      ScrollDown(r.ch(), r.cl(), r.dh(), r.dl(), r.al(), r.bh());
      break;
    case 0x08: {  // read character and attribute at the cursor
      uint16_t cell = Cell(cursor_row_, cursor_col_);
      // A cell is already laid out as the caller expects it, character in AL and attribute in AH.
      r.ax = cell;
      break;
    }
    case 0x09:    // write character and attribute at the cursor, CX times
    case 0x0A: {  // the same, keeping the attribute
      int col = cursor_col_;
      // The run stops at the right edge and leaves the cursor where it was: from column 78, a CX
      // of 5 fills 78 and 79 only.
      for (int i = 0; i < r.cx && col < columns_; ++i, ++col) {
        uint8_t attr = r.ah() == 0x09 ? r.bl() : Attr(cursor_row_, col);
        SetCell(cursor_row_, col, r.al(), attr);
      }
      break;
    }
    case 0x0F:  // current mode
      r.set_al(mode_);
      r.set_ah(static_cast<uint8_t>(columns_));
      r.set_bh(0);
      break;
    case 0x11:  // character generator: AL=12h loads the 8x8 font
      if (r.al() == 0x12 || r.al() == 0x02) SetFont8x8();
      break;
    case 0x12:  // alternate select; BL=10h asks for EGA information
      if (r.bl() == 0x10 && (adapter_ == Adapter::kEga || adapter_ == Adapter::kVga)) {
        r.set_bh(mode_ == 7 ? 1 : 0);
        r.set_bl(3);  // 256 KB
        r.cx = 0x0009;
      }
      break;
    default:
      break;
  }
}

}  // namespace pc
