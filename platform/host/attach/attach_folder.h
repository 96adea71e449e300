// The folder of a door's console sockets, and whether a program may trust it.
// Both sides check it: the door before it puts its socket there, `--attach` before
// it lets a socket found there draw on the sysop's terminal. A folder anyone else
// could have made or written to could hold anyone's socket.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace host::attach {

// `dir_setting` (TAMRIX_ATTACH_DIR) when given, else the program's name in the
// user's runtime folder, else the name after a dot in the user's home (never a shared name in
// /tmp); empty when the user has no home either.
std::string Folder(const char* dir_setting, const char* runtime_dir, const std::string& home);
// The home of the user, from the password database (a door's environment is the
// BBS's, not the sysop's login).
std::string UserHome(uid_t uid);
// "1001 (mallory)"
std::string UserName(uid_t uid);

struct FolderOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Opens `folder` without following a link: the descriptor, or -1 with the reason.
int OpenFolder(const std::string& folder, std::string& why);
// Checks the open folder: one of `own` that nobody else may write to, or, with the
// attach group named, one of that group's that no member may write to (mode 0750)
// and that `door_user` owns (any member could make one of the group's). The owner
// is the only user whose socket in it is believed. False with the reason, naming
// the folder.
bool TrustFolder(int fd, const std::string& folder, uid_t own, std::optional<gid_t> group,
                 FolderOwner& owner, std::string& why, uid_t door_user = 0);

}  // namespace host::attach
