#include "platform/host/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace host {
namespace {

// Until a door names itself, a program goes by its file's name (the tools do).
ProgramIdentity& Current() {
  static ProgramIdentity identity = [] {
    ProgramIdentity id;
    if (program_invocation_short_name && *program_invocation_short_name)
      id.name = id.title = program_invocation_short_name;
    return id;
  }();
  return identity;
}

}  // namespace

void SetProgramIdentity(ProgramIdentity identity) {
  Current() = std::move(identity);
}

const ProgramIdentity& Identity() {
  return Current();
}

const std::string& ProgramName() {
  return Current().name;
}

std::string LoginName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name)
    return "";
  return pw.pw_name;
}

}  // namespace host
