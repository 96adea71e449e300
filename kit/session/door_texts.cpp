#include "kit/session/door_texts.h"

#include <array>

#include "kit/session/host_files.h"
#include "platform/dos/environment.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/standard_io.h"

namespace {

struct Entry {
  const char* name;
  const char* text;
};

constexpr std::array<Entry, TextCount> kDefaults = {{
    {"SHELL_LEFT", "SysOp has left the building..."},
    {"SHELL_BACK", "Thnx for waiting."},
    {"TIME_WARNING", "Warning: Less then 2 minutes remaining for this call."},
    {"TIME_EXPIRED", "Your time limit has expired, please call back tomorrow."},
    {"INACTIVITY_WARNING", "Warning: Inactivity timeout in {SECONDS} sec."},
    {"INACTIVITY_ENDED", "|07TAMRIX: Inactivity occured at "},
    {"THROWN_OUT", "The Sysop is throwing you out of the door!"},
    {"THROWN_STANDBY", "Standby as control returns to "},
    {"THROWN_GONE", "Poff!"},
}};

std::array<Text, TextCount> Defaults() {
  std::array<Text, TextCount> t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = kDefaults[i].text;
  return t;
}

// The defaults from the start, for a kit whose modules were not started (a tool).
std::array<Text, TextCount> texts = Defaults();

bool ReadAll(const std::string& path, std::string& bytes, std::string& problem) {
  uint16_t handle = 0;
  uint16_t e = dos::Open(path, dos::open_mode::kRead | dos::open_mode::kDenyWrite, handle);
  if (e != 0) {
    problem = dos::ErrorText(e);
    return false;
  }
  char buffer[4096];
  uint16_t done = 0;
  do {
    e = dos::Read(handle, buffer, sizeof buffer, done);
    if (e == 0) bytes.append(buffer, done);
  } while (e == 0 && done > 0 && bytes.size() < 65536);
  dos::Close(handle);
  if (e != 0) problem = dos::ErrorText(e);
  return e == 0;
}

}  // namespace

const Text& DoorText(DoorTextId id) {
  return texts.at(id);
}

const char* DoorTextName(DoorTextId id) {
  return kDefaults.at(id).name;
}

bool LoadDoorTexts(const std::string& dos_path, std::string& problem) {
  std::string bytes;
  if (!ReadAll(dos_path, bytes, problem)) return false;
  bool good = true;
  int number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    int id = -1;
    for (int i = 0; i < TextCount; ++i)
      if (equals != std::string::npos && name == kDefaults[static_cast<size_t>(i)].name) id = i;
    std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (id < 0 || value.size() > 255) {
      if (good)
        problem = "line " + std::to_string(number) +
                  (id < 0 ? ": no NAME=text of a known name" : ": longer than 255 characters");
      good = false;
      continue;
    }
    texts[static_cast<size_t>(id)] = value;
  }
  return good;
}

void InitDoorTexts() {
  texts = Defaults();
  std::string path = dos::GetEnv("TAMRIX_TEXTS"), problem;
  if (!path.empty() && !LoadDoorTexts(path, problem))
    dos::StdErrWriteLn(DoorProgramName() + ": TAMRIX_TEXTS: " + path + ": " + problem);
}
