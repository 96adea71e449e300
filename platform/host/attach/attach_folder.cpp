/*
 * Works out the path of the console folder, opens it, and decides from the open descriptor whether
 * its owner and mode are acceptable. Folder only builds a path; OpenFolder turns it into a
 * descriptor that the caller must close, and TrustFolder examines that descriptor. Failures come
 * back as a sentence in `why`, with user ids made readable through the password database.
 */
#include "platform/host/attach/attach_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/identity.h"

namespace host::attach {

std::string Folder(const char* dir_setting, const char* runtime_dir, const std::string& home) {
  if (dir_setting && *dir_setting) return dir_setting;
  if (runtime_dir && *runtime_dir == '/') return std::string(runtime_dir) + "/" + ProgramName();
  // A home of "/" fails the size test, so such a user gets no folder.
  if (home.size() > 1 && home[0] == '/') return home + "/." + ProgramName();
  return "";
}

std::string UserHome(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown uid gives 0 with `found` null, so both are tested.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return "";
  std::string home = pw.pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  std::string n = std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name)
    return n + " (" + pw.pw_name + ")";
  return n;
}

int OpenFolder(const std::string& folder, std::string& why) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      why = "the console folder " + folder + " is a link";
    else if (e == ENOTDIR)
      why = "the console folder " + folder + " is not a folder";
    else
      why = "cannot open the console folder " + folder + ": " + std::strerror(e);
    // lstat above may have overwritten errno; the caller gets open's.
    errno = e;
  }
  return fd;
}

bool TrustFolder(int fd, const std::string& folder, uid_t own, std::optional<gid_t> group,
                 FolderOwner& owner, std::string& why, uid_t door_user) {
  // fstat on the descriptor, so renaming or replacing the path meanwhile cannot change what is
  // judged.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = "cannot read the console folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Filled in before the checks, so it is set even when they fail.
  owner = {st.st_uid, st.st_gid};
  bool groups_folder = group && st.st_gid == *group && (st.st_mode & 0777) == 0750;
  if (st.st_uid != own && !groups_folder) {
    why = "the console folder " + folder + " belongs to user " + UserName(st.st_uid) +
          ", not to user " + UserName(own);
    return false;
  }
  // Any member may make a folder of the group's: only the doors' user's is theirs.
  if (st.st_uid != own && st.st_uid != door_user) {
    why = "the console folder " + folder + " of group " + std::to_string(st.st_gid) +
          " belongs to user " + UserName(st.st_uid) + ", not to the doors' user " +
          UserName(door_user) + " (TAMRIX_ATTACH_OWNER)";
    return false;
  }
  // For example 0755 passes, while 0775 leaves 020 and is refused.
  if ((st.st_mode & 022) != 0) {
    why = "others may write to the console folder " + folder;
    return false;
  }
  return true;
}

}  // namespace host::attach
