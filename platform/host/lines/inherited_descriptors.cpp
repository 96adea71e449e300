#include "platform/host/lines/inherited_descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace host {
namespace {

struct Noted {
  int fd = -1;
  int flags = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool tty = false;
  termios settings{};
  pid_t foreground = -1;  // when the terminal is the door's controlling one
};

constexpr int kMost = 16;
Noted noted[kMost];
int count = 0;

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void BlockTtou(sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
}

bool StillThere(const Noted& n) {
  struct stat st {};
  return fstat(n.fd, &st) == 0 && st.st_dev == n.dev && st.st_ino == n.ino;
}

}  // namespace

void TakeBackForeground() {
  for (int i = 0; i < count; ++i) {
    const Noted& n = noted[i];
    if (n.foreground <= 0 || !StillThere(n) || tcgetpgrp(n.fd) == n.foreground) continue;
    sigset_t old;
    BlockTtou(old);
    tcsetpgrp(n.fd, n.foreground);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
}

void NoteInheritedDescriptor(int fd) {
  if (fd < 0 || count == kMost) return;
  for (int i = 0; i < count; ++i)
    if (noted[i].fd == fd) return;
  Noted n;
  n.fd = fd;
  n.flags = fcntl(fd, F_GETFL);
  struct stat st {};
  if (n.flags < 0 || fstat(fd, &st) != 0) return;
  n.dev = st.st_dev;
  n.ino = st.st_ino;
  n.tty = tcgetattr(fd, &n.settings) == 0;
  if (n.tty) n.foreground = tcgetpgrp(fd);
  noted[count++] = n;
}

void NoteStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) NoteInheritedDescriptor(fd);
  static bool registered = false;
  if (!registered) registered = std::atexit(RestoreInheritedDescriptors) == 0;
}

void RestoreInheritedDescriptors() {
  for (int i = 0; i < count; ++i) {
    const Noted& n = noted[i];
    if (!StillThere(n)) continue;
    if (fcntl(n.fd, F_GETFL) != n.flags) fcntl(n.fd, F_SETFL, n.flags);
    if (!n.tty) continue;
    // The terminal's settings can be changed only from its foreground; a child that
    // took it (a shell with job control) and did not give it back left the door in
    // the background, where taking it back or setting it would stop the door.
    sigset_t old;
    BlockTtou(old);
    if (n.foreground > 0 && tcgetpgrp(n.fd) != n.foreground) tcsetpgrp(n.fd, n.foreground);
    termios now{};
    if (tcgetattr(n.fd, &now) == 0 && !SameSettings(now, n.settings))
      tcsetattr(n.fd, TCSANOW, &n.settings);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
}

}  // namespace host
