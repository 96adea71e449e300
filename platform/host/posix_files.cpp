#include "platform/host/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/standard_io.h"
#include "platform/host/attach/attach_folder.h"
#include "platform/host/door_log.h"
#include "platform/host/identity.h"

namespace host {
namespace {

using dos::HostError;

// Far past the 4 GB a DOS file can reach, so no record lock of a host program
// that shares these files meets them.
constexpr off_t kMarkerBase = 0x7FFF'FFFF'0000'0000;
constexpr int kMarkerCount = 6;

HostError FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ELOOP:
      return HostError::kNotFound;
    case ENOTDIR:
      return HostError::kNotDirectory;
    case EISDIR:
      return HostError::kIsDirectory;
    case EACCES:
    case EPERM:
    case ETXTBSY:
      return HostError::kAccess;
    case EEXIST:
      return HostError::kExists;
    case EMFILE:
    case ENFILE:
      return HostError::kTooManyOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return HostError::kNoSpace;
    case EROFS:
      return HostError::kReadOnlyMedium;
    case ENAMETOOLONG:
      return HostError::kNameTooLong;
    case EIO:
      return HostError::kIo;
    default:
      return HostError::kOther;
  }
}

// Locking that the file system does not offer leaves the files unshared, as DOS
// without its sharing support.
bool LockingUnsupported(int e) {
  return e == EINVAL || e == ENOLCK || e == EOPNOTSUPP;
}

}  // namespace

HostError PosixFiles::Replaced(Made& made, const std::string& by) {
  replaced_ = by;
  if (!made.told)  // once, however often the program tries it
    dos::StdErrWriteLn(host::ProgramName() + ": " + made.path +
                       ", a file of the door's own, was replaced by " + by +
                       " meanwhile; it is not read");
  made.told = true;
  return HostError::kAccess;
}

PosixFiles::~PosixFiles() {
  for (int fd : open_) ::close(fd);
}

std::string PosixFiles::CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

HostError PosixFiles::Stat(const std::string& path, dos::HostEntry& entry) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FromErrno(errno);
  entry.kind = S_ISREG(st.st_mode)   ? dos::HostEntry::Kind::kFile
               : S_ISDIR(st.st_mode) ? dos::HostEntry::Kind::kDirectory
                                     : dos::HostEntry::Kind::kOther;
  entry.size = static_cast<uint64_t>(st.st_size);
  // Without any write permission bit it is read-only for everybody, root included.
  entry.writable =
      (st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return HostError::kNone;
}

HostError PosixFiles::List(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return FromErrno(errno);
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return HostError::kNone;
}

HostError PosixFiles::Open(const std::string& path, bool write, bool create, int& file) {
  // Non-blocking so that a pipe put in a file's place cannot hang the open.
  int flags = (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) | O_CLOEXEC | O_NONBLOCK;
  // A file the program made for itself alone (a swap file) is opened again only if
  // it is still that file: another user who may write its folder could have put
  // anything in its place, and the program would take it for its own data.
  auto made =
      std::find_if(made_.begin(), made_.end(), [&](const Made& m) { return m.path == path; });
  bool log = std::find(logs_.begin(), logs_.end(), path) != logs_.end();
  if (made != made_.end() || log) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0 && made != made_.end() && errno == ELOOP) return Replaced(*made, "a link");
  if (fd < 0 && log && errno == ELOOP) return HostError::kAccess;
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    return dir ? HostError::kIsDirectory : HostError::kAccess;
  }
  // A log checked at start may have been put back since by another user who may
  // write its folder: each open holds it to the same rules.
  if (log && !UntrustedLog(st).empty()) {
    ::close(fd);
    return HostError::kAccess;
  }
  if (made != made_.end() && (st.st_dev != made->dev || st.st_ino != made->ino)) {
    ::close(fd);
    return Replaced(*made, "another file, of user " + attach::UserName(st.st_uid));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  open_.push_back(fd);
  if (!write) blocks_.push_back({fd});
  file = fd;
  return HostError::kNone;
}

HostError PosixFiles::Close(int file) {
  auto it = std::find(open_.begin(), open_.end(), file);
  if (it == open_.end()) return HostError::kOther;
  open_.erase(it);
  std::erase_if(blocks_, [file](const Block& b) { return b.fd == file; });
  return ::close(file) == 0 ? HostError::kNone : FromErrno(errno);
}

PosixFiles::Block* PosixFiles::ReadOnly(int file) {
  for (Block& b : blocks_)
    if (b.fd == file) return &b;
  return nullptr;
}

HostError PosixFiles::ReadAt(int file, uint64_t at, void* buffer, size_t count, size_t& done) {
  done = 0;
  auto* p = static_cast<char*>(buffer);
  if (Block* b = count < kReadAhead ? ReadOnly(file) : nullptr) {
    // The block holds what is asked, or ends at the file's end (as it was then).
    bool held = b->bytes && at >= b->at && at <= b->at + b->size &&
                (at + count <= b->at + b->size || b->size < kReadAhead);
    if (!held) {
      if (!b->bytes) b->bytes = std::make_unique<char[]>(kReadAhead);
      b->at = at;
      b->size = 0;
      ssize_t n;
      do n = ::pread(file, b->bytes.get(), kReadAhead, static_cast<off_t>(at));
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        b->bytes.reset();  // nothing held: the next read asks the host again
        return FromErrno(errno);
      }
      b->size = static_cast<size_t>(n);
    }
    if (at >= b->at && at < b->at + b->size) {
      done = std::min<size_t>(count, static_cast<size_t>(b->at + b->size - at));
      std::memcpy(p, b->bytes.get() + (at - b->at), done);
    }
    return HostError::kNone;
  }
  while (done < count) {
    ssize_t n = ::pread(file, p + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return HostError::kNone;
}

HostError PosixFiles::WriteAt(int file, uint64_t at, const void* buffer, size_t count,
                              size_t& done) {
  done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(file, p + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) return HostError::kNoSpace;
    done += static_cast<size_t>(n);
  }
  return HostError::kNone;
}

HostError PosixFiles::Size(int file, uint64_t& size) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return FromErrno(errno);
  size = static_cast<uint64_t>(st.st_size);
  return HostError::kNone;
}

HostError PosixFiles::Resize(int file, uint64_t size) {
  return ::ftruncate(file, static_cast<off_t>(size)) == 0 ? HostError::kNone : FromErrno(errno);
}

HostError PosixFiles::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return FromErrno(errno);
  std::erase_if(made_, [&](const Made& m) { return m.path == path; });
  return HostError::kNone;
}

HostError PosixFiles::CreateNew(const std::string& path, int& file) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0) made_.push_back({path, st.st_dev, st.st_ino, false});
  open_.push_back(fd);
  file = fd;
  return HostError::kNone;
}

// Whoever else may write the folder can put anything in the place of either name
// between two calls, so nothing is done by name but the rename: the new file is
// opened without following a link and must be the very file CreateNew made, the
// permissions are set on that descriptor, and the old file's are read from its own.
HostError PosixFiles::Replace(const std::string& from, const std::string& to) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  Fd target{::open(to.c_str(), kFlags)};
  if (target.fd < 0) return FromErrno(errno == ELOOP ? EPERM : errno);
  struct stat old_st {};
  if (::fstat(target.fd, &old_st) != 0) return FromErrno(errno);
  if (!S_ISREG(old_st.st_mode)) return HostError::kAccess;
  Fd source{::open(from.c_str(), kFlags)};
  if (source.fd < 0) return FromErrno(errno == ELOOP ? EPERM : errno);
  struct stat st {};
  if (::fstat(source.fd, &st) != 0) return FromErrno(errno);
  auto ours = std::find_if(made_.begin(), made_.end(), [&](const Made& m) {
    return m.path == from && m.dev == st.st_dev && m.ino == st.st_ino;
  });
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() || ours == made_.end())
    return HostError::kAccess;
  // The owner first: a change of owner clears the set-id bits the mode then puts back.
  if (::geteuid() == 0 && ::fchown(source.fd, old_st.st_uid, old_st.st_gid) != 0)
    return FromErrno(errno);
  if (::fchmod(source.fd, old_st.st_mode & 07777) != 0) return FromErrno(errno);
  if (test_before_rename_) test_before_rename_();
  if (::rename(from.c_str(), to.c_str()) != 0) return FromErrno(errno);
  // What now has the name must be the file just made ready; anything else was put
  // in its place meanwhile, and the replacement is not done.
  struct stat now {};
  if (::lstat(to.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    dos::StdErrWriteLn(host::ProgramName() + ": " + to +
                       ": another program put a file of its own in the place "
                       "of the door's new one as it was put there");
    return HostError::kAccess;
  }
  made_.erase(ours);
  return HostError::kNone;
}

HostError PosixFiles::Allocate(int file, uint64_t at, uint64_t count) {
  int e = ::posix_fallocate(file, static_cast<off_t>(at), static_cast<off_t>(count));
  return e == 0 ? HostError::kNone : FromErrno(e);
}

// Each run of neighbouring markers is one lock call: holding them, then asking
// whether another open holds any of those it conflicts with.
HostError PosixFiles::Share(int file, unsigned hold, unsigned conflicts, bool& conflict) {
  conflict = false;
  for (int pass = 0; pass < 2; ++pass) {
    unsigned bits = pass == 0 ? hold : conflicts;
    for (int i = 0; i < kMarkerCount;) {
      if (!(bits & (1u << i))) {
        ++i;
        continue;
      }
      int end = i;
      while (end < kMarkerCount && (bits & (1u << end))) ++end;
      struct flock fl {};
      fl.l_type = pass == 0 ? F_RDLCK : F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = kMarkerBase + i;
      fl.l_len = end - i;
      if (::fcntl(file, pass == 0 ? F_OFD_SETLK : F_OFD_GETLK, &fl) != 0)
        return LockingUnsupported(errno) ? HostError::kNone : FromErrno(errno);
      if (pass == 1 && fl.l_type != F_UNLCK) {
        conflict = true;
        return HostError::kNone;
      }
      i = end;
    }
  }
  return HostError::kNone;
}

bool ReadDriveSettings(char** envp, std::vector<dos::DriveMapping>& drives, BadDriveSetting& bad) {
  static const std::string kPrefix = "TAMRIX_DRIVE_";
  for (char** e = envp; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (value.empty()) continue;
    std::string letter = name.substr(kPrefix.size());
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
      bad = {name, value, "named by one drive letter, TAMRIX_DRIVE_A to TAMRIX_DRIVE_Z"};
      return false;
    }
    struct stat st {};
    char* real = value[0] == '/' ? ::realpath(value.c_str(), nullptr) : nullptr;
    bool ok = real && ::stat(real, &st) == 0 && S_ISDIR(st.st_mode);
    std::string root = real ? real : "";
    std::free(real);
    if (!ok) {
      bad = {name, value, "the absolute path of an existing folder"};
      return false;
    }
    drives.push_back({letter[0], root});
  }
  return true;
}

}  // namespace host
