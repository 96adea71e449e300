// DOS names and paths over the host's folders: drives, the current folder, names without
// regard to case, and the last look at a file kept for the open after it.
#include <algorithm>

#include "base/cp437.h"
#include "platform/dos/arena.h"
#include "platform/dos/file_table.h"
#include "platform/dos/files.h"
#include "platform/pc/machine.h"

namespace dos {
namespace {
using namespace detail;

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

}  // namespace

namespace detail {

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

}  // namespace detail

using namespace detail;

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
    bool inside =
        root == "/" || host_path == root || host_path.compare(0, root.size() + 1, root + "/") == 0;
    if (inside && (best < 0 || root.size() > s.drives[static_cast<size_t>(best)].root.size()))
      best = d;
  }
  if (best < 0) return false;
  const std::string& root = s.drives[static_cast<size_t>(best)].root;
  dos_path = std::string(1, static_cast<char>('A' + best)) + ":\\";
  std::string rest = root == "/" ? host_path.substr(1)
                                 : host_path.substr(std::min(host_path.size(), root.size() + 1));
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
