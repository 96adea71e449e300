// DOS file services (interrupt 21h): drives and paths, attributes, handles opened
// by DOS open mode with the sharing rules honoured between processes, and DOS error
// numbers. Every call returns 0 on success or the DOS error number.
//
// Paths: a drive letter and colon (optional), then names separated by "\" or "/";
// without a leading separator the path is relative to the drive's current
// directory. Names are matched without regard to case on the host. A drive is a
// host folder (mapped at start); drive C: without a mapping is the host's own file
// system, "/" its root, so Linux paths work on it as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/file_system.h"

namespace dos {

namespace error {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kWriteProtected = 19;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kFileExists = 80;
}  // namespace error

namespace attr {
constexpr uint16_t kReadOnly = 0x01;
constexpr uint16_t kHidden = 0x02;
constexpr uint16_t kSystem = 0x04;
constexpr uint16_t kVolumeLabel = 0x08;
constexpr uint16_t kDirectory = 0x10;
constexpr uint16_t kArchive = 0x20;
}  // namespace attr

// Open mode byte: access in bits 0..2, sharing in bits 4..6, bit 7 not inherited.
namespace open_mode {
constexpr uint8_t kRead = 0;
constexpr uint8_t kWrite = 1;
constexpr uint8_t kReadWrite = 2;
constexpr uint8_t kCompatible = 0x00;
constexpr uint8_t kDenyAll = 0x10;
constexpr uint8_t kDenyWrite = 0x20;
constexpr uint8_t kDenyRead = 0x30;
constexpr uint8_t kDenyNone = 0x40;
constexpr uint8_t kNoInherit = 0x80;
}  // namespace open_mode

// Seek origins (function 42h).
constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekCurrent = 1;
constexpr uint8_t kSeekEnd = 2;

// Handles 0..4 are the standard devices; a program has 20 handles in all.
constexpr uint16_t kHandleCount = 20;

struct DriveMapping {
  char letter;            // 'A'..'Z'
  std::string host_root;  // absolute host folder
  bool remote = false;    // a network drive, as IOCTL reports it
  bool own = false;       // the door's own files: never the current drive
};

// Joins the services to the host and starts afresh: every handle closed, the drives
// mapped as given. The current drive is the one whose folder holds the host's
// current directory (there, in that directory), else C: (unmapped: the host's
// current directory; mapped: its root). A null file system closes every handle and
// leaves the services without one.
void AttachFileSystem(HostFileSystem* fs, std::vector<DriveMapping> drives = {});

uint16_t GetAttributes(std::string_view path, uint16_t& attributes);   // 4300h
uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle);  // 3Dh
// Opens for reading and writing in compatibility mode; an existing file is emptied.
// The attributes are not kept: on the host they follow from permissions and names.
uint16_t Create(std::string_view path, uint16_t attributes, uint16_t& handle);  // 3Ch
uint16_t Close(uint16_t handle);                                                // 3Eh
uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);   // 3Fh
// A full disk writes fewer bytes without an error; a count of 0 sets the file's size
// to the current position.
uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);  // 40h
uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);   // 42h
uint16_t Delete(std::string_view path);                                               // 41h

// Drives count from 0 = A: here, as function 19h does.
uint8_t GetCurrentDrive();                // 19h
uint16_t SetCurrentDrive(uint8_t drive);  // 0Eh
// The current directory of a drive (0 = default, 1 = A:), without drive and first "\".
uint16_t GetCurrentDirectory(uint8_t drive, std::string& directory);  // 47h
uint16_t ChangeDirectory(std::string_view path);                      // 3Bh

// 5Bh: as Create, but only a file that does not exist yet (error 80), made for
// this user alone (a swap file holds the door's memory).
uint16_t CreateNew(std::string_view path, uint16_t attributes, uint16_t& handle);
// Not DOS's: every later open of the file at `path` (which need not exist yet) takes
// it only as a log of the program must be, on a host with users (no link, the
// program's user's or root's, one name, no other user's write); anything else is
// access denied. 0, or the error of a path that cannot be resolved.
uint16_t HoldToLogRules(std::string_view path);
// 45h, 46h: a second handle to the same open file; `target` made one (closed first).
uint16_t Duplicate(uint16_t handle, uint16_t& copy);
uint16_t ForceDuplicate(uint16_t handle, uint16_t target);
// 5Ah: a new file with a name DOS makes up in `directory` ("C:\TMP\" or "C:\TMP");
// `path` is the directory and the name.
uint16_t CreateUnique(std::string_view directory, uint16_t attributes, std::string& path,
                      uint16_t& handle);
// Not a DOS call: the platform's commit of a rewritten file. `from` takes the place
// of the existing file `to` (same drive) in one step, so a program killed at any
// moment leaves the old file or the new one, never a mix.
uint16_t ReplaceFile(std::string_view from, std::string_view to);
// 4409h, 440Ah: whether a drive (0 = default, 1 = A:) or an open file's drive is
// a network drive.
uint16_t IsDriveRemote(uint8_t drive, bool& remote);
uint16_t IsHandleRemote(uint16_t handle, bool& remote);

// For loading programs: the host path of an existing DOS path.
uint16_t HostPath(std::string_view path, std::string& host_path);
HostFileSystem* FileSystem();
// The DOS path of a host path, on the drive whose folder holds it most closely;
// false when no drive does.
bool DosPathOf(const std::string& host_path, std::string& dos_path);

// What a handle of the current program is on the host, for a child's standard
// handles: a standard device of this process (0..2), a host file with its DOS
// position, or nothing.
struct StandardBinding {
  enum class Kind { kClosed, kDevice, kFile };
  Kind kind = Kind::kClosed;
  int device = 0;
  int file = -1;
  uint32_t position = 0;
  uint8_t access = 0;
};
uint16_t HandleBinding(uint16_t handle, StandardBinding& binding);
void SetHandlePosition(uint16_t handle, uint32_t position);

// The open-file table behind the handle tables, for EXEC's inheritance: the
// current program's entry for a handle (FFh none), whether a child inherits it,
// and one reference more or fewer.
uint8_t HandleEntry(uint16_t handle);
bool Inheritable(uint8_t entry);
void AddReference(uint8_t entry);
void DropReference(uint8_t entry);

// Interrupt 24h: a disk that cannot be read or written. The handler gets the
// drive (0 = A:) in AL and the error code in DI, and answers in AL; without one
// the operation fails. Path lookups go on as if nothing was found.
namespace critical {
constexpr uint16_t kDriveNotReady = 0x02;
constexpr uint16_t kReadFault = 0x0B;
constexpr uint8_t kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3;
}  // namespace critical
uint8_t RaiseCriticalError(uint8_t drive, uint16_t code);

}  // namespace dos
