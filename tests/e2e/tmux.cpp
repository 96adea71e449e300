/*
 * Drives a private tmux server by running tmux command lines through popen, all addressed to one
 * socket name that is unique to the process and the object. The constructor starts the session,
 * the destructor kills its server, and between the two the waiting calls poll captured screens.
 * What a command prints comes back as a string, while its error text goes to /dev/null.
 */
#include "tests/e2e/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/e2e/run_binary.h"

namespace e2e {
namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

Tmux::Tmux(const std::string& command, const std::string& cwd, int width, int height) {
  static int counter = 0;
  socket_ = "qrbtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // The sleep keeps the pane alive after the command, so its last screen can still be read. If cd
  // fails, EXIT= shows the status of cd.
  std::string shell = "cd " + Quote(cwd) + " && " + command + "; echo EXIT=$?; sleep 600";
  // Two shells read this text in turn, the one popen starts and the one tmux starts, so it is
  // quoted once for each.
  Tmux_("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
        " -s main " + Quote("sh -c " + Quote(shell)));
}

Tmux::~Tmux() {
  Tmux_("kill-server");
}

std::string Tmux::Tmux_(const std::string& args) {
  return Capture("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
}

void Tmux::Keys(const std::string& keys) {
  Tmux_("send-keys -t main " + keys);
}
void Tmux::Resize(int width, int height) {
  Tmux_("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
}
void Tmux::Literal(const std::string& text) {
  Tmux_("send-keys -t main -l " + Quote(text));
}
// The door's notice that the machine has no syslog, printed before it takes the
// terminal, is left out as Run leaves it out.
std::string Tmux::Screen() {
  return WithoutSyslogNotice(Tmux_("capture-pane -t main -p"));
}
std::string Tmux::ScreenWithAttributes() {
  return Tmux_("capture-pane -t main -p -e");
}

void Tmux::Record(const std::string& path) {
  Tmux_("pipe-pane -t main -o " + Quote("cat >> " + Quote(path)));
}

bool Tmux::WaitFor(const std::string& text, double seconds, bool attributes) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string screen = attributes ? ScreenWithAttributes() : Screen();
    if (screen.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Tmux::WaitExit(double seconds) {
  if (!WaitFor("EXIT=", seconds)) return -1;
  std::string s = Screen();
  // The 5 is the length of "EXIT="; atoi then stops at the first character that is no digit.
  return std::atoi(s.c_str() + s.find("EXIT=") + 5);
}

}  // namespace e2e
