// DOS EXEC on the host: the child program runs as a process of its own, its
// standard handles bound to this process's 0..2 or to the host files behind the
// DOS handles, its environment the block DOS built. While it runs, Ctrl-C belongs
// to the child (this process ignores it), and the sysop's terminal is handed over.
#pragma once

#include <functional>

#include "platform/dos/exec.h"

namespace host {

class PosixProcesses : public dos::HostProcesses {
 public:
  // Called around the child's run: the terminal put back as it was found, and
  // taken again afterwards.
  std::function<void()> before_child, after_child;

  dos::ChildResult Run(const dos::ChildRequest& request) override;

  // Async-signal-safe: the child running now, 0 when none. A signal that ends the
  // door (SIGTERM, a hang-up) is handed on to it, so the door is not kept waiting
  // for a child that nobody told.
  static pid_t RunningChild();
};

}  // namespace host
