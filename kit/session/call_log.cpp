#include "kit/session/call_log.h"

#include <cstdio>

#include "comm/timers.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "platform/dos/date_time.h"
#include "platform/dos/environment.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/standard_io.h"

namespace {

std::string path;
bool told = false;  // the sysop hears of a log that cannot be written once a run

// Control codes as \xNN; with `quoted`, quotes and backslashes escaped too, for a
// text the line gives between quotes.
std::string Escaped(std::string_view s, bool quoted = true) {
  std::string out;
  for (unsigned char c : s) {
    if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Trouble(const std::string& what) {
  if (told) return;
  told = true;
  dos::StdErrWriteLn(DoorProgramName() + ": TAMRIX_DOOR_LOG: " + Escaped(path, false) + ": " +
                     what);
}

// Opened for each line and closed after it, denying others' writes meanwhile, so
// the lines of nodes writing at once stay whole. Made when it is missing.
uint16_t OpenLog(uint16_t& handle) {
  uint16_t e = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    e = dos::Open(path, dos::open_mode::kWrite | dos::open_mode::kDenyWrite, handle);
    if (e == dos::error::kFileNotFound) e = dos::CreateNew(path, 0, handle);
    if (e != dos::error::kSharingViolation && e != dos::error::kFileExists) return e;
    DelayMilliseconds(25);  // another node is writing its line
  }
  return e;
}

}  // namespace

void InitCallLog() {
  path.clear();
  told = false;
}

std::string DoorLogLine(const Text& event) {
  dos::Date d = dos::GetDate();
  dos::Time t = dos::GetTime();
  char when[48];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return std::string(when) + " node " + std::to_string(DoorSession.NodeNumber) + " caller \"" +
         Escaped(DoorSession.DropFile.UserName().str()) + "\" " + Escaped(event.str());
}

void DoorLog(const Text& event) {
  if (path.empty()) return;
  uint16_t attributes = 0;
  if (dos::GetAttributes(path, attributes) == 0 && (attributes & dos::attr::kDirectory)) {
    Trouble("is a folder, not a file");
    return;
  }
  uint16_t handle = 0;
  uint16_t e = OpenLog(handle);
  if (e != 0) {
    Trouble(dos::ErrorText(e));
    return;
  }
  std::string line = DoorLogLine(event) + "\r\n";
  uint32_t end = 0;
  uint16_t done = 0;
  e = dos::Seek(handle, 2, 0, end);
  if (e == 0) e = dos::Write(handle, line.data(), static_cast<uint16_t>(line.size()), done);
  dos::Close(handle);
  if (e == 0 && done != line.size()) e = dos::error::kWriteFault;
  if (e != 0) Trouble(dos::ErrorText(e));
}

void DoorLogStart() {
  path = dos::GetEnv("TAMRIX_DOOR_LOG");
  told = false;
  // Held to the rules the host checked it by at start, at every line's open: the
  // file cannot be swapped for a link or another user's file during the call.
  if (!path.empty()) dos::HoldToLogRules(path);
  if (!DoorSession.DropFileLoaded) {
    DoorLog("call started, local");
    return;
  }
  DoorLog("call started, " + Text(std::to_string(MinutesLeft())) + " minutes left");
}

void DoorLogEnd(int level) {
  DoorLog("call ended, level " + Text(std::to_string(level & 0xFF)));
}
