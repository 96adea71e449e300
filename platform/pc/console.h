// The local text console of the runtime: a text window on the video screen, the
// cursor inside it (1-based, window-relative), the current text attribute, and
// writing with wrap and scroll. Output goes straight to video memory or through
// the BIOS video services; both give the same screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace pc {

class Console {
 public:
  // Reads the screen as the program finds it: mode, attribute under the cursor.
  void Reset();

  // The runtime's reaction to Ctrl-Break, checked whenever the console writes or
  // reads a key (the runtime shows "^C" and ends the program).
  void SetBreakHandler(std::function<void()> handler) { on_break_ = std::move(handler); }
  void NoteBreak() { break_pending_ = true; }
  void CheckBreak();

  bool direct_video = true;
  uint8_t text_attr = 0x07;

  // Window corners, 1-based screen columns and rows, inclusive.
  int win_left() const { return left_; }
  int win_top() const { return top_; }
  int win_right() const { return right_; }
  int win_bottom() const { return bottom_; }
  void Window(int x1, int y1, int x2, int y2);  // ignored when not on the screen

  int WhereX();  // window-relative
  int WhereY();
  void GotoXY(int x, int y);  // ignored outside the window

  void Write(std::string_view bytes);
  void WriteChar(uint8_t c);
  // Colour 0..15, plus 128 for blinking; background 0..7 (higher bits ignored).
  void TextColor(uint8_t colour);
  void TextBackground(uint8_t colour);
  void ClrEol();
  void ClrScr();

  uint8_t last_mode() const { return last_mode_; }
  void TextMode(uint8_t mode);  // sets the mode, the whole screen as window
  // The 8x8 font (43/50 lines) in the current mode; false without EGA/VGA.
  bool TallMode();

  // Keys through the BIOS: an extended key reads as 0, then its scan code.
  bool KeyPressed();
  uint8_t ReadKey();

 private:
  void PutCell(uint8_t c);
  void LineFeed();
  void SetCursor(int col, int row);  // zero-based absolute
  int CursorCol();
  int CursorRow();
  void Beep();

  int left_ = 1, top_ = 1, right_ = 80, bottom_ = 25;
  uint8_t last_mode_ = 3;
  uint8_t pending_scan_ = 0;
  bool break_pending_ = false;
  std::function<void()> on_break_;
};

}  // namespace pc
