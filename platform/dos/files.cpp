// DOS handles over host files: the open-file table, opening by access and sharing mode,
// reads, writes and seeks, duplicates, and the character devices by name.
#include "platform/dos/files.h"

#include <algorithm>
#include <array>

#include "platform/dos/arena.h"
#include "platform/dos/file_table.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace dos {
namespace detail {

// Puts entries 0..4 back to fresh standard devices, dropping whatever they held. The reference set
// here belongs to the table itself: Release never takes these entries below 1, so they count as
// open even when no handle points at them.
void ResetDevices(FileState& s) {
  for (size_t i = 0; i < kFirstFileHandle; ++i) {
    s.files[i] = OpenFile{};
    s.files[i].refs = 1;
    s.files[i].device = true;
    s.files[i].access = open_mode::kReadWrite;
  }
}

// The table is built on the first call and shared by every service here. Its file system pointer
// starts out null, so the calls that take a path test `fs` before they use it.
FileState& State() {
  static FileState state = [] {
    FileState s;
    ResetDevices(s);
    return s;
  }();
  return state;
}

// The current program's handle table, wherever its prefix says it is.
uint8_t* HandleTable(uint16_t& size) {
  uint16_t p = CurrentPsp();
  pc::RealMemory& ram = pc::TheMachine().ram;
  size = std::min<uint16_t>(ram.PeekWord(p, psp::kHandleCount), 255);
  // The prefix holds a far pointer to the table, offset first and segment in the next word.
  // Following it on every call means a table the program has moved is found again.
  uint8_t* t = ram.Span(ram.PeekWord(p, psp::kHandlePointer + 2),
                        ram.PeekWord(p, psp::kHandlePointer), size);
  // A size of 0 makes every bounds check in the callers fail, so the null pointer is never
  // indexed. Callers must compare the handle with `size` before reading an entry.
  if (!t) size = 0;
  return t;
}

// The mapping loses detail: an existing file, a full disk and a directory all become access
// denied. Callers that need the difference, such as CreateNew for an existing file and Write for a
// full disk, test the host error before they come here.
uint16_t FromHost(HostError e, uint16_t io_fault) {
  switch (e) {
    case HostError::kNone:
      return 0;
    case HostError::kNotFound:
      return error::kFileNotFound;
    case HostError::kNotDirectory:
    case HostError::kNameTooLong:
      return error::kPathNotFound;
    case HostError::kTooManyOpen:
      return error::kTooManyOpenFiles;
    case HostError::kReadOnlyMedium:
      return error::kWriteProtected;
    case HostError::kIo:
      return io_fault;
    case HostError::kIsDirectory:
    case HostError::kAccess:
    case HostError::kExists:
    case HostError::kNoSpace:
      return error::kAccessDenied;
    // Leaves the switch for the general failure below, as would a value the switch does not list.
    case HostError::kOther:
      break;
  }
  return error::kGeneralFailure;
}

}  // namespace detail

namespace {
using namespace detail;

// Finds the lowest closed handle from 5 up, or -1. The search stops at the smaller of the
// program's table and kHandleCount: a table of 10 gives handles 5..9, one of 50 still gives only
// 5..19. Handles 0..4 are not given out even when closed; ForceDuplicate is the way to fill them.
int FreeHandle() {
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  for (uint16_t h = kFirstFileHandle; h < std::min(size, kHandleCount); ++h)
    if (t[h] == psp::kClosed) return h;
  return -1;
}

// A reference count of 0 is the only mark of a free entry, so whoever takes one must set `refs`
// before anything else searches the table.
int FreeOpenFile() {
  FileState& s = State();
  for (size_t i = kFirstFileHandle; i < kOpenFiles; ++i)
    if (s.files[i].refs == 0) return static_cast<int>(i);
  return -1;
}

OpenFile* Lookup(uint16_t handle, uint8_t* index = nullptr) {
  FileState& s = State();
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  // The order matters: the handle is checked against the table before the table is read, and the
  // entry against kOpenFiles before it is used as an index. The last test catches a handle left
  // pointing at an entry that has since been freed.
  if (handle >= size || t[handle] >= kOpenFiles || s.files[t[handle]].refs == 0) return nullptr;
  if (index) *index = t[handle];
  return &s.files[t[handle]];
}

// A handle and an open-file entry for a host file just admitted.
uint16_t Install(int file, uint8_t access, uint8_t mode_byte, bool remote, uint16_t& handle) {
  FileState& s = State();
  int slot = FreeHandle();
  int entry = FreeOpenFile();
  // Install owns `file` from the moment it is called, so it closes it when there is no room.
  // Callers just pass the error on.
  if (slot < 0 || entry < 0) {
    s.fs->Close(file);
    return error::kTooManyOpenFiles;
  }
  OpenFile& f = s.files[static_cast<size_t>(entry)];
  // Clears what the entry's last user left behind, so the position starts at 0 and no device flag
  // survives.
  f = OpenFile{};
  f.refs = 1;
  f.file = file;
  f.access = access;
  f.no_inherit = (mode_byte & open_mode::kNoInherit) != 0;
  f.remote = remote;
  uint16_t size = 0;
  HandleTable(size)[slot] = static_cast<uint8_t>(entry);
  handle = static_cast<uint16_t>(slot);
  return 0;
}

// One reference fewer; the host file is closed with the last. The standard
// devices never close.
HostError Release(uint8_t index) {
  FileState& s = State();
  OpenFile& f = s.files[index];
  if (index < kFirstFileHandle) {
    if (f.refs > 1) --f.refs;
    return HostError::kNone;
  }
  // Other handles, duplicates or inherited ones, still use the entry, so the host file stays open.
  if (--f.refs > 0) return HostError::kNone;
  if (f.device) {
    f = OpenFile{};
    return HostError::kNone;
  }
  // The number is saved because the entry is wiped before the host close. The entry is therefore
  // free even if that close reports an error.
  int file = f.file;
  f = OpenFile{};
  return s.fs ? s.fs->Close(file) : HostError::kNone;
}

bool Reads(uint8_t access) {
  return access == open_mode::kRead || access == open_mode::kReadWrite;
}
bool Writes(uint8_t access) {
  return access == open_mode::kWrite || access == open_mode::kReadWrite;
}

// The sharing rules: a new open fails when an existing one refuses what it does,
// or does what it refuses; compatibility mode and the sharing modes exclude each
// other.
void Markers(uint8_t access, uint8_t sharing, unsigned& hold, unsigned& conflicts) {
  bool compat = sharing == 0;
  bool deny_read = sharing == 1 || sharing == 3;
  bool deny_write = sharing == 1 || sharing == 2;
  // `hold` is what this open does and refuses, `conflicts` what it cannot live with in others.
  // Mode 20h (read, deny write) holds kReads, kDeniesWrite and kShared, and conflicts with
  // kDeniesRead, kWrites and kCompatible. A later open with 41h (write, deny none) holds kWrites,
  // so the two clash. Two compatibility opens never clash with each other, even when both write.
  hold = (Reads(access) ? share::kReads : 0) | (Writes(access) ? share::kWrites : 0) |
         (deny_read ? share::kDeniesRead : 0) | (deny_write ? share::kDeniesWrite : 0) |
         (compat ? share::kCompatible : share::kShared);
  conflicts = (Reads(access) ? share::kDeniesRead : 0) |
              (Writes(access) ? share::kDeniesWrite : 0) | (deny_read ? share::kReads : 0) |
              (deny_write ? share::kWrites : 0) | (compat ? share::kShared : share::kCompatible);
}

// Registers the open's markers with the host file system and learns whether another open clashes.
// On any refusal it closes `file` itself, so a caller must not close it again; on success the file
// is still the caller's to install or close.
uint16_t Admit(int file, uint8_t access, uint8_t sharing) {
  unsigned hold, conflicts;
  Markers(access, sharing, hold, conflicts);
  bool conflict = false;
  HostError e = State().fs->Share(file, hold, conflicts, conflict);
  if (e == HostError::kNone && !conflict) return 0;
  State().fs->Close(file);
  return e == HostError::kNone ? error::kSharingViolation : FromHost(e, error::kGeneralFailure);
}

// Only plain files count as read-only; a directory without write permission gives false, and
// callers deal with directories by their kind.
bool ReadOnly(const HostEntry& e) {
  return e.kind == HostEntry::Kind::kFile && !e.writable;
}

// DOS's character devices answer to their names in every folder, whatever the
// extension: NUL, CON, PRN, AUX, COM1..COM4, LPT1..LPT3. CON is the console; the
// others have nothing behind them here (no printer, and the COM ports are the
// door's), so they take what is written and read as empty.
bool DeviceName(std::string_view path, OpenFile::Device& kind) {
  // Cuts the path down to the bare name: "C:\TMP\con.txt" becomes "con.txt", then "con" without
  // its extension, and matches CON. `kind` is written only when the result is true.
  size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  // The names looked for have three or four characters, so most file names leave here before the
  // upper-case copy is made.
  if (name.size() < 3 || name.size() > 4) return false;
  std::string upper;
  for (char c : name) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  if (upper == "CON") {
    kind = OpenFile::Device::kConsole;
    return true;
  }
  bool numbered = upper.size() == 4 &&
                  ((upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '4') ||
                   (upper.compare(0, 3, "LPT") == 0 && upper[3] >= '1' && upper[3] <= '3'));
  if (upper == "NUL" || upper == "PRN" || upper == "AUX" || numbered) {
    kind = OpenFile::Device::kNul;
    return true;
  }
  return false;
}

// A device named in a path: its folder must exist, as for a file.
bool OpensDevice(std::string_view path, OpenFile::Device& kind, uint16_t& error) {
  error = 0;
  if (!DeviceName(path, kind)) return false;
  Resolved r;
  // The result is true even when the folder is missing, so callers must look at `error` before
  // installing the device. The device name itself need not exist in the folder, since Resolve lets
  // the last name be absent.
  error = Resolve(path, r);
  return true;
}

// The counterpart of Install for a device. There is no host file, so nothing has to be closed when
// the tables are full.
uint16_t InstallDevice(OpenFile::Device kind, uint8_t access, uint8_t mode_byte, uint16_t& handle) {
  FileState& s = State();
  int slot = FreeHandle();
  int entry = FreeOpenFile();
  if (slot < 0 || entry < 0) return error::kTooManyOpenFiles;
  OpenFile& f = s.files[static_cast<size_t>(entry)];
  f = OpenFile{};
  f.refs = 1;
  f.device = true;
  f.kind = kind;
  f.access = access;
  f.no_inherit = (mode_byte & open_mode::kNoInherit) != 0;
  uint16_t size = 0;
  HandleTable(size)[slot] = static_cast<uint8_t>(entry);
  handle = static_cast<uint16_t>(slot);
  return 0;
}

}  // namespace

using namespace detail;

uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle) {
  FileState& s = State();
  // Mode 42h splits into access 2 (read and write) and sharing 4 (deny none). Bit 7 is in neither
  // field; the whole byte goes on to Install, which takes the no-inherit flag from it.
  uint8_t access = mode & 7;
  uint8_t sharing = (mode >> 4) & 7;
  if (access > open_mode::kReadWrite || sharing > 4) return error::kInvalidAccessCode;
  if (!s.fs) return error::kPathNotFound;
  // Checked before the host is touched, so a program out of handles gets its error without a file
  // being opened. Install checks again when it takes the places.
  if (FreeHandle() < 0 || FreeOpenFile() < 0) return error::kTooManyOpenFiles;
  OpenFile::Device device;
  uint16_t device_error = 0;
  // Devices come before the lookup of a file, so a host file called "nul.txt" cannot be opened by
  // that name.
  if (OpensDevice(path, device, device_error))
    return device_error ? device_error : InstallDevice(device, access, mode, handle);
  Resolved r;
  if (uint16_t e = ResolveToOpen(path, r)) return e;
  if (!r.exists || r.entry.kind == HostEntry::Kind::kOther) return error::kFileNotFound;
  if (r.entry.kind == HostEntry::Kind::kDirectory) return error::kAccessDenied;
  if (Writes(access) && ReadOnly(r.entry)) return error::kAccessDenied;
  // A read-only file read in compatibility mode is shared as deny-write.
  if (sharing == 0 && access == open_mode::kRead && ReadOnly(r.entry)) sharing = 2;
  int file = -1;
  if (HostError e = s.fs->Open(r.host_path, Writes(access), false, file); e != HostError::kNone)
    return FromHost(e, error::kGeneralFailure);
  // From here on the host file is open: Admit closes it on refusal and Install when the tables are
  // full, so neither return leaks it.
  if (uint16_t e = Admit(file, access, sharing)) return e;
  return Install(file, access, mode, r.remote, handle);
}

uint16_t Create(std::string_view path, uint16_t /*attributes*/, uint16_t& handle) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  // Done before anything else because the steps below can make or empty a file, which a late "too
  // many open files" could not undo.
  if (FreeHandle() < 0 || FreeOpenFile() < 0) return error::kTooManyOpenFiles;
  // Creating a device opens it: ">NUL" makes no file.
  OpenFile::Device device;
  uint16_t device_error = 0;
  if (OpensDevice(path, device, device_error))
    return device_error
               ? device_error
               : InstallDevice(device, open_mode::kReadWrite, open_mode::kReadWrite, handle);
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  // A path with no names left is the drive's root, which cannot be created as a file.
  if (r.names.empty()) return error::kAccessDenied;
  if (r.exists && (r.entry.kind != HostEntry::Kind::kFile || ReadOnly(r.entry)))
    return error::kAccessDenied;
  int file = -1;
  if (HostError e = s.fs->Open(r.host_path, true, true, file); e != HostError::kNone)
    return FromHost(e, error::kGeneralFailure);
  // Emptied only once no other open refuses it.
  if (uint16_t e = Admit(file, open_mode::kReadWrite, 0)) return e;
  // The file is admitted but not yet in the table, so a failure here has to close it; no handle
  // exists that could do it later.
  if (HostError e = s.fs->Resize(file, 0); e != HostError::kNone) {
    s.fs->Close(file);
    return FromHost(e, error::kWriteFault);
  }
  return Install(file, open_mode::kReadWrite, open_mode::kReadWrite, r.remote, handle);
}

uint16_t CreateNew(std::string_view path, uint16_t /*attributes*/, uint16_t& handle) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  if (FreeHandle() < 0 || FreeOpenFile() < 0) return error::kTooManyOpenFiles;
  OpenFile::Device device;
  uint16_t device_error = 0;
  if (OpensDevice(path, device, device_error))
    return device_error ? device_error : error::kFileExists;  // a device always exists
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (r.names.empty()) return error::kAccessDenied;
  if (r.exists) return error::kFileExists;
  int file = -1;
  // Another process may make the file after the lookup above found it absent. The host's own
  // refusal is therefore turned into the same "file exists" error, which CreateUnique relies on to
  // try its next name.
  if (HostError e = s.fs->CreateNew(r.host_path, file); e != HostError::kNone)
    return e == HostError::kExists ? error::kFileExists : FromHost(e, error::kGeneralFailure);
  if (uint16_t e = Admit(file, open_mode::kReadWrite, 0)) return e;
  return Install(file, open_mode::kReadWrite, open_mode::kReadWrite, r.remote, handle);
}

// Only passes the rule on to the host file system under the resolved host path. Success means that
// the path could be resolved, not that a file is there.
uint16_t HoldToLogRules(std::string_view path) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  s.fs->HoldToLogRules(r.host_path);
  return 0;
}

uint16_t Close(uint16_t handle) {
  uint8_t index = 0;
  OpenFile* f = Lookup(handle, &index);
  if (!f) return error::kInvalidHandle;
  // A standard handle on its own device stays open, as the runtime expects.
  if (handle < kFirstFileHandle && index == handle) return 0;
  uint16_t size = 0;
  // The handle is given up before the host file is released, so it is closed even when an error
  // comes back.
  HandleTable(size)[handle] = psp::kClosed;
  return FromHost(Release(index), error::kGeneralFailure);
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* h = Lookup(handle);
  if (!h) return error::kInvalidHandle;
  // Devices give success with 0 bytes, which a program sees as the end of the file, whatever
  // access they were opened with.
  if (h->device) return 0;
  if (!Reads(h->access)) return error::kAccessDenied;
  size_t got = 0;
  HostError e = State().fs->ReadAt(h->file, h->position, buffer, count, got);
  if (e != HostError::kNone) return FromHost(e, error::kReadFault);
  done = static_cast<uint16_t>(got);
  // The position lives in the open-file entry, not in the handle, so duplicates and inherited
  // handles move together.
  h->position += done;
  return 0;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  uint8_t index = 0;
  OpenFile* h = Lookup(handle, &index);
  if (!h) return error::kInvalidHandle;
  if (h->device) {
    // The table entry decides, not the handle number: a handle duplicated from 2 still writes to
    // the error output. Entries 0, 3 and 4 and the NUL kind drop the data yet report it all as
    // written.
    if (index == 2)
      StdErrWrite(std::string_view(static_cast<const char*>(buffer), count));
    else if (index == 1 || h->kind == OpenFile::Device::kConsole)
      StdWrite(std::string_view(static_cast<const char*>(buffer), count));
    done = count;
    return 0;
  }
  if (!Writes(h->access)) return error::kAccessDenied;
  HostFileSystem* fs = State().fs;
  // With nothing to write, the file is cut or extended to the current position; `done` stays 0.
  if (count == 0) return FromHost(fs->Resize(h->file, h->position), error::kWriteFault);
  // Writing past the end takes the space up to the write as well, as DOS gives
  // the file its clusters: a full disk shows here, not later.
  uint64_t size = 0;
  // With a size of 100 and a position of 1000, the 900 bytes from 100 on are allocated first. If
  // the size cannot be read, this step is skipped and the write itself shows any error.
  if (fs->Size(h->file, size) == HostError::kNone && h->position > size) {
    HostError e = fs->Allocate(h->file, size, h->position - size);
    // A full disk is success with `done` at 0; the program has to notice the short count.
    if (e == HostError::kNoSpace) return 0;
    if (e != HostError::kNone) return FromHost(e, error::kWriteFault);
  }
  // A DOS file ends at 4 GB.
  size_t room = 0xFFFFFFFFu - h->position;
  size_t wrote = 0;
  // At position FFFFFFF0h only 15 bytes of room are left, so a write of 100 is cut to 15 and the
  // 32-bit position cannot wrap.
  HostError e = fs->WriteAt(h->file, h->position, buffer, std::min<size_t>(count, room), wrote);
  if (e != HostError::kNone && e != HostError::kNoSpace) return FromHost(e, error::kWriteFault);
  done = static_cast<uint16_t>(wrote);
  h->position += done;
  return 0;
}

uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  OpenFile* h = Lookup(handle);
  if (!h) return error::kInvalidHandle;
  if (h->device) {
    position = 0;
    return 0;
  }
  int64_t base = 0;
  if (origin == kSeekCurrent) {
    base = h->position;
  } else if (origin == kSeekEnd) {
    uint64_t size = 0;
    if (HostError e = State().fs->Size(h->file, size); e != HostError::kNone)
      return FromHost(e, error::kGeneralFailure);
    // A host file may be larger than DOS can address; its end is then taken as FFFFFFFFh.
    base = static_cast<int64_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
  } else if (origin != kSeekStart) {
    return error::kInvalidFunction;
  }
  // Worked out in 64 bits so that nothing wraps: from position 10 an offset of -20 gives -10,
  // which is refused with the position left as it was. Going past the end of the file is allowed
  // and does not change its size.
  int64_t to = base + offset;
  // Before the start of the file or past what a DOS file can hold.
  if (to < 0 || to > 0xFFFFFFFF) return error::kSeekError;
  h->position = static_cast<uint32_t>(to);
  position = h->position;
  return 0;
}

uint16_t Duplicate(uint16_t handle, uint16_t& copy) {
  uint8_t index = 0;
  if (!Lookup(handle, &index)) return error::kInvalidHandle;
  int slot = FreeHandle();
  if (slot < 0) return error::kTooManyOpenFiles;
  uint16_t size = 0;
  HandleTable(size)[slot] = index;
  // The copy points at the same entry, so position and access are shared, and the host file closes
  // only when both handles are gone.
  ++State().files[index].refs;
  copy = static_cast<uint16_t>(slot);
  return 0;
}

uint16_t ForceDuplicate(uint16_t handle, uint16_t target) {
  uint8_t index = 0;
  if (!Lookup(handle, &index)) return error::kInvalidHandle;
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  if (target >= size) return error::kInvalidHandle;
  // Already the same open file, which includes `target` equal to `handle`. Counting again would
  // leave a reference that no handle gives back.
  if (t[target] == index) return 0;
  uint8_t old = t[target];
  // The new reference is taken before the old one is dropped. `target` may be any handle in the
  // table, 0..4 included, which is how a standard handle is redirected.
  ++State().files[index].refs;
  t[target] = index;
  // The old value may be the closed mark or a stale entry, so it is checked before release. An
  // error from closing the old file is not reported.
  if (old < kOpenFiles && State().files[old].refs > 0) Release(old);
  return 0;
}

uint16_t CreateUnique(std::string_view directory, uint16_t attributes, std::string& path,
                      uint16_t& handle) {
  if (!State().fs) return error::kPathNotFound;
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  uint16_t attrs = 0;
  // Roots and bare drives skip the check: "\", "C:" and "C:\" are within the limits of 1 and 3.
  // "C:\TMP" has become "C:\TMP\" by now, 7 characters, and is checked without its last separator.
  // An empty directory is skipped too and means the current one.
  if (dir.size() > (dir.size() >= 2 && dir[1] == ':' ? 3u : 1u)) {
    std::string bare = dir.substr(0, dir.size() - 1);
    if (uint16_t e = GetAttributes(bare, attrs))
      return e == error::kFileNotFound ? error::kPathNotFound : e;
    if (!(attrs & attr::kDirectory)) return error::kPathNotFound;
  }
  // Names from the clock, as DOS makes them; the next one while a name is taken.
  static uint32_t counter = 0;
  // The counter keeps two calls apart that see the same clock value, or no clock at all.
  uint32_t seed = (++counter) * 2654435761u ^
                  static_cast<uint32_t>(pc::TheMachine().clock() ? pc::TheMachine().Now() : 0);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    uint32_t v = seed + static_cast<uint32_t>(attempt) * 40503u;
    // Eight hex digits, highest first: 1A2B3C4Dh gives the name "1A2B3C4D".
    for (int i = 0; i < 8; ++i) name += kDigits[(v >> (28 - 4 * i)) & 0xF];
    std::string candidate = dir + name;
    uint16_t e = CreateNew(candidate, attributes, handle);
    // Only a taken name is worth another try; any other error would meet the next name as well.
    // After 1000 taken names the call gives up with access denied.
    if (e == error::kFileExists) continue;
    if (e) return e;
    path = candidate;
    return 0;
  }
  return error::kAccessDenied;
}

uint16_t IsHandleRemote(uint16_t handle, bool& remote) {
  OpenFile* f = Lookup(handle);
  if (!f) return error::kInvalidHandle;
  remote = f->remote;
  return 0;
}

HostFileSystem* FileSystem() {
  return State().fs;
}

uint16_t HandleBinding(uint16_t handle, StandardBinding& binding) {
  binding = StandardBinding{};
  uint8_t index = 0;
  OpenFile* f = Lookup(handle, &index);
  if (!f) return error::kInvalidHandle;
  if (f->device) {
    // CON opened by its name is the console's input or output as it was opened.
    bool console = f->kind == OpenFile::Device::kConsole;
    // Entries 0..2 and the console become devices of this process. AUX, PRN and names of the NUL
    // kind come out as closed, and `device` then has no meaning.
    binding.kind = console || (f->kind == OpenFile::Device::kStandard && index <= 2)
                       ? StandardBinding::Kind::kDevice
                       : StandardBinding::Kind::kClosed;
    // A console opened for reading only maps to device 0; opened for writing or for both, to
    // device 1.
    binding.device = console ? (f->access == open_mode::kRead ? 0 : 1) : index;
    return 0;
  }
  binding.kind = StandardBinding::Kind::kFile;
  binding.file = f->file;
  binding.position = f->position;
  binding.access = f->access;
  return 0;
}

// The counterpart of HandleBinding, to put a position back into the entry. Bad handles and devices
// are ignored without an error.
void SetHandlePosition(uint16_t handle, uint32_t position) {
  if (OpenFile* f = Lookup(handle); f && !f->device) f->position = position;
}

// Returns the raw table byte, which may be the closed mark. Inheritable, AddReference and
// DropReference check the range themselves, so the value can go straight to them.
uint8_t HandleEntry(uint16_t handle) {
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  return handle < size ? t[handle] : psp::kClosed;
}

bool Inheritable(uint8_t entry) {
  return entry < kOpenFiles && State().files[entry].refs > 0 && !State().files[entry].no_inherit;
}

// An entry with no references is left alone: counting it up would bring back a slot that has no
// file behind it.
void AddReference(uint8_t entry) {
  if (entry < kOpenFiles && State().files[entry].refs > 0) ++State().files[entry].refs;
}

void DropReference(uint8_t entry) {
  if (entry < kOpenFiles && State().files[entry].refs > 0) Release(entry);
}

uint16_t Delete(std::string_view path) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (!r.exists || r.entry.kind == HostEntry::Kind::kOther) return error::kFileNotFound;
  if (r.entry.kind != HostEntry::Kind::kFile || ReadOnly(r.entry)) return error::kAccessDenied;
  // A file that somebody has open stays.
  int file = -1;
  if (s.fs->Open(r.host_path, false, false, file) == HostError::kNone) {
    bool conflict = false;
    // The probe holds nothing itself but conflicts with both kCompatible and kShared. Markers
    // gives every admitted open one of the two, so any other open shows up, whatever its access or
    // sharing mode.
    HostError e = s.fs->Share(file, 0, share::kCompatible | share::kShared, conflict);
    s.fs->Close(file);
    // Only a proven conflict stops the delete. If the probe could not be opened or checked, Remove
    // decides.
    if (e == HostError::kNone && conflict) return error::kAccessDenied;
  }
  return FromHost(s.fs->Remove(r.host_path), error::kGeneralFailure);
}

uint16_t ReplaceFile(std::string_view from, std::string_view to) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  Resolved source, target;
  if (uint16_t e = Resolve(from, source)) return e;
  if (uint16_t e = Resolve(to, target)) return e;
  // The target must already exist, since this call replaces and does not rename. A read-only
  // target is refused below, while a read-only source is accepted.
  if (!source.exists || !target.exists) return error::kFileNotFound;
  if (source.entry.kind != HostEntry::Kind::kFile || target.entry.kind != HostEntry::Kind::kFile ||
      ReadOnly(target.entry))
    return error::kAccessDenied;
  return FromHost(s.fs->Replace(source.host_path, target.host_path), error::kAccessDenied);
}

}  // namespace dos
