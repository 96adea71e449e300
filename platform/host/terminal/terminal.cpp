/*
 * Drives a real terminal from the video model, in one of two states: plain or taken over. In the
 * plain state output is converted and written straight through. Present, or the poller that Attach
 * installs once the keyboard is in use, moves to the alternate screen in raw mode; standard output
 * then goes to the console and to a trailer. HandOver steps back so that a later draw can take
 * over again, while Shutdown is final. The saved settings are also copied to a file-level record,
 * because RestoreFromSignal has no Terminal to work with.
 */
#include "platform/host/terminal/terminal.h"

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
  // Set last in TakeOver, after the descriptors and settings are filled in, so a signal that
  // arrives midway finds either nothing to do or a complete record.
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

}  // namespace

Terminal::Terminal(int in_fd, int out_fd, RealClock& clock)
    : in_fd_(in_fd), out_fd_(out_fd), keys_(in_fd, clock) {}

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
    // With both values at zero a read returns at once, with or without bytes, so looking for keys
    // does not block.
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
  painter_.Forget();
  if (handed_over_) {
    // Typed at the child's prompt, or after EXIT before the door's screen was back.
    handed_over_ = false;
    tcflush(in_fd_, TCIFLUSH);
    keys_.Drop();
  }
  keys_.Start();
}

void Terminal::Present(const pc::TextVideo& video) {
  if (shut_down_) return;
  TakeOver();
  // The exchange reads and clears the flag in one step, so a resize during the redraw is kept for
  // the next Present.
  bool full = resized.exchange(false);
  Redraw(video, full);
}

void Terminal::Redraw(const pc::TextVideo& video, bool full) {
  if (full || painter_.fresh()) {
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      term_rows_ = ws.ws_row;
      term_cols_ = ws.ws_col;
    } else {
      term_rows_ = 25;
      term_cols_ = 80;
    }
  }
  WriteAll(out_fd_,
           painter_.Paint(video, pc::TheMachine().console.win_top(), term_rows_, term_cols_, full));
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

void Terminal::StandardError(std::string_view bytes) {
  if (taken_over_)
    error_trailer_ += bytes;
  else
    WriteAll(2, plain_error_.Convert(bytes));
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
    // Redraw is called directly because Present returns early once shut_down_ is set.
    if (m.clock()) Redraw(m.video, false);
    keys_.Stop();
    // The alternate screen is left before the trailers are written, so that they land on the
    // normal screen and stay there.
    WriteAll(out_fd_, kLeave);
    if (have_saved_) tcsetattr(in_fd_, TCSANOW, &saved_);
    signal_restore.armed = false;
    WriteAll(out_fd_, plain_.Convert(trailer_));
    WriteAll(2, plain_error_.Convert(error_trailer_));
  }
  WriteAll(out_fd_, plain_.Finish());
  WriteAll(2, plain_error_.Finish());
}

void Terminal::HandOver() {
  if (!taken_over_ || shut_down_) return;
  keys_.Stop();
  WriteAll(out_fd_, kLeave);
  if (have_saved_) tcsetattr(in_fd_, TCSANOW, &saved_);
  signal_restore.armed = false;
  taken_over_ = false;
  handed_over_ = true;
}

void Terminal::RestoreFromSignal() {
  if (!signal_restore.armed) return;
  // Disarmed first, so a second signal during the restore does not start it again.
  signal_restore.armed = false;
  int out = signal_restore.out_fd >= 0 ? signal_restore.out_fd : STDOUT_FILENO;
  ssize_t ignored = write(out, kLeave, sizeof kLeave - 1);
  (void)ignored;
  if (signal_restore.fd >= 0) tcsetattr(signal_restore.fd, TCSANOW, &signal_restore.saved);
}

}  // namespace host
