#include "kit/session/host_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kit/session/door_session.h"
#include "kit/session/shared_text.h"
#include "kit/session/switches.h"
#include "platform/dos/date_time.h"
#include "platform/dos/environment.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

// The source chosen at start-up, and whether it gave the records.
const HostRecordSource* chosen_source = nullptr;
bool source_loaded = false;

// Why a host file was not loaded ("" when it was), for the sysop's warning.
std::string DropFileProblem, ConfigProblem;

// "" for a plain file, else what it is instead.
std::string NotAPlainFile(const Text& name) {
  uint16_t attributes = 0;
  if (uint16_t e = dos::GetAttributes(name.view(), attributes))
    return e == dos::error::kAccessDenied ? "cannot be opened: permission denied" : "is not there";
  if (attributes & dos::attr::kDirectory) return "is a folder, not a file";
  if (attributes & dos::attr::kVolumeLabel) return "is a volume label, not a file";
  return "";
}

// Each record as it was read: the write-back puts back only what the door changed
// since, and only into a file that still holds what the door read.
Record<kDropFileSize> drop_as_read;
Record<kHostConfigSize> config_as_read;

// Reads the one record of a host file. A file of any other size than its record
// is taken as absent, so nothing of another size is ever written back to it.
template <size_t N>
bool LoadRecord(const Text& name, Record<N>& into, Record<N>& as_read, std::string& problem) {
  problem = NotAPlainFile(name);
  if (!problem.empty()) return false;
  dos::RecordFile f;
  uint16_t error = 0;
  if (!HostFileOpen(f, name, N, false, &error)) {
    problem = error == dos::error::kAccessDenied ? "cannot be opened: permission denied"
              : error == dos::error::kSharingViolation
                  ? "cannot be opened: another program holds it"
                  : "cannot be opened: " + dos::ErrorText(error);
    return false;
  }
  Record<N> read;
  uint32_t bytes = 0;
  bool ok = dos::FileBytes(f, bytes) == 0 && bytes == N && dos::ReadRecord(f, read.data()) == 0;
  dos::CloseRecords(f);
  if (ok)
    into = as_read = read;
  else if (bytes != N)
    problem = "is " + std::to_string(bytes) + " bytes long, not " + std::to_string(N);
  else
    problem = "cannot be read";
  return ok;
}

// -L anywhere among the switches: local mode is what the sysop asked for.
bool LocalSwitchGiven() {
  for (int i = DoorSession.FirstSwitchArg; i <= dos::ParamCount(); ++i) {
    if (IsDoorArgument(i)) continue;
    Text arg = dos::ParamStr(i);
    if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && (arg[1] == 'L' || arg[1] == 'l'))
      return true;
  }
  return false;
}

// The COM ports that have a caller's line on this machine: "COM1 has", "COM1 and
// COM2 have"; empty when there are none.
std::string BoundPorts() {
  pc::Machine& m = pc::TheMachine();
  std::vector<std::string> ports;
  for (int n = 0; n < pc::kComPorts; ++n)
    if (m.com.Present(n) || m.fossil.Serves(n)) ports.push_back("COM" + std::to_string(n + 1));
  std::string text;
  for (size_t i = 0; i < ports.size(); ++i)
    text += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + ports[i];
  if (!ports.empty()) text += ports.size() == 1 ? " has" : " have";
  return text;
}

}  // namespace

std::string DoorProgramName() {
  std::string path = dos::Program().args.empty() ? "" : dos::Program().args[0];
  std::string name = path.substr(path.find_last_of("/\\:") + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() ? "door" : name;
}

namespace {

// A failure while writing back ends the program with its I/O error number, the
// file named beside it so the sysop knows which one the host finds unchanged.
void Check(uint16_t io_error, const Text& name) {
  if (!io_error) return;
  std::string why = io_error == 101  ? "the disk is full"
                    : io_error < 100 ? dos::ErrorText(io_error)
                                     : "a disk error";
  dos::StdErrWriteLn(DoorProgramName() + ": " + ShownPath(name.view()) +
                     " cannot be written back (" + why + "), level " + std::to_string(io_error));
  dos::RunError(static_cast<uint8_t>(io_error), 0, 0);
}

template <size_t N>
bool Same(const Record<N>& a, const Record<N>& b) {
  return std::memcmp(a.data(), b.data(), N) == 0;
}

// A record the door changed nothing of is not opened again, unless it always puts
// a field back (the minutes left). One that another program rewrote meanwhile (a
// sysop's `hostfile set`, the host) is left to it: the door's values belong to
// what it read. Otherwise the file differs from what was read in the door's
// fields alone.
template <size_t N>
void WriteBack(const Text& name, const Record<N>& record, const Record<N>& as_read, bool always) {
  if (!always && Same(record, as_read)) return;
  dos::RecordFile f;
  if (!HostFileOpen(f, name, N, true)) return;
  uint32_t bytes = 0;
  Check(dos::FileBytes(f, bytes), name);
  Record<N> now;
  if (bytes != N || dos::ReadRecord(f, now.data()) != 0 || !Same(now, as_read)) {
    Check(dos::CloseRecords(f), name);
    return;
  }
  Check(dos::SeekRecord(f, 0), name);
  Check(dos::WriteRecord(f, record.data()), name);
  Check(dos::CloseRecords(f), name);
}

}  // namespace

std::string DropFileShownName() {
  return source_loaded ? "the drop file" : ShownPath(HostFileName("PCEDOOR.DA").view());
}

Text HostFileName(const char* base) {
  return DoorSession.HostDir + base + static_cast<char>('0' + DoorSession.NodeNumber);
}

bool HostFileOpen(dos::RecordFile& f, const Text& name, uint16_t record_size, bool for_writing,
                  uint16_t* error) {
  SetShareMode(!for_writing, false);
  dos::AssignRecords(f, name.view(), record_size);
  uint16_t result = 1;
  for (int attempt = 0; attempt < kHostFileAttempts && result != 0; ++attempt)
    result = dos::ResetRecords(f, ShareMode);
  if (error) *error = result;
  return result == 0;
}

std::string ShownPath(std::string_view path) {
  // A host folder in PCEXPRESS ("/srv/bbs") gets the kit's "\" before the name;
  // the sysop reads the path as the host writes it.
  if (path.find('/') == std::string_view::npos) return std::string(path);
  std::string shown;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !shown.empty() && shown.back() == '/') continue;
    shown += c;
  }
  return shown;
}

int16_t MinutesLeft() {
  dos::Time now = dos::GetTime();
  const ClockTime& start = DoorSession.StartTime;
  // Minutes since the start modulo one day: a call that runs past midnight keeps
  // counting down whatever hour it started in.
  constexpr int kDay = 24 * 60;
  int elapsed = (now.hour * 60 + now.minute) - (start.hour * 60 + start.minute);
  elapsed = (elapsed % kDay + kDay) % kDay;
  return static_cast<int16_t>(DoorSession.TimeLimit - elapsed);
}

void BeginFromDropFile() {
  const DropFileRecord& d = DoorSession.DropFile;
  DoorSession.AnsiOn = d.AnsiFlag() != 0;
  DoorSession.LocalMode = d.LocalFlag() != 0;
  DoorSession.TimeLimit = d.TimeLeft();
  DoorSession.TimeLimitOn = true;
  dos::Time t = dos::GetTime();
  DoorSession.StartTime = {t.hour, t.minute, t.second, t.hundredths};
  DoorSession.DropFileLoaded = true;
}

void ChooseHostRecordSource(const HostRecordSource* source) {
  chosen_source = source;
  source_loaded = false;
}

void LoadDropFile() {
  DropFileProblem.clear();
  source_loaded = chosen_source && chosen_source->load();
  if (source_loaded) return;
  if (!LoadRecord(HostFileName("PCEDOOR.DA"), DoorSession.DropFile, drop_as_read, DropFileProblem))
    return;
  BeginFromDropFile();
}

void LoadHostConfig() {
  ConfigProblem.clear();
  if (source_loaded) return;
  if (LoadRecord(HostFileName("EXPRESS.CF"), DoorSession.HostConfig, config_as_read, ConfigProblem))
    DoorSession.ConfigLoaded = true;
}

namespace {

// A name in the environment a slip or two from PCEXPRESS ("PCEXRPESS", "PCEXPRES"),
// when PCEXPRESS itself is not set.
std::string MisspeltHostSetting() {
  const std::string want = "PCEXPRESS";
  for (const std::string& entry : dos::Environment()) {
    std::string name = entry.substr(0, entry.find('='));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == want || name.size() + 2 < want.size() || name.size() > want.size() + 2) continue;
    // Letters in common, in order: two slips at most.
    size_t n = name.size(), m = want.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
      for (size_t j = 1; j <= m; ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                            d[i - 1][j - 1] + (name[i - 1] == want[j - 1] ? 0 : 1)});
        if (i > 1 && j > 1 && name[i - 1] == want[j - 2] && name[i - 2] == want[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    if (d[n][m] <= 2) return entry.substr(0, entry.find('='));
  }
  return "";
}

// "PATH is not there (...)": a host file and why the door could not use it.
std::string HostFileProblem(const char* base, const std::string& problem) {
  std::string where;
  if (DoorSession.HostDir.empty() && problem == "is not there") {
    std::string slip = MisspeltHostSetting();
    where = slip.empty() ? " (PCEXPRESS is not set: the host files are looked for in the "
                           "current folder)"
                         : " (PCEXPRESS is not set, but " + slip + " is: a typing slip?)";
  }
  return ShownPath(HostFileName(base).view()) + " " + problem + where;
}

}  // namespace

std::vector<int> HostFilesMissing() {
  std::vector<int> lines;
  if (LocalSwitchGiven()) return lines;
  std::string ports = BoundPorts();
  if (ports.empty()) return lines;
  const char* const bases[] = {"PCEDOOR.DA", "EXPRESS.CF"};
  const std::string* problems[] = {&DropFileProblem, &ConfigProblem};
  // The host's own drop file says there is no caller: the door runs locally.
  if (DoorSession.DropFileLoaded && DoorSession.DropFile.LocalFlag() != 0) {
    for (int i = 0; i < 2; ++i)
      if (!problems[i]->empty())
        dos::StdErrWriteLn(DoorProgramName() + ": local mode, though " + ports +
                           " a caller's line: " + HostFileProblem(bases[i], *problems[i]));
    return lines;
  }
  for (int i = 0; i < 2; ++i)
    if (!problems[i]->empty())
      dos::StdErrWriteLn(DoorProgramName() + ": " + HostFileProblem(bases[i], *problems[i]));
  pc::Machine& m = pc::TheMachine();
  auto bound = [&m](int n) {
    return n >= 0 && n < pc::kComPorts && (m.com.Present(n) || m.fossil.Serves(n));
  };
  // The drop file's port when it has a line; else every line, the caller is on one.
  int named = DoorSession.DropFileLoaded ? DoorSession.DropFile.CommPort() - 1 : -1;
  if (bound(named)) {
    lines.push_back(named);
  } else {
    for (int n = 0; n < pc::kComPorts; ++n)
      if (bound(n)) lines.push_back(n);
  }
  return lines;
}

void SaveHostFiles() {
  if (source_loaded) {
    chosen_source->save();
    return;
  }
  if (DoorSession.DropFileLoaded) {
    if (DoorSession.TimeLimitOn) DoorSession.DropFile.SetTimeLeft(MinutesLeft());
    WriteBack(HostFileName("PCEDOOR.DA"), DoorSession.DropFile, drop_as_read,
              DoorSession.TimeLimitOn);
  }
  if (DoorSession.ConfigLoaded)
    WriteBack(HostFileName("EXPRESS.CF"), DoorSession.HostConfig, config_as_read, false);
}
