#include "platform/host/attach/page_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/cp437.h"
#include "platform/host/identity.h"

namespace host {
namespace {

std::string Utf8(std::string_view cp437_text) {
  std::string out;
  for (char c : cp437_text) {
    auto b = static_cast<uint8_t>(c);
    if (b == 0) continue;
    if (b < 32 || b == 127) {
      // Shown as the page log shows them: a notifier that prints the name to a
      // terminal must not run the caller's escape sequences there.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      cp437::AppendUtf8(out, cp437::Glyph(b));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> PageEnvironment(char** base, int node, std::string_view caller_cp437,
                                         std::string_view reason_cp437) {
  std::vector<std::string> env;
  for (char** e = base; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (name == "QRB_NODE" || name == "QRB_CALLER" || name == "QRB_REASON") continue;
    env.emplace_back(entry);
  }
  env.push_back("QRB_NODE=" + std::to_string(node));
  env.push_back("QRB_CALLER=" + Utf8(caller_cp437));
  env.push_back("QRB_REASON=" + Utf8(reason_cp437));
  return env;
}

void StartPageCommand(const std::string& command, const std::vector<std::string>& env) {
  // Everything the children need is ready before the fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  // Made before the fork: the child may only write it.
  const std::string failed = ProgramName() + ": the page command could not be started\n";
  pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    // The middle child ends at once, so the command is handed to init to reap.
    if (fork() != 0) _exit(0);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(2, 1);
    close_range(3, ~0U, 0);
    execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
    ssize_t ignored = write(2, failed.data(), failed.size());
    (void)ignored;
    _exit(127);
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace host
