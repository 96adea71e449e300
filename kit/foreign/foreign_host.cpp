#include "kit/foreign/foreign_host.h"

#include <algorithm>
#include <optional>
#include <string>

#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "platform/dos/environment.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/record_file.h"
#include "platform/dos/standard_io.h"

namespace {

constexpr int kBadSettingLevel = 3;

struct ForeignHostState {
  bool active = false;
  std::string path;
  std::string bytes;  // the file as it was read
  ForeignDropFile file;
};

ForeignHostState& State() {
  static ForeignHostState state;
  return state;
}

[[noreturn]] void Refuse(const std::string& message) {
  dos::StdWriteLn("TAMRIX_DROPFILE: " + message);
  dos::Halt(kBadSettingLevel);
}

// Opens with the host files' retries: others are busy with it for an instant only.
uint16_t OpenWithRetries(const std::string& path, uint8_t mode, uint16_t& handle) {
  uint16_t e = 0;
  for (int attempt = 0; attempt < kHostFileAttempts; ++attempt)
    if ((e = dos::Open(path, mode, handle)) == 0) break;
  return e;
}

// The whole file, up to one byte more than a drop file may have.
uint16_t ReadAll(uint16_t handle, std::string& bytes) {
  bytes.assign(kForeignDropFileMax + 1, '\0');
  uint32_t at = 0;
  if (uint16_t e = dos::Seek(handle, dos::kSeekStart, 0, at)) return e;
  size_t got = 0;
  while (got < bytes.size()) {
    uint16_t done = 0;
    if (uint16_t e =
            dos::Read(handle, bytes.data() + got, static_cast<uint16_t>(bytes.size() - got), done))
      return e;
    if (done == 0) break;
    got += done;
  }
  bytes.resize(got);
  return 0;
}

uint16_t WriteAt(uint16_t handle, uint32_t at, std::string_view bytes) {
  uint32_t position = 0;
  if (uint16_t e = dos::Seek(handle, dos::kSeekStart, static_cast<int32_t>(at), position))
    return dos::RuntimeIoError(e);
  uint16_t done = 0;
  if (uint16_t e = dos::Write(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), done))
    return dos::RuntimeIoError(e);
  return done == bytes.size() ? 0 : 101;  // a full disk writes short
}

uint16_t Truncate(uint16_t handle, uint32_t at) {
  return WriteAt(handle, at, {});
}

// Replaces `old` by `updated` so that a full disk cannot leave half a file: the
// part past the old end is written first (taken back if it does not fit), and only
// then the bytes the file already has room for.
uint16_t Rewrite(uint16_t handle, const std::string& old, const std::string& updated) {
  const auto old_size = static_cast<uint32_t>(old.size());
  if (updated.size() > old.size()) {
    if (uint16_t e = WriteAt(handle, old_size, std::string_view(updated).substr(old.size()))) {
      Truncate(handle, old_size);
      return e;
    }
  }
  size_t common = std::min(old.size(), updated.size());
  if (uint16_t e = WriteAt(handle, 0, std::string_view(updated).substr(0, common))) return e;
  if (updated.size() < old.size()) return Truncate(handle, static_cast<uint32_t>(updated.size()));
  return 0;
}

}  // namespace

void InitForeignHost() {
  State() = ForeignHostState{};
  static const HostRecordSource kForeignDropFile = {LoadForeignDropFile,
                                                    [] { SaveForeignDropFile(); }};
  ChooseHostRecordSource(&kForeignDropFile);
}

namespace {

struct Setting {
  ForeignKind kind{};
  std::string path;
};

// TAMRIX_DROPFILE as KIND and PATH; false with `problem` set when it is malformed.
bool ReadSetting(const std::string& value, Setting& setting, std::string& problem) {
  size_t colon = value.find(':');
  if (colon == std::string::npos || !ForeignKindFromName(value.substr(0, colon), setting.kind) ||
      colon + 1 == value.size()) {
    problem = "must be KIND:PATH with KIND door32, doorsys, dorinfo or chain, not \"" +
              PrintableText(value) + "\"";
    return false;
  }
  setting.path = value.substr(colon + 1);
  return true;
}

bool ReadFile(const Setting& setting, std::string& bytes, std::string& problem) {
  uint16_t attributes = 0;
  if (dos::GetAttributes(setting.path, attributes) == 0 && (attributes & dos::attr::kDirectory)) {
    problem = setting.path + " is a folder, not a drop file";
    return false;
  }
  uint16_t handle = 0;
  uint16_t e =
      OpenWithRetries(setting.path, dos::open_mode::kRead | dos::open_mode::kDenyWrite, handle);
  if (e == 0) {
    e = ReadAll(handle, bytes);
    dos::Close(handle);
  }
  if (e) problem = PrintableText(setting.path) + " cannot be read: " + dos::ErrorText(e);
  return e == 0;
}

bool ParseFile(const Setting& setting, const std::string& bytes, ForeignDropFile& file,
               std::string& problem) {
  ForeignError error;
  if (ParseForeignDropFile(setting.kind, bytes, file, error)) return true;
  std::string where = error.line ? ", line " + std::to_string(error.line) : "";
  problem = PrintableText(setting.path) + where + ": " + error.message;
  return false;
}

}  // namespace

namespace {

void Warn(const std::string& path, int line, const std::string& text) {
  dos::StdErrWriteLn(DoorProgramName() + ": TAMRIX_DROPFILE: " + path + ", line " +
                     std::to_string(line) + ": " + text);
}

// What hosts really write: some say "local" for every caller and hand the line over
// all the same (the sysop's TAMRIX_COM1 then says where the caller is; Synchronet
// writes handle -1 for its standard I/O, WWIV its socket), and some write the time
// left in seconds.
void TakeDoor32AsWritten(const std::string& path, ForeignDropFile& file) {
  if (file.line == CallerLine::kLocal && !dos::GetEnv("TAMRIX_COM1").empty()) {
    file.line = CallerLine::kSerial;
    file.com_port = 1;
  }
  constexpr int kMinutesADay = 24 * 60;
  if (file.minutes > kMinutesADay)
    Warn(path, file.minutes_line,
         std::to_string(file.minutes) +
             " minutes left is more than a day; the host may have written seconds");
}

// DOOR.SYS's name: line 10 (the caller's name), or line 36 when the sysop says so;
// hosts fill line 36 with a short chat handle. An empty line 36 keeps the name.
void TakeDoorSysName(ForeignDropFile& file) {
  std::string how = dos::GetEnv("TAMRIX_DOORSYS_NAME");
  if (how.empty() || how == "name") return;
  if (how != "alias") {
    dos::StdWriteLn("TAMRIX_DOORSYS_NAME: must be name (line 10) or alias (line 36), not \"" +
                    PrintableText(how) + "\"");
    dos::Halt(kBadSettingLevel);
  }
  if (!file.doorsys_alias.empty()) file.user_name = file.doorsys_alias;
}

}  // namespace

int OtherDropFilesSayRemote(const std::string& path, std::string* which) {
  size_t slash = path.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  static const struct {
    ForeignKind kind;
    const char* name;
  } kOthers[] = {{ForeignKind::kChain, "CHAIN.TXT"},
                 {ForeignKind::kDoorSys, "DOOR.SYS"},
                 {ForeignKind::kDorInfo, "DORINFO1.DEF"}};
  int verdict = -1;
  for (const auto& other : kOthers) {
    Setting setting{other.kind, dir + other.name};
    uint16_t attributes = 0;
    if (dos::GetAttributes(setting.path, attributes) != 0) continue;
    std::string bytes, problem;
    if (!ReadFile(setting, bytes, problem)) continue;
    int says = SaysRemote(other.kind, bytes);
    if (says == 1) return 1;
    if (says == 0 && verdict < 0) {
      verdict = 0;
      if (which) *which = setting.path;
    }
  }
  return verdict;
}

bool PeekForeignDropFile(ForeignDropFile& file, std::string& problem, std::string* path) {
  problem.clear();
  std::string value = dos::GetEnv("TAMRIX_DROPFILE"), bytes;
  Setting setting;
  if (value.empty() || !ReadSetting(value, setting, problem)) return false;
  if (path) *path = setting.path;
  return ReadFile(setting, bytes, problem) && ParseFile(setting, bytes, file, problem);
}

bool LoadForeignDropFile() {
  State() = ForeignHostState{};
  std::string value = dos::GetEnv("TAMRIX_DROPFILE");
  if (value.empty()) return false;
  Setting setting;
  std::string bytes, problem;
  ForeignDropFile file;
  if (!ReadSetting(value, setting, problem) || !ReadFile(setting, bytes, problem) ||
      !ParseFile(setting, bytes, file, problem))
    Refuse(problem);

  if (setting.kind == ForeignKind::kDorInfo) file.node = DorInfoNode(setting.path);
  if (setting.kind == ForeignKind::kDoor32) TakeDoor32AsWritten(setting.path, file);
  if (setting.kind == ForeignKind::kDoorSys) TakeDoorSysName(file);
  BuildHostRecords(file, DoorSession.DropFile, DoorSession.HostConfig);
  BeginFromDropFile();
  DoorSession.ConfigLoaded = true;

  ForeignHostState& s = State();
  s.active = true;
  s.path = setting.path;
  s.bytes = std::move(bytes);
  s.file = std::move(file);
  return true;
}

int NodeServed() {
  // Checked before the door runs (a bad value is a bad setting there).
  std::string set = dos::GetEnv("TAMRIX_NODE");
  if (!set.empty() && set.size() <= 5 &&
      std::all_of(set.begin(), set.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::min(std::stoi(set), 65535);
  if (State().active && State().file.node >= 0) return State().file.node;
  return DoorSession.NodeNumber;
}

const ForeignDropFile* ForeignDropFileInUse() {
  return State().active ? &State().file : nullptr;
}

namespace {

// The write-back cannot be done: the file named beside the level it ends with, so
// the sysop knows which file the host will find unchanged.
[[noreturn]] void WriteBackFailed(const std::string& path, uint16_t e) {
  uint16_t level = dos::RuntimeIoError(e);
  std::string why = e == 101 ? "the disk is full" : e < 100 ? dos::ErrorText(e) : "a disk error";
  dos::StdErrWriteLn(DoorProgramName() + ": TAMRIX_DROPFILE: " + ShownPath(PrintableText(path)) +
                     " cannot be written back (" + why + "), level " + std::to_string(level));
  dos::RunError(static_cast<uint8_t>(level), 0, 0);
}

// The new text in a file of its own beside the old, then put in its place in one
// step: killed at any moment, the door leaves the old file or the new one. 0, or
// the error; `unsupported` when no such file can be made there (the caller then
// rewrites in place).
uint16_t ReplaceWhole(const std::string& path, const std::string& updated, bool& unsupported) {
  unsupported = false;
  size_t slash = path.find_last_of("\\/:");
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temp;
  uint16_t handle = 0;
  if (dos::CreateUnique(dir, 0, temp, handle) != 0) {
    unsupported = true;
    return 0;
  }
  uint16_t e = WriteAt(handle, 0, updated);
  uint16_t closed = dos::Close(handle);
  if (e == 0 && closed) e = dos::RuntimeIoError(closed);
  if (e == 0 && dos::ReplaceFile(temp, path) != 0) unsupported = true;
  if (e || unsupported) dos::Delete(temp);
  return e;
}

}  // namespace

bool SaveForeignDropFile() {
  ForeignHostState& s = State();
  if (!s.active) return false;
  if (!DoorSession.DropFileLoaded) return true;
  DropFileRecord& d = DoorSession.DropFile;
  if (DoorSession.TimeLimitOn) d.SetTimeLeft(MinutesLeft());
  std::string updated = ForeignWriteBack(s.bytes, s.file, d.TimeLeft(), d.SecurityLevel());
  if (updated == s.bytes) return true;

  // Held exclusively while it is compared and replaced: no program that keeps the
  // sharing rules reads half of it or writes between.
  uint16_t handle = 0;
  if (uint16_t e =
          OpenWithRetries(s.path, dos::open_mode::kReadWrite | dos::open_mode::kDenyAll, handle))
    WriteBackFailed(s.path, e);
  std::string now;
  uint16_t e = ReadAll(handle, now);
  // Rewritten by another program meanwhile: no longer what the door's values belong to.
  if (e == 0 && now == s.bytes) {
    bool in_place = false;
    e = ReplaceWhole(s.path, updated, in_place);
    if (e == 0 && in_place) e = Rewrite(handle, s.bytes, updated);
  }
  uint16_t closed = dos::Close(handle);
  if (e == 0 && closed) e = dos::RuntimeIoError(closed);
  if (e) WriteBackFailed(s.path, e);
  return true;
}
