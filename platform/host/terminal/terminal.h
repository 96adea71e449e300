// The `tty` console: the video model drawn on the sysop's real terminal (code
// page 437 as Unicode glyphs, the sixteen PC colours and blink, the cursor), and
// the terminal's keys decoded into the BIOS keyboard. The terminal is taken over
// only when the program first draws or reads a key, and put back on every exit.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "platform/host/real_clock.h"
#include "platform/host/terminal/key_feed.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/host/terminal/screen_painter.h"
#include "platform/pc/machine.h"

namespace host {

class Terminal : public pc::Display {
 public:
  Terminal(int in_fd, int out_fd, RealClock& clock);
  ~Terminal() override;

  void Present(const pc::TextVideo& video) override;
  void StandardOutput(std::string_view bytes) override;
  void StandardError(std::string_view bytes) override;
  void AfterScreen(std::string_view bytes) override;
  void Shutdown() override;

  // Joins the machine: reads keys once the program asks for them.
  void Attach();
  bool taken_over() const { return taken_over_; }
  // A child program gets the terminal as it was found; the next draw or key
  // request takes it again and draws the whole screen.
  void HandOver();

  // The SGR sequence that shows a PC attribute in colour or monochrome mode.
  static std::string AttributeSgr(uint8_t attr, bool colour) {
    return ScreenPainter::AttributeSgr(attr, colour);
  }
  // Where keys from elsewhere (an attached console) join the terminal's.
  KeyFeed& keys() { return keys_; }
  // The terminal's descriptors, a child program's console while it runs.
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }

  // Async-signal-safe: the terminal as it was found, for fatal signals.
  static void RestoreFromSignal();

 private:
  void TakeOver();
  void Redraw(const pc::TextVideo& video, bool full);

  int in_fd_, out_fd_;
  termios saved_{};
  bool have_saved_ = false;
  bool taken_over_ = false;
  bool handed_over_ = false;  // a child had it: what was typed until it is back is no key
  bool shut_down_ = false;
  KeyFeed keys_;
  ScreenPainter painter_;
  int term_rows_ = 0, term_cols_ = 0;
  std::string trailer_;        // standard output after the takeover, printed again at the end
  std::string error_trailer_;  // standard error meanwhile, printed at the end
  PlainText plain_, plain_error_;
};

}  // namespace host
