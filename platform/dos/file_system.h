// What the DOS file services need from the host's file system. The DOS rules
// (drives, names, modes, sharing, error numbers) live in files.cpp; a binding only
// moves bytes and keeps the share markers of its open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dos {

enum class HostError {
  kNone,
  kNotFound,
  kNotDirectory,
  kIsDirectory,
  kAccess,
  kExists,
  kTooManyOpen,
  kNoSpace,
  kReadOnlyMedium,
  kNameTooLong,
  kIo,
  kOther,
};

struct HostEntry {
  enum class Kind { kFile, kDirectory, kOther };
  Kind kind = Kind::kOther;
  uint64_t size = 0;
  bool writable = true;  // false when nobody may write it (the DOS read-only attribute)
};

// Share markers: what an open file does and what it refuses to others. Every open
// holds its markers until it is closed; `conflicts` asks whether any other open of
// the same file holds one of the given markers.
namespace share {
constexpr unsigned kReads = 1;
constexpr unsigned kWrites = 2;
constexpr unsigned kDeniesRead = 4;
constexpr unsigned kDeniesWrite = 8;
constexpr unsigned kCompatible = 16;  // opened in compatibility mode
constexpr unsigned kShared = 32;      // opened in one of the sharing modes
}  // namespace share

class HostFileSystem {
 public:
  virtual ~HostFileSystem() = default;

  // Absolute host path of the process's current directory.
  virtual std::string CurrentDirectory() = 0;
  virtual HostError Stat(const std::string& path, HostEntry& entry) = 0;
  virtual HostError List(const std::string& directory, std::vector<std::string>& names) = 0;

  // Opens a regular file (never a device or pipe) and returns its id.
  virtual HostError Open(const std::string& path, bool write, bool create, int& file) = 0;
  virtual HostError Close(int file) = 0;
  virtual HostError ReadAt(int file, uint64_t at, void* buffer, size_t count, size_t& done) = 0;
  virtual HostError WriteAt(int file, uint64_t at, const void* buffer, size_t count,
                            size_t& done) = 0;
  virtual HostError Size(int file, uint64_t& size) = 0;
  virtual HostError Resize(int file, uint64_t size) = 0;
  virtual HostError Remove(const std::string& path) = 0;
  // Makes a file that did not exist, never following a name put in its place, for
  // the program alone: kExists when the name is taken.
  virtual HostError CreateNew(const std::string& path, int& file) {
    HostEntry entry;
    if (Stat(path, entry) == HostError::kNone) return HostError::kExists;
    return Open(path, true, true, file);
  }
  // Gives the file real space for `count` bytes from `at` (past its end), so a full
  // disk is known before anything relies on it. Bindings without that do nothing.
  virtual HostError Allocate(int /*file*/, uint64_t /*at*/, uint64_t /*count*/) {
    return HostError::kNone;
  }

  // Puts `from` in the place of `to` in one step, `from` taking `to`'s permissions:
  // whoever looks, and whatever ends the program, finds the one file or the other.
  virtual HostError Replace(const std::string& /*from*/, const std::string& /*to*/) {
    return HostError::kOther;
  }

  // Every later open of `path` (made or not yet) takes it only as a log must be: no
  // link, a plain file of the program's user or root, of one name, that no other
  // user may write to; anything else is refused as kAccess. Bindings without users
  // take it as it is.
  virtual void HoldToLogRules(const std::string& /*path*/) {}

  // Takes the markers in `hold` for this open, then reports whether another open of
  // the file holds any marker in `conflicts`. Two opens racing each other may both
  // see the conflict, never neither.
  virtual HostError Share(int file, unsigned hold, unsigned conflicts, bool& conflict) = 0;
};

}  // namespace dos
