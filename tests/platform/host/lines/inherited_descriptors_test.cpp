#include "platform/host/lines/inherited_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

// In a session of its own on a fresh pty (its controlling terminal), a child
// changes the flags and settings, a "shell" takes the foreground and keeps it, and
// a descriptor is replaced by dup2. The exit code lists what was not put back.
int RunInOwnSession() {
  int master = -1, slave = -1;
  if (setsid() < 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 64;
  if (ioctl(slave, TIOCSCTTY, 0) != 0) return 65;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 66;
  NoteInheritedDescriptor(slave);
  NoteInheritedDescriptor(pipe_fds[0]);
  const int flags = fcntl(slave, F_GETFL);
  termios cooked{};
  tcgetattr(slave, &cooked);

  fcntl(slave, F_SETFL, flags | O_NONBLOCK);
  termios raw = cooked;
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  pid_t shell = fork();
  if (shell == 0) {
    setpgid(0, 0);
    pause();
    _exit(0);
  }
  setpgid(shell, shell);
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(slave, shell);
  signal(SIGTTOU, SIG_DFL);
  // The pipe's number now names /dev/null, whose flags are not the pipe's to restore.
  int null = open("/dev/null", O_RDONLY | O_NONBLOCK);
  dup2(null, pipe_fds[0]);
  const int null_flags = fcntl(pipe_fds[0], F_GETFL);

  RestoreInheritedDescriptors();
  int wrong = 0;
  if (fcntl(slave, F_GETFL) != flags) wrong |= 1;
  termios now{};
  tcgetattr(slave, &now);
  if (now.c_lflag != cooked.c_lflag || now.c_iflag != cooked.c_iflag ||
      now.c_oflag != cooked.c_oflag)
    wrong |= 2;
  if (tcgetpgrp(slave) != getpgrp()) wrong |= 4;
  if (fcntl(pipe_fds[0], F_GETFL) != null_flags) wrong |= 8;
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  return wrong;
}

TEST(InheritedDescriptors, FlagsSettingsAndForegroundPutBack) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(RunInOwnSession());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 1 flags, 2 settings, 4 foreground group, 8 a replaced descriptor touched.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace host
