#include "platform/host/door_files.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/host/identity.h"

namespace host {
namespace {

bool HasInterpreter(const std::string& folder) {
  return ::access((folder + "/COMMAND.COM").c_str(), X_OK) == 0;
}

}  // namespace

std::string DoorFilesFolder(const std::string& exe) {
  std::string self = exe;
  if (self.empty()) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    self.assign(buf, static_cast<size_t>(n));
  }
  std::string bin = self.substr(0, self.rfind('/'));
  if (bin.empty()) bin = "/";
  if (HasInterpreter(bin)) return bin;
  // A door of its own package, else one built on the installed kit, which brings
  // the interpreter for every door.
  for (const std::string& installed : {bin + "/../lib/" + ProgramName(), bin + "/../lib/tamrix"}) {
    char* real = ::realpath(installed.c_str(), nullptr);
    std::string folder = real ? real : "";
    std::free(real);
    if (!folder.empty() && HasInterpreter(folder)) return folder;
  }
  return "";
}

}  // namespace host
