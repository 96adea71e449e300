#include "platform/host/children/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace host {

namespace {
std::atomic<pid_t> running_child{0};
}  // namespace

pid_t PosixProcesses::RunningChild() {
  return running_child.load();
}

namespace {

uint16_t DosError(int e) {
  switch (e) {
    case ENOENT:
      return dos::error::kFileNotFound;
    case ENOTDIR:
      return dos::error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return dos::error::kAccessDenied;
    case ENOEXEC:
      return 11;  // invalid format
    case ENOMEM:
      return 8;
    case E2BIG:
      return 10;  // invalid environment
    case EMFILE:
    case ENFILE:
      return dos::error::kTooManyOpenFiles;
    default:
      return dos::error::kGeneralFailure;
  }
}

// Descriptors of the child's standard handles are first put out of the way, so
// one binding cannot overwrite another's source.
constexpr int kStaging = 100;

}  // namespace

dos::ChildResult PosixProcesses::Run(const dos::ChildRequest& request) {
  dos::ChildResult result;
  ChildConsole console;
  std::string why;
  if (before_child) before_child();
  if (consoles && !consoles->Open(request, console, why)) {
    result.error = dos::error::kGeneralFailure;
    return result;
  }
  bool session = !console.session_terminal.empty();
  const int console_fds[3] = {console.in, console.out, console.err};
  // The descriptor of each standard handle in this process (-1: none of ours).
  auto source = [&](const dos::StandardBinding& b) {
    if (b.kind == dos::StandardBinding::Kind::kDevice)
      return session ? -1 : console_fds[b.device >= 0 && b.device < 3 ? b.device : 1];
    return b.kind == dos::StandardBinding::Kind::kFile ? b.file : -1;
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    const dos::StandardBinding& b = request.handles[static_cast<size_t>(i)];
    if (b.kind == dos::StandardBinding::Kind::kDevice && session) {
      // The first open of its terminal by a session leader makes it the session's.
      posix_spawn_file_actions_addopen(&actions, kStaging + i, console.session_terminal.c_str(),
                                       O_RDWR, 0);
    } else if (b.kind == dos::StandardBinding::Kind::kDevice) {
      posix_spawn_file_actions_adddup2(&actions, source(b), kStaging + i);
    } else if (b.kind == dos::StandardBinding::Kind::kFile) {
      ::lseek(b.file, static_cast<off_t>(b.position), SEEK_SET);
      posix_spawn_file_actions_adddup2(&actions, b.file, kStaging + i);
    } else {
      // A closed handle: nothing there, and not the next file the child opens.
      posix_spawn_file_actions_addopen(&actions, kStaging + i, "/dev/null", O_RDWR, 0);
    }
  }
  for (int i = 0; i < 3; ++i) {
    posix_spawn_file_actions_adddup2(&actions, kStaging + i, i);
    posix_spawn_file_actions_addclose(&actions, kStaging + i);
  }
  // Whatever else the door holds stays the door's, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!request.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              (session ? POSIX_SPAWN_SETSID : 0)));

  std::vector<char*> argv, envp;
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Ctrl-C at the terminal reaches the child and this process alike: only the
  // child ends by it, as under DOS.
  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  // A program expects blocking standard handles; the door's own may not be.
  int fds[3], flags[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = source(request.handles[static_cast<size_t>(i)]);
    flags[i] = fds[i] >= 0 ? ::fcntl(fds[i], F_GETFL) : -1;
    if (flags[i] >= 0 && (flags[i] & O_NONBLOCK)) ::fcntl(fds[i], F_SETFL, flags[i] & ~O_NONBLOCK);
  }

  pid_t pid = 0;
  int e = posix_spawn(&pid, request.host_path.c_str(), &actions, &attr, argv.data(), envp.data());
  if (e != 0) {
    result.error = DosError(e);
  } else {
    running_child = pid;
    int status = 0;
    if (consoles) {
      status = consoles->Wait(pid);
    } else {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    running_child = 0;
    if (WIFEXITED(status)) {
      result.code = static_cast<uint8_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
      result.type = 1;
    } else if (WIFSIGNALED(status)) {
      result.code = static_cast<uint8_t>(128 + WTERMSIG(status));  // as shells report it
    }
  }

  for (int i = 0; i < 3; ++i)
    if (fds[i] >= 0 && flags[i] >= 0) ::fcntl(fds[i], F_SETFL, flags[i]);
  if (consoles) consoles->Close();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 3; ++i) {
    const dos::StandardBinding& b = request.handles[static_cast<size_t>(i)];
    if (b.kind == dos::StandardBinding::Kind::kFile) {
      off_t at = ::lseek(b.file, 0, SEEK_CUR);
      result.positions[static_cast<size_t>(i)] = at < 0 ? b.position : static_cast<uint32_t>(at);
    }
  }
  return result;
}

}  // namespace host
