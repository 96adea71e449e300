// A child program's console is the sysop's, never the caller's line, as a DOS
// child's CON is the PC's own keyboard and screen: the terminal of the `tty`
// console; a pseudo-terminal relayed to the attached console the sysop typed on
// last (Alt-J there); with neither, nothing to read, and the door's standard
// output (standard error when that is the caller) to write to. While the child
// runs, the attached consoles are served; afterwards what the sysop typed meanwhile
// is dropped everywhere, and a terminal that went away ends the door.
#pragma once

#include <functional>
#include <string>

#include "platform/host/children/host_process.h"

namespace host {

class ConsoleServer;
class KeyFeed;
class Terminal;

class SysopConsoles : public ChildConsoles {
 public:
  struct Parts {
    Terminal* terminal = nullptr;         // the `tty` console, if that is the console
    ConsoleServer* server = nullptr;      // attached consoles, if the door takes them
    KeyFeed* keyboard = nullptr;          // the feed the keyboard is refilled from
    bool stdout_is_caller = false;        // a caller on standard input and output
    std::function<bool()> ending;         // a signal has asked the door to end
    std::function<void()> terminal_gone;  // the sysop's terminal has gone away
  };
  explicit SysopConsoles(Parts parts) : parts_(std::move(parts)) {}

  bool Open(const dos::ChildRequest& request, ChildConsole& console, std::string& why) override;
  int Wait(pid_t pid) override;
  void Close() override;

  // A console gets this long to end its shell after a hang-up before it is killed.
  static constexpr int kHangUpGraceMillis = 2000;

 private:
  enum class Place { kNone, kTerminal, kPty };
  Parts parts_;
  Place place_ = Place::kNone;
  int pty_ = -1;
  int null_ = -1;
  bool own_session_ = false;
};

}  // namespace host
