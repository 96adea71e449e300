#include "tests/e2e/run_binary.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/host/door_log.h"
#include "tests/support/descriptors.h"

extern char** environ;

namespace e2e {

std::string BinaryPath(const std::string& name) {
  return std::string(QRB_BINARY_DIR) + "/" + name;
}

std::string FileBytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Every folder handed out, removed when the test program ends.
struct TempDirs {
  std::vector<std::string> paths;
  ~TempDirs() {
    // The error_code overload doesn't throw on a failed removal, so one stubborn folder doesn't
    // keep the rest from being tried.
    std::error_code ec;
    for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
  }
};

TempDirs& Folders() {
  // Built on first call, so the initializer below can use it while globals are still being set up.
  static TempDirs dirs;
  return dirs;
}

// Every door this test program starts (directly, in tmux, under a stand-in host) has
// its consoles in a runtime folder of this program's own, so tests run side by side
// never meet on a node's socket in the user's shared folder.
const bool kPrivateRuntimeFolder = [] {
  // A writable array, because mkdtemp puts the chosen name over the X's.
  char path[] = "/tmp/qrbrun.XXXXXX";
  if (mkdtemp(path)) {
    setenv("XDG_RUNTIME_DIR", path, 1);
    Folders().paths.push_back(path);
  }
  return true;
}();

}  // namespace

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // TAMRIX_ counts as a prefix, PCEXPRESS only as the whole name: a TAMRIX_COM1 set in the
    // developer's shell is dropped even when `env` doesn't mention it.
    bool replaced = name.rfind("TAMRIX_", 0) == 0 || name == "PCEXPRESS";
    for (const std::string& n : env)
      if (n.substr(0, n.find('=')) == name) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  for (const std::string& n : env) envs.push_back(n);
  return envs;
}

void ExecProgram(const std::vector<std::string>& argv, const std::vector<std::string>& envs,
                 const std::string& cwd) {
  // Level 126 means the folder couldn't be entered, 127 below that the program couldn't be
  // started. _exit skips the parent's exit handlers and destructors, which would otherwise delete
  // its temporary folders from the child.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // "hostfile" is looked up in the build directory, while "/usr/bin/systemd-socket-activate" is
  // taken as it stands.
  std::string path = argv[0].find('/') == std::string::npos ? BinaryPath(argv[0]) : argv[0];
  execve(path.c_str(), args.data(), envp.data());
  _exit(127);
}

int FreePort() {
  int port = 0;
  int fd = test::ListenOnLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string TempDir() {
  char tmpl[] = "/tmp/qrbtest.XXXXXX";
  char* dir = mkdtemp(tmpl);
  // The fallback isn't put on the list, or /tmp itself would be removed at the end.
  if (!dir) return "/tmp";
  Folders().paths.emplace_back(dir);
  return dir;
}

Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, const std::string& input) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) return {};
  std::vector<std::string> envs = ProgramEnvironment(env);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    dup2(in_pipe[0], 0);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    ExecProgram(argv, envs, cwd);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // Small inputs fit the pipe at once; the door reads them as keys. A door that ends
  // before reading them (a bad setting) must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  Result r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, 30'000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.level = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = WithoutSyslogNotice(r.err);
  return r;
}

std::string WithoutSyslogNotice(std::string err) {
  // The notice follows the door's name on a line of its own.
  if (size_t at = err.find(host::kNoSyslogNotice); at != std::string::npos) {
    size_t line = err.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    err.erase(line, at - line + std::strlen(host::kNoSyslogNotice));
  }
  return err;
}

}  // namespace e2e
