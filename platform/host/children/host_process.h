// DOS EXEC on the host: the child program runs as a process of its own, its
// standard handles bound to the sysop's console (DOS's CON) or to the host files
// behind the DOS handles, its environment the block DOS built. While it runs,
// Ctrl-C belongs to the child (this process ignores it). It inherits no other
// descriptor of the door's: the caller's line least of all.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/dos/exec.h"

namespace host {

// Where a child's console is for one run.
struct ChildConsole {
  int in = 0, out = 1, err = 2;  // this process's descriptors for CON's input, output, error
  // A pseudo-terminal's slave: the child leads a session of its own with it as its
  // terminal, and CON is that terminal (in, out and err are not used).
  std::string session_terminal;
};

// The sysop's consoles as a child program's console (child_console.h).
class ChildConsoles {
 public:
  virtual ~ChildConsoles() = default;
  // Before the child starts; false with `why` when it cannot have one.
  virtual bool Open(const dos::ChildRequest& request, ChildConsole& console, std::string& why) = 0;
  // Until the child has ended: its wait status.
  virtual int Wait(pid_t pid) = 0;
  // After it: the consoles are the door's again.
  virtual void Close() = 0;
};

class PosixProcesses : public dos::HostProcesses {
 public:
  // Called before the child starts (the caller's lines write what they hold).
  std::function<void()> before_child;
  // Null: this process's standard streams are the child's console.
  ChildConsoles* consoles = nullptr;

  dos::ChildResult Run(const dos::ChildRequest& request) override;

  // Async-signal-safe: the child running now, 0 when none. A signal that ends the
  // door (SIGTERM, a hang-up) is handed on to it, so the door is not kept waiting
  // for a child that nobody told.
  static pid_t RunningChild();
};

}  // namespace host
