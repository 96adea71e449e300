// A real terminal for whole-program tests: a private tmux server running one
// command in an 80x25 pane, keys sent by name, the screen read back.
#pragma once

#include <string>

namespace e2e {

class Tmux {
 public:
  // `command` runs through sh in `cwd`; when it ends, the pane stays with its last
  // screen and "EXIT=<level>" printed after it.
  Tmux(const std::string& command, const std::string& cwd, int width = 80, int height = 25);
  ~Tmux();

  void Keys(const std::string& keys);  // tmux key names, space separated
  void Literal(const std::string& text);
  void Resize(int width, int height);
  std::string Screen();                // plain text, one line per row
  std::string ScreenWithAttributes();  // with SGR sequences
  // Polls the screen until it contains `text`; false after `seconds`.
  bool WaitFor(const std::string& text, double seconds = 10, bool attributes = false);
  // Appends everything the program writes to the pane from now on to `path`.
  void Record(const std::string& path);
  // The command's exit level once it ended; -1 when it has not within `seconds`.
  int WaitExit(double seconds = 10);

 private:
  std::string Tmux_(const std::string& args);
  std::string socket_;
};

}  // namespace e2e
