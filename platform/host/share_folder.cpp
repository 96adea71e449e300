/*
 * Finds the folder from the running executable's location, afresh on each call; a failed step
 * gives an empty string.
 */
#include "platform/host/share_folder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "platform/host/identity.h"

namespace host {

std::string ShareFolder() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length must come from n.
  std::string exe(self, static_cast<size_t>(n));
  // /opt/bin/door gives /opt/bin/../share/ plus the program name; realpath then resolves the dots.
  std::string guess = exe.substr(0, exe.rfind('/') + 1) + "../share/" + ProgramName();
  char real[PATH_MAX];
  struct stat st {};
  if (!::realpath(guess.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return real;
}

std::string ShareFolderDosPath() {
  std::string folder = ShareFolder();
  std::string dos_path;
  if (folder.empty() || !dos::DosPathOf(folder, dos_path)) return {};
  // Added only when missing, so a closing backslash is never doubled.
  if (dos_path.empty() || dos_path.back() != '\\') dos_path += '\\';
  return dos_path;
}

}  // namespace host
