#include "platform/host/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace host {
namespace {

ProgramIdentity& Current() {
  static ProgramIdentity identity;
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
