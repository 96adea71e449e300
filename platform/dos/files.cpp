#include "platform/dos/files.h"

#include <algorithm>
#include <array>

#include "base/cp437.h"
#include "platform/dos/memory.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace dos {
namespace {

constexpr uint16_t kFirstFileHandle = 5;
constexpr int kDriveC = 2;
constexpr size_t kOpenFiles = 60;  // DOS's file table: FILES=60

struct Drive {
  bool present = false;
  bool remote = false;
  std::string root;              // host folder, "/" or without a trailing slash
  std::vector<std::string> cwd;  // host names below the root
};

// One entry of DOS's open-file table; a program's handles are indexes into it,
// kept in the handle table of its prefix. Entries 0..4 are the standard devices
// (input, output, error, AUX, PRN) and never close.
struct OpenFile {
  enum class Device : uint8_t { kStandard, kNul, kConsole };
  int refs = 0;
  bool device = false;
  Device kind = Device::kStandard;  // of a device opened by its name
  int file = -1;
  uint8_t access = 0;
  bool no_inherit = false;
  bool remote = false;
  uint32_t position = 0;
};

struct FileState {
  HostFileSystem* fs = nullptr;
  std::array<Drive, 26> drives;
  int current = kDriveC;
  std::array<OpenFile, kOpenFiles> files;
};

void ResetDevices(FileState& s) {
  for (size_t i = 0; i < kFirstFileHandle; ++i) {
    s.files[i] = OpenFile{};
    s.files[i].refs = 1;
    s.files[i].device = true;
    s.files[i].access = open_mode::kReadWrite;
  }
}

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
  uint8_t* t = ram.Span(ram.PeekWord(p, psp::kHandlePointer + 2),
                        ram.PeekWord(p, psp::kHandlePointer), size);
  if (!t) size = 0;
  return t;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::vector<std::string> SplitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// DOS names are code page 437; host names are UTF-8.
std::string HostName(std::string_view dos_name) {
  std::string out;
  for (char ch : dos_name) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80)
      out += ch;
    else
      cp437::AppendUtf8(out, cp437::Glyph(b));
  }
  return out;
}

std::string DosName(const std::string& host_name) {
  std::string out;
  for (size_t i = 0; i < host_name.size();) {
    auto b = static_cast<uint8_t>(host_name[i]);
    if (b < 0x80) {
      out += host_name[i++];
      continue;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t c = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
    for (int k = 1; k < len && i + k < host_name.size(); ++k)
      c = c << 6 | (static_cast<uint8_t>(host_name[i + k]) & 0x3F);
    int code = len == 1 ? -1 : cp437::FromUnicode(c);
    out += code < 0 ? '?' : static_cast<char>(code);
    i += len;
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool ValidName(std::string_view name) {
  for (char ch : name) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || ch == '*' || ch == '?' || ch == ':' || ch == '"' || ch == '<' || ch == '>' ||
        ch == '|')
      return false;
  }
  return true;
}

// A path taken apart: the drive and the names from its root, "." and ".." applied.
struct DosPath {
  int drive = 0;
  std::vector<std::string> names;  // host names
};

uint16_t Parse(std::string_view path, DosPath& out) {
  FileState& s = State();
  if (size_t nul = path.find('\0'); nul != std::string_view::npos) path = path.substr(0, nul);
  if (path.empty()) return error::kFileNotFound;
  out.drive = s.current;
  if (path.size() >= 2 && path[1] == ':') {
    char d = path[0];
    if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
    if (d < 'A' || d > 'Z') return error::kPathNotFound;
    out.drive = d - 'A';
    path.remove_prefix(2);
  }
  const Drive& drive = s.drives[static_cast<size_t>(out.drive)];
  if (!drive.present) return error::kPathNotFound;
  bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  out.names = absolute ? std::vector<std::string>{} : drive.cwd;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view name = path.substr(i, j - i);
    i = j + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Never above the drive's root: that is where the drive ends.
      if (out.names.empty()) return error::kPathNotFound;
      out.names.pop_back();
      continue;
    }
    if (!ValidName(name)) return j == path.size() ? error::kFileNotFound : error::kPathNotFound;
    out.names.push_back(HostName(name));
  }
  return 0;
}

// Finds `name` in a host directory: the exact name first, else the first of the
// names that differ from it only in case.
bool Find(const std::string& dir, const std::string& name, std::string& found, HostEntry& entry,
          int drive, bool exact_missing = false) {
  FileState& s = State();
  HostError e = exact_missing ? HostError::kNotFound : s.fs->Stat(Join(dir, name), entry);
  if (e == HostError::kNone) {
    found = name;
    return true;
  }
  // The drive itself failed, not the name: what DOS calls a critical error.
  if (e == HostError::kIo) {
    RaiseCriticalError(static_cast<uint8_t>(drive), critical::kReadFault);
    return false;
  }
  std::vector<std::string> names;
  e = s.fs->List(dir, names);
  if (e == HostError::kIo) RaiseCriticalError(static_cast<uint8_t>(drive), critical::kReadFault);
  if (e != HostError::kNone) return false;
  // The first in sorted order: only the names that match need sorting, not the folder.
  std::vector<std::string> matches;
  for (std::string& n : names)
    if (SameName(n, name)) matches.push_back(std::move(n));
  std::sort(matches.begin(), matches.end());
  for (const std::string& n : matches) {
    if (s.fs->Stat(Join(dir, n), entry) == HostError::kNone) {
      found = n;
      return true;
    }
  }
  return false;
}

struct Resolved {
  std::vector<std::string> names;  // as found on the host (the last one as asked when absent)
  std::string host_path;
  bool exists = false;
  bool remote = false;
  HostEntry entry;
};

// The last look at an existing file (its attributes asked), kept for an open of it
// right after: a program that asks whether a file is there and then opens it looks at
// the host once. Any other call that resolves a name, and whatever changes what a name
// means (the current drive or folder, the drives), forgets it; the open itself still
// meets the file as the host has it now.
struct LastLook {
  bool valid = false;
  std::string path;
  Resolved r;
};
LastLook& Last() {
  static LastLook last;
  return last;
}
void ForgetLook() {
  Last().valid = false;
}
void KeepLook(std::string_view path, const Resolved& r) {
  LastLook& last = Last();
  last.valid = true;
  last.path.assign(path);
  last.r = r;
}

uint16_t ResolveOnHost(std::string_view path, Resolved& r);

// Every directory on the way must exist; the last name may be absent.
uint16_t Resolve(std::string_view path, Resolved& r) {
  ForgetLook();
  return ResolveOnHost(path, r);
}

// The same for an open, which may use the look just before it.
uint16_t ResolveToOpen(std::string_view path, Resolved& r) {
  LastLook& last = Last();
  if (last.valid && last.path == path) {
    last.valid = false;
    r = last.r;
    return 0;
  }
  return Resolve(path, r);
}

uint16_t ResolveOnHost(std::string_view path, Resolved& r) {
  DosPath p;
  if (uint16_t e = Parse(path, p)) return e;
  std::string dir = State().drives[static_cast<size_t>(p.drive)].root;
  r.remote = State().drives[static_cast<size_t>(p.drive)].remote;
  if (p.names.empty()) {
    r.host_path = dir;
    r.exists = true;
    r.entry.kind = HostEntry::Kind::kDirectory;
    return 0;
  }
  // Usually the names are on the host as given: one look at the whole path, or,
  // for a name that is not there, at its folder, instead of one per folder on the way.
  std::string exact = dir;
  for (const std::string& name : p.names) exact = Join(exact, name);
  HostEntry whole;
  HostError looked = State().fs->Stat(exact, whole);
  if (looked == HostError::kNone) {
    r.names = p.names;
    r.host_path = exact;
    r.exists = true;
    r.entry = whole;
    return 0;
  }
  size_t first = 0;
  bool leaf_missing = false;
  if (looked != HostError::kNotFound) {
    // A failing drive or a file on the way: the names one by one tell which.
  } else if (p.names.size() > 1) {
    std::string parent = dir;
    for (size_t i = 0; i + 1 < p.names.size(); ++i) parent = Join(parent, p.names[i]);
    HostEntry folder;
    if (State().fs->Stat(parent, folder) == HostError::kNone &&
        folder.kind == HostEntry::Kind::kDirectory) {
      r.names.assign(p.names.begin(), p.names.end() - 1);
      dir = parent;
      first = p.names.size() - 1;
      leaf_missing = true;
    }
  } else {
    leaf_missing = true;
  }
  for (size_t i = first; i < p.names.size(); ++i) {
    std::string found;
    HostEntry entry;
    bool last = i + 1 == p.names.size();
    if (!Find(dir, p.names[i], found, entry, p.drive, last && leaf_missing)) {
      if (!last) return error::kPathNotFound;
      r.names.push_back(p.names[i]);
      r.host_path = Join(dir, p.names[i]);
      return 0;
    }
    r.names.push_back(found);
    dir = Join(dir, found);
    if (last) {
      r.host_path = dir;
      r.exists = true;
      r.entry = entry;
    } else if (entry.kind != HostEntry::Kind::kDirectory) {
      return error::kPathNotFound;
    }
  }
  return 0;
}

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
    case HostError::kOther:
      break;
  }
  return error::kGeneralFailure;
}

int FreeHandle() {
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  for (uint16_t h = kFirstFileHandle; h < std::min(size, kHandleCount); ++h)
    if (t[h] == psp::kClosed) return h;
  return -1;
}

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
  if (handle >= size || t[handle] >= kOpenFiles || s.files[t[handle]].refs == 0) return nullptr;
  if (index) *index = t[handle];
  return &s.files[t[handle]];
}

// A handle and an open-file entry for a host file just admitted.
uint16_t Install(int file, uint8_t access, uint8_t mode_byte, bool remote, uint16_t& handle) {
  FileState& s = State();
  int slot = FreeHandle();
  int entry = FreeOpenFile();
  if (slot < 0 || entry < 0) {
    s.fs->Close(file);
    return error::kTooManyOpenFiles;
  }
  OpenFile& f = s.files[static_cast<size_t>(entry)];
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
  if (--f.refs > 0) return HostError::kNone;
  if (f.device) {
    f = OpenFile{};
    return HostError::kNone;
  }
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
  hold = (Reads(access) ? share::kReads : 0) | (Writes(access) ? share::kWrites : 0) |
         (deny_read ? share::kDeniesRead : 0) | (deny_write ? share::kDeniesWrite : 0) |
         (compat ? share::kCompatible : share::kShared);
  conflicts = (Reads(access) ? share::kDeniesRead : 0) |
              (Writes(access) ? share::kDeniesWrite : 0) | (deny_read ? share::kReads : 0) |
              (deny_write ? share::kWrites : 0) | (compat ? share::kShared : share::kCompatible);
}

uint16_t Admit(int file, uint8_t access, uint8_t sharing) {
  unsigned hold, conflicts;
  Markers(access, sharing, hold, conflicts);
  bool conflict = false;
  HostError e = State().fs->Share(file, hold, conflicts, conflict);
  if (e == HostError::kNone && !conflict) return 0;
  State().fs->Close(file);
  return e == HostError::kNone ? error::kSharingViolation : FromHost(e, error::kGeneralFailure);
}

bool ReadOnly(const HostEntry& e) {
  return e.kind == HostEntry::Kind::kFile && !e.writable;
}

// DOS's character devices answer to their names in every folder, whatever the
// extension: NUL, CON, PRN, AUX, COM1..COM4, LPT1..LPT3. CON is the console; the
// others have nothing behind them here (no printer, and the COM ports are the
// door's), so they take what is written and read as empty.
bool DeviceName(std::string_view path, OpenFile::Device& kind) {
  size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  if (name.size() < 3 || name.size() > 4) return false;
  std::string upper;
  for (char c : name) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  if (upper == "CON") {
    kind = OpenFile::Device::kConsole;
    return true;
  }
  bool numbered = upper.size() == 4 && ((upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' &&
                                         upper[3] <= '4') ||
                                        (upper.compare(0, 3, "LPT") == 0 && upper[3] >= '1' &&
                                         upper[3] <= '3'));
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
  error = Resolve(path, r);
  return true;
}

uint16_t InstallDevice(OpenFile::Device kind, uint8_t access, uint8_t mode_byte,
                       uint16_t& handle) {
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

void AttachFileSystem(HostFileSystem* fs, std::vector<DriveMapping> drives) {
  ForgetLook();
  FileState& s = State();
  if (s.fs) {
    for (OpenFile& f : s.files)
      if (f.refs > 0 && !f.device) s.fs->Close(f.file);
  }
  s = FileState{};
  ResetDevices(s);
  // An arena yet to be built starts with just these handles open; building one only
  // to close its handles would cost a start-up the arena's whole set-up.
  if (MemoryBuilt()) {
    uint16_t size = 0;
    uint8_t* t = HandleTable(size);
    for (uint16_t h = 0; h < size; ++h)
      t[h] = h < kFirstFileHandle ? static_cast<uint8_t>(h) : psp::kClosed;
  }
  s.fs = fs;
  if (!fs) return;
  std::string cwd = fs->CurrentDirectory();
  size_t best = 0;
  bool found = false;
  for (const DriveMapping& m : drives) {
    char letter = m.letter >= 'a' && m.letter <= 'z' ? static_cast<char>(m.letter - 32) : m.letter;
    if (letter < 'A' || letter > 'Z') continue;
    Drive& d = s.drives[static_cast<size_t>(letter - 'A')];
    d.present = true;
    d.remote = m.remote;
    d.root = m.host_root;
    while (d.root.size() > 1 && d.root.back() == '/') d.root.pop_back();
    bool inside = cwd == d.root || d.root == "/" ||
                  (cwd.size() > d.root.size() && cwd.compare(0, d.root.size(), d.root) == 0 &&
                   cwd[d.root.size()] == '/');
    if (inside && !m.own && (!found || d.root.size() > best)) {
      found = true;
      best = d.root.size();
      s.current = letter - 'A';
      d.cwd = SplitHost(cwd.substr(d.root == "/" ? 0 : d.root.size()));
    }
  }
  Drive& c = s.drives[kDriveC];
  if (!c.present) {
    c.present = true;
    c.root.assign(1, '/');  // GCC 12 warns wrongly on assigning "/"
    c.cwd = SplitHost(cwd);
  }
}

uint16_t GetAttributes(std::string_view path, uint16_t& attributes) {
  if (!State().fs) return error::kPathNotFound;
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (!r.exists || r.entry.kind == HostEntry::Kind::kOther) return error::kFileNotFound;
  if (r.entry.kind == HostEntry::Kind::kFile) KeepLook(path, r);
  bool hidden = !r.names.empty() && r.names.back().size() > 1 && r.names.back()[0] == '.';
  if (r.entry.kind == HostEntry::Kind::kDirectory) {
    attributes =
        attr::kDirectory | (hidden ? attr::kHidden : 0) | (r.entry.writable ? 0 : attr::kReadOnly);
  } else {
    attributes =
        attr::kArchive | (r.entry.writable ? 0 : attr::kReadOnly) | (hidden ? attr::kHidden : 0);
  }
  return 0;
}

uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle) {
  FileState& s = State();
  uint8_t access = mode & 7;
  uint8_t sharing = (mode >> 4) & 7;
  if (access > open_mode::kReadWrite || sharing > 4) return error::kInvalidAccessCode;
  if (!s.fs) return error::kPathNotFound;
  if (FreeHandle() < 0 || FreeOpenFile() < 0) return error::kTooManyOpenFiles;
  OpenFile::Device device;
  uint16_t device_error = 0;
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
  if (uint16_t e = Admit(file, access, sharing)) return e;
  return Install(file, access, mode, r.remote, handle);
}

uint16_t Create(std::string_view path, uint16_t /*attributes*/, uint16_t& handle) {
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  if (FreeHandle() < 0 || FreeOpenFile() < 0) return error::kTooManyOpenFiles;
  // Creating a device opens it: ">NUL" makes no file.
  OpenFile::Device device;
  uint16_t device_error = 0;
  if (OpensDevice(path, device, device_error))
    return device_error ? device_error
                        : InstallDevice(device, open_mode::kReadWrite, open_mode::kReadWrite,
                                        handle);
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (r.names.empty()) return error::kAccessDenied;
  if (r.exists && (r.entry.kind != HostEntry::Kind::kFile || ReadOnly(r.entry)))
    return error::kAccessDenied;
  int file = -1;
  if (HostError e = s.fs->Open(r.host_path, true, true, file); e != HostError::kNone)
    return FromHost(e, error::kGeneralFailure);
  // Emptied only once no other open refuses it.
  if (uint16_t e = Admit(file, open_mode::kReadWrite, 0)) return e;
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
  if (HostError e = s.fs->CreateNew(r.host_path, file); e != HostError::kNone)
    return e == HostError::kExists ? error::kFileExists : FromHost(e, error::kGeneralFailure);
  if (uint16_t e = Admit(file, open_mode::kReadWrite, 0)) return e;
  return Install(file, open_mode::kReadWrite, open_mode::kReadWrite, r.remote, handle);
}

uint16_t Close(uint16_t handle) {
  uint8_t index = 0;
  OpenFile* f = Lookup(handle, &index);
  if (!f) return error::kInvalidHandle;
  // A standard handle on its own device stays open, as the runtime expects.
  if (handle < kFirstFileHandle && index == handle) return 0;
  uint16_t size = 0;
  HandleTable(size)[handle] = psp::kClosed;
  return FromHost(Release(index), error::kGeneralFailure);
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* h = Lookup(handle);
  if (!h) return error::kInvalidHandle;
  if (h->device) return 0;
  if (!Reads(h->access)) return error::kAccessDenied;
  size_t got = 0;
  HostError e = State().fs->ReadAt(h->file, h->position, buffer, count, got);
  if (e != HostError::kNone) return FromHost(e, error::kReadFault);
  done = static_cast<uint16_t>(got);
  h->position += done;
  return 0;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  uint8_t index = 0;
  OpenFile* h = Lookup(handle, &index);
  if (!h) return error::kInvalidHandle;
  if (h->device) {
    if (index == 2)
      StdErrWrite(std::string_view(static_cast<const char*>(buffer), count));
    else if (index == 1 || h->kind == OpenFile::Device::kConsole)
      StdWrite(std::string_view(static_cast<const char*>(buffer), count));
    done = count;
    return 0;
  }
  if (!Writes(h->access)) return error::kAccessDenied;
  HostFileSystem* fs = State().fs;
  if (count == 0) return FromHost(fs->Resize(h->file, h->position), error::kWriteFault);
  // Writing past the end takes the space up to the write as well, as DOS gives
  // the file its clusters: a full disk shows here, not later.
  uint64_t size = 0;
  if (fs->Size(h->file, size) == HostError::kNone && h->position > size) {
    HostError e = fs->Allocate(h->file, size, h->position - size);
    if (e == HostError::kNoSpace) return 0;
    if (e != HostError::kNone) return FromHost(e, error::kWriteFault);
  }
  // A DOS file ends at 4 GB.
  size_t room = 0xFFFFFFFFu - h->position;
  size_t wrote = 0;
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
    base = static_cast<int64_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
  } else if (origin != kSeekStart) {
    return error::kInvalidFunction;
  }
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
  if (t[target] == index) return 0;
  uint8_t old = t[target];
  ++State().files[index].refs;
  t[target] = index;
  if (old < kOpenFiles && State().files[old].refs > 0) Release(old);
  return 0;
}

uint16_t CreateUnique(std::string_view directory, uint16_t attributes, std::string& path,
                      uint16_t& handle) {
  if (!State().fs) return error::kPathNotFound;
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  uint16_t attrs = 0;
  if (dir.size() > (dir.size() >= 2 && dir[1] == ':' ? 3u : 1u)) {
    std::string bare = dir.substr(0, dir.size() - 1);
    if (uint16_t e = GetAttributes(bare, attrs))
      return e == error::kFileNotFound ? error::kPathNotFound : e;
    if (!(attrs & attr::kDirectory)) return error::kPathNotFound;
  }
  // Names from the clock, as DOS makes them; the next one while a name is taken.
  static uint32_t counter = 0;
  uint32_t seed = (++counter) * 2654435761u ^
                  static_cast<uint32_t>(pc::TheMachine().clock() ? pc::TheMachine().Now() : 0);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    uint32_t v = seed + static_cast<uint32_t>(attempt) * 40503u;
    for (int i = 0; i < 8; ++i) name += kDigits[(v >> (28 - 4 * i)) & 0xF];
    std::string candidate = dir + name;
    uint16_t e = CreateNew(candidate, attributes, handle);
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

uint16_t IsDriveRemote(uint8_t drive, bool& remote) {
  FileState& s = State();
  int d = drive == 0 ? s.current : drive - 1;
  if (d < 0 || d >= 26 || !s.drives[static_cast<size_t>(d)].present) return error::kInvalidDrive;
  remote = s.drives[static_cast<size_t>(d)].remote;
  return 0;
}

uint16_t HostPath(std::string_view path, std::string& host_path) {
  if (!State().fs) return error::kPathNotFound;
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (!r.exists) return error::kFileNotFound;
  host_path = r.host_path;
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
    binding.kind = console || (f->kind == OpenFile::Device::kStandard && index <= 2)
                       ? StandardBinding::Kind::kDevice
                       : StandardBinding::Kind::kClosed;
    binding.device = console ? (f->access == open_mode::kRead ? 0 : 1) : index;
    return 0;
  }
  binding.kind = StandardBinding::Kind::kFile;
  binding.file = f->file;
  binding.position = f->position;
  binding.access = f->access;
  return 0;
}

void SetHandlePosition(uint16_t handle, uint32_t position) {
  if (OpenFile* f = Lookup(handle); f && !f->device) f->position = position;
}

uint8_t HandleEntry(uint16_t handle) {
  uint16_t size = 0;
  uint8_t* t = HandleTable(size);
  return handle < size ? t[handle] : psp::kClosed;
}

bool Inheritable(uint8_t entry) {
  return entry < kOpenFiles && State().files[entry].refs > 0 && !State().files[entry].no_inherit;
}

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
    HostError e = s.fs->Share(file, 0, share::kCompatible | share::kShared, conflict);
    s.fs->Close(file);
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
  if (!source.exists || !target.exists) return error::kFileNotFound;
  if (source.entry.kind != HostEntry::Kind::kFile || target.entry.kind != HostEntry::Kind::kFile ||
      ReadOnly(target.entry))
    return error::kAccessDenied;
  return FromHost(s.fs->Replace(source.host_path, target.host_path), error::kAccessDenied);
}

uint8_t GetCurrentDrive() {
  return static_cast<uint8_t>(State().current);
}

uint16_t SetCurrentDrive(uint8_t drive) {
  ForgetLook();
  FileState& s = State();
  if (drive >= 26 || !s.drives[drive].present) return error::kInvalidDrive;
  s.current = drive;
  return 0;
}

uint16_t GetCurrentDirectory(uint8_t drive, std::string& directory) {
  FileState& s = State();
  int d = drive == 0 ? s.current : drive - 1;
  if (d < 0 || d >= 26 || !s.drives[static_cast<size_t>(d)].present) return error::kInvalidDrive;
  directory.clear();
  for (const std::string& name : s.drives[static_cast<size_t>(d)].cwd) {
    if (!directory.empty()) directory += '\\';
    directory += DosName(name);
  }
  return 0;
}

uint16_t ChangeDirectory(std::string_view path) {
  ForgetLook();
  FileState& s = State();
  if (!s.fs) return error::kPathNotFound;
  DosPath p;
  if (uint16_t e = Parse(path, p)) return e == error::kFileNotFound ? error::kPathNotFound : e;
  Resolved r;
  if (uint16_t e = Resolve(path, r)) return e;
  if (!r.exists || r.entry.kind != HostEntry::Kind::kDirectory) return error::kPathNotFound;
  s.drives[static_cast<size_t>(p.drive)].cwd = r.names;
  return 0;
}

bool DosPathOf(const std::string& host_path, std::string& dos_path) {
  FileState& s = State();
  int best = -1;
  for (int d = 0; d < 26; ++d) {
    const Drive& drive = s.drives[static_cast<size_t>(d)];
    if (!drive.present) continue;
    const std::string& root = drive.root;
    bool inside = root == "/" || host_path == root ||
                  host_path.compare(0, root.size() + 1, root + "/") == 0;
    if (inside && (best < 0 || root.size() > s.drives[static_cast<size_t>(best)].root.size()))
      best = d;
  }
  if (best < 0) return false;
  const std::string& root = s.drives[static_cast<size_t>(best)].root;
  dos_path = std::string(1, static_cast<char>('A' + best)) + ":\\";
  std::string rest = root == "/" ? host_path.substr(1) : host_path.substr(std::min(host_path.size(), root.size() + 1));
  bool first = true;
  for (const std::string& name : SplitHost(rest)) {
    if (!first) dos_path += '\\';
    dos_path += DosName(name);
    first = false;
  }
  return true;
}

uint8_t RaiseCriticalError(uint8_t drive, uint16_t code) {
  pc::Cpu& cpu = pc::TheMachine().cpu;
  pc::InterruptHandler handler = cpu.GetVector(0x24);
  if (!handler) return critical::kFail;
  pc::Registers r;
  r.ax = drive;  // AH bit 7 clear: a disk error
  r.di = code;
  handler(r);
  return r.al();
}

}  // namespace dos
