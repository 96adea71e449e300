#include "platform/host/children/child_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/dos/environment.h"
#include "platform/dos/files.h"
#include "platform/host/attach/console_server.h"
#include "platform/host/identity.h"
#include "platform/host/terminal/key_feed.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/host/terminal/terminal.h"

namespace host {
namespace {

int64_t Millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A descriptor that is readable once the process has ended; -1 where the kernel
// has none (the wait then looks every 50 ms).
int ProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// The terminal has been hung up (closed at its far end): it reads as ended and
// answers no terminal call.
bool TerminalGone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
  termios t{};
  return tcgetattr(fd, &t) != 0 && errno == EIO;
}

// COMSPEC's interpreter, asked for no command: the shell of Alt-J.
bool InteractiveInterpreter(const dos::ChildRequest& request) {
  std::string comspec = dos::GetEnv("COMSPEC");
  comspec = comspec.substr(0, comspec.find_first_of(" \t/;,=+\"[]|<>"));
  std::string host_path;
  if (comspec.empty() || dos::HostPath(comspec, host_path) != 0) return false;
  if (host_path != request.host_path) return false;
  for (size_t i = 1; i < request.args.size(); ++i) {
    const std::string& a = request.args[i];
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'c' || a[1] == 'C')) return false;
  }
  return true;
}

}  // namespace

bool SysopConsoles::Open(const dos::ChildRequest& request, ChildConsole& console,
                         std::string& why) {
  place_ = Place::kNone;
  own_session_ = false;
  int origin = parts_.keyboard ? parts_.keyboard->last_origin() : 0;
  int rows = 0, cols = 0;
  if (origin > 0 && parts_.server && parts_.server->ConsoleOf(origin, rows, cols)) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      why = std::string("no pseudo-terminal for the shell on the attached console: ") +
            std::strerror(errno);
      if (master >= 0) close(master);
      WriteAll(2, host::ProgramName() + ": " + why + "\n");
      return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    pty_ = master;
    place_ = Place::kPty;
    own_session_ = true;
    console.session_terminal = name;
    parts_.server->BeginChild(origin, master, "The sysop is in a DOS shell on another console");
    return true;
  }
  if (parts_.terminal) {
    parts_.terminal->HandOver();
    console.in = parts_.terminal->in_fd();
    console.out = console.err = parts_.terminal->out_fd();
    place_ = Place::kTerminal;
    if (parts_.server)
      parts_.server->BeginChild(0, -1, "The sysop is in a DOS shell at the door's own terminal");
    return true;
  }
  // No terminal to type on. The interpreter for the sysop (COMSPEC's, without /C)
  // would have nobody to serve; another program gets nothing to read (never the
  // key feed's keys, never the caller's) and writes where the door's last words go.
  if (InteractiveInterpreter(request)) {
    why =
        "no shell: the sysop has no console here (keys from a feed or a script); the door "
        "goes on";
    WriteAll(2, host::ProgramName() + ": " + why + "\n");
    return false;
  }
  null_ = open("/dev/null", O_RDWR | O_CLOEXEC);
  console.in = null_;
  console.out = parts_.stdout_is_caller ? 2 : 1;
  console.err = 2;
  if (parts_.server) parts_.server->BeginChild(0, -1, "A program runs; the door is back after it");
  return true;
}

int SysopConsoles::Wait(pid_t pid) {
  int pidfd = ProcessDescriptor(pid);
  int64_t kill_at = -1;
  bool hung_up = false, killed = false;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    int timeout = pidfd >= 0 ? -1 : 50;
    if (kill_at >= 0 && !killed) {
      int64_t left = kill_at - Millis();
      timeout = static_cast<int>(left < 0 ? 0 : left > 50 ? 50 : left);
    }
    bool gone = false;
    if (parts_.server) {
      parts_.server->ServeChild(pidfd, timeout, gone);
    } else {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, pidfd >= 0 ? 1 : 0, timeout);
    }
    // The shell's console or the sysop's terminal went away, or the door is asked
    // to end: the shell is hung up, and killed if it does not end by that.
    if (!hung_up && (gone || (parts_.ending && parts_.ending()))) {
      hung_up = true;
      kill_at = Millis() + kHangUpGraceMillis;
      if (pty_ >= 0) {
        if (parts_.server) parts_.server->HangUpShell();
        close(pty_);
        pty_ = -1;
      }
      kill(pid, SIGHUP);
    }
    if (kill_at >= 0 && !killed && Millis() >= kill_at) {
      killed = true;
      if (own_session_) kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

void SysopConsoles::Close() {
  if (parts_.server) parts_.server->EndChild();
  if (pty_ >= 0) {
    close(pty_);
    pty_ = -1;
  }
  // What the sysop typed at the terminal meanwhile is no key for the door.
  if (parts_.terminal) {
    int fd = parts_.terminal->in_fd();
    if (place_ == Place::kTerminal && TerminalGone(fd)) {
      if (parts_.terminal_gone) parts_.terminal_gone();
    } else {
      tcflush(fd, TCIFLUSH);
    }
  }
  if (parts_.keyboard) parts_.keyboard->Drop();
  if (null_ >= 0) {
    close(null_);
    null_ = -1;
  }
  place_ = Place::kNone;
}

}  // namespace host
