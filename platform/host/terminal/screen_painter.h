// The bytes that bring a terminal from the screen it shows to the video model's:
// only the cells that changed, as UTF-8 with SGR colours, then the cursor. One
// painter per terminal, since each remembers what its terminal shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/video.h"

namespace host {

class ScreenPainter {
 public:
  // `win_top` is the console's first window row (1-based): on a terminal shorter
  // than the model, the rows above it (the status bar) stay and the rest follows
  // the cursor. `full` starts from a cleared terminal.
  std::string Paint(const pc::TextVideo& video, int win_top, int term_rows, int term_cols,
                    bool full);
  // The next paint draws everything (a terminal that lost its screen).
  void Forget() { frame_.clear(); }
  bool fresh() const { return frame_.empty(); }

  // The SGR sequence that shows a PC attribute in colour or monochrome mode.
  static std::string AttributeSgr(uint8_t attr, bool colour);

 private:
  int ViewOffset(const pc::TextVideo& video, int win_top, int rows);

  std::vector<uint16_t> frame_;  // what the terminal shows now
  int frame_rows_ = 0, frame_cols_ = 0;
  int view_fixed_ = 0, view_offset_ = 0;  // rows kept at the top; model rows scrolled off
  int last_cursor_style_ = -1;
};

}  // namespace host
