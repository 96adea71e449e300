#include "platform/host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/cp437.h"

namespace host {
namespace {

// What a fatal signal needs to put the terminal back, prepared in advance.
struct SignalRestore {
  std::atomic<bool> armed{false};
  int fd = -1;
  int out_fd = -1;
  termios saved{};
};
SignalRestore signal_restore;
std::atomic<bool> resized{false};

constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?1049l";

void OnResize(int) {
  resized = true;
}

// PC colour number to the ANSI colour digit.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

Terminal::Terminal(int in_fd, int out_fd, RealClock& clock)
    : in_fd_(in_fd), out_fd_(out_fd), clock_(clock), keys_(in_fd, clock) {}

Terminal::~Terminal() {
  Shutdown();
}

void Terminal::Attach() {
  keys_.Attach();
  pc::TheMachine().AddPoller([this] {
    if (!taken_over_ && pc::TheMachine().keyboard.in_use()) TakeOver();
    return false;
  });
}

std::string Terminal::AttributeSgr(uint8_t attr, bool colour) {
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

void Terminal::TakeOver() {
  if (taken_over_ || shut_down_) return;
  taken_over_ = true;
  if (tcgetattr(in_fd_, &saved_) == 0) {
    have_saved_ = true;
    signal_restore.fd = in_fd_;
    signal_restore.out_fd = out_fd_;
    signal_restore.saved = saved_;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &raw);
  }
  signal_restore.out_fd = out_fd_;
  signal_restore.armed = true;
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  WriteAll(out_fd_, "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  frame_.clear();
  keys_.Start();
}

void Terminal::Present(const pc::TextVideo& video) {
  if (shut_down_) return;
  TakeOver();
  bool full = resized.exchange(false) || frame_.empty();
  Redraw(video, full);
}

void Terminal::Redraw(const pc::TextVideo& video, bool full) {
  if (full) {
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      term_rows_ = ws.ws_row;
      term_cols_ = ws.ws_col;
    } else {
      term_rows_ = 25;
      term_cols_ = 80;
    }
  }
  int rows = std::min(video.rows(), term_rows_);
  int cols = std::min(video.columns(), term_cols_);
  int offset = ViewOffset(video, rows);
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
  if (style != last_cursor_style_) {
    out += "\x1b[" + std::to_string(style) + " q";
    last_cursor_style_ = style;
  }
  if (visible) out += "\x1b[?25h";
  last_cursor_visible_ = visible;
  last_cursor_row_ = crow;
  last_cursor_col_ = ccol;
  WriteAll(out_fd_, out);
}

int Terminal::ViewOffset(const pc::TextVideo& video, int rows) {
  // A terminal shorter than the model shows the rows above the text window (the
  // status bar) always, and of the rest the part that holds the cursor.
  if (video.rows() <= rows) {
    view_fixed_ = 0;
    return 0;
  }
  int fixed = pc::TheMachine().console.win_top() - 1;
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

void Terminal::StandardOutput(std::string_view bytes) {
  if (!taken_over_) {
    WriteAll(out_fd_, plain_.Convert(bytes));
    return;
  }
  // The screen shows it as the console would; the host prints it again at the end.
  trailer_ += bytes;
  pc::TheMachine().console.Write(bytes);
}

void Terminal::AfterScreen(std::string_view bytes) {
  if (!taken_over_) {
    WriteAll(out_fd_, plain_.Convert(bytes));
    return;
  }
  trailer_ += bytes;
}

void Terminal::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (taken_over_) {
    pc::Machine& m = pc::TheMachine();
    if (m.clock()) Redraw(m.video, false);
    keys_.Stop();
    WriteAll(out_fd_, kLeave);
    if (have_saved_) tcsetattr(in_fd_, TCSANOW, &saved_);
    signal_restore.armed = false;
    WriteAll(out_fd_, plain_.Convert(trailer_));
  }
  WriteAll(out_fd_, plain_.Finish());
}

void Terminal::HandOver() {
  if (!taken_over_ || shut_down_) return;
  keys_.Stop();
  WriteAll(out_fd_, kLeave);
  if (have_saved_) tcsetattr(in_fd_, TCSANOW, &saved_);
  signal_restore.armed = false;
  taken_over_ = false;
}

void Terminal::RestoreFromSignal() {
  if (!signal_restore.armed) return;
  signal_restore.armed = false;
  int out = signal_restore.out_fd >= 0 ? signal_restore.out_fd : STDOUT_FILENO;
  ssize_t ignored = write(out, kLeave, sizeof kLeave - 1);
  (void)ignored;
  if (signal_restore.fd >= 0) tcsetattr(signal_restore.fd, TCSANOW, &signal_restore.saved);
}

}  // namespace host
