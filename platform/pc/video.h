// The text video adapter: a screen of character/attribute cells in mode 3 (colour)
// or 7 (monochrome), 25 lines or the 8x8-font mode (43 lines on EGA, 50 on VGA),
// the hardware cursor, and the BIOS video services of interrupt 10h.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/cpu.h"

namespace pc {

enum class Adapter { kMda, kCga, kEga, kVga };

class TextVideo {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kMaxRows = 50;

  void Reset(uint8_t mode, Adapter adapter);

  uint8_t mode() const { return mode_; }
  Adapter adapter() const { return adapter_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool colour() const { return mode_ != 7; }

  // Zero-based cells; positions off the screen read as blank and ignore writes.
  uint8_t Char(int row, int col) const { return static_cast<uint8_t>(Cell(row, col)); }
  uint8_t Attr(int row, int col) const { return static_cast<uint8_t>(Cell(row, col) >> 8); }
  uint16_t Cell(int row, int col) const;
  void SetCell(int row, int col, uint8_t ch, uint8_t attr);
  // Scrolls the rectangle up by `lines` (0 blanks it) and fills with blanks in attr.
  void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr);
  void ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr);

  void SetMode(uint8_t mode);  // clears the screen, 25 lines
  void SetFont8x8();           // 43 or 50 lines, keeps the mode; clears the screen
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  void SetCursor(int row, int col);
  uint8_t cursor_start() const { return cursor_start_; }
  uint8_t cursor_end() const { return cursor_end_; }
  bool cursor_visible() const {
    return (cursor_start_ & 0x20) == 0 && cursor_start_ <= cursor_end_;
  }
  void SetCursorShape(uint8_t start, uint8_t end);

  // Bumped on every change, so a display knows when to draw.
  uint64_t generation() const { return generation_; }

  void Int10(Registers& r);

 private:
  void Touch() { ++generation_; }
  bool Clip(int& top, int& left, int& bottom, int& right) const;
  void MirrorToBda();

  uint8_t mode_ = 3;
  Adapter adapter_ = Adapter::kVga;
  int rows_ = 25;
  int columns_ = kColumns;
  int cursor_row_ = 0, cursor_col_ = 0;
  uint8_t cursor_start_ = 6, cursor_end_ = 7;
  std::array<uint16_t, kColumns * kMaxRows> cells_{};
  uint64_t generation_ = 0;
};

}  // namespace pc
