/*
 * Reads four environment variables into the machine's configuration, the DOS memory layout and the
 * drive list. Value looks each one up, and an unset or empty one leaves what the caller had.
 * Reading stops at the first bad value, but settings stored before it stay stored. The drives must
 * be in the list beforehand, since the last setting only marks them.
 */
#include "platform/host/dos_settings.h"

#include <cstring>

namespace host {
namespace {

std::string Value(char** envp, const char* name) {
  size_t n = std::strlen(name);
  // The "=" must follow the name directly, so TAMRIX_EMS does not match a longer name that begins
  // the same way.
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return "";
}

bool Number(const std::string& s, unsigned long max, unsigned long& out) {
  // Six digits stay below a million, so the sum cannot overflow before it is compared with max.
  if (s.empty() || s.size() > 6) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned long>(c - '0');
  }
  return out <= max;
}

}  // namespace

bool ReadDosSettings(char** envp, pc::MachineConfig& config, dos::MemoryLayout& layout,
                     std::vector<dos::DriveMapping>& drives, BadDriveSetting& bad) {
  unsigned long kb = 0;
  std::string ems = Value(envp, "TAMRIX_EMS");
  if (!ems.empty()) {
    if (!Number(ems, 32768, kb)) {
      bad = {"TAMRIX_EMS", ems, "a size in KB from 0 to 32768"};
      return false;
    }
    config.ems_kb = static_cast<uint32_t>(kb);
  }
  std::string xms = Value(envp, "TAMRIX_XMS");
  if (!xms.empty()) {
    if (!Number(xms, 65535, kb)) {
      bad = {"TAMRIX_XMS", xms, "a size in KB from 0 to 65535"};
      return false;
    }
    config.xms_kb = static_cast<uint32_t>(kb);
  }
  std::string version = Value(envp, "TAMRIX_DOS_VERSION");
  if (!version.empty()) {
    // Both minor digits are required: "3.3" is refused, "3.30" passes.
    bool ok = version.size() == 4 && version[0] >= '2' && version[0] <= '9' && version[1] == '.' &&
              version[2] >= '0' && version[2] <= '9' && version[3] >= '0' && version[3] <= '9';
    if (!ok) {
      bad = {"TAMRIX_DOS_VERSION", version, "a DOS version from 2.00 to 9.99, as 3.30"};
      return false;
    }
    layout.version_major = static_cast<uint8_t>(version[0] - '0');
    // "3.30" gives 3 * 10 + 0 = 30.
    layout.version_minor = static_cast<uint8_t>((version[2] - '0') * 10 + (version[3] - '0'));
  }
  std::string remote = Value(envp, "TAMRIX_REMOTE_DRIVES");
  for (char c : remote) {
    char letter = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    bool found = false;
    for (dos::DriveMapping& d : drives) {
      if (d.letter == letter) {
        d.remote = true;
        found = true;
      }
    }
    if (!found) {
      bad = {"TAMRIX_REMOTE_DRIVES", remote, "letters of drives mapped by TAMRIX_DRIVE_A..Z"};
      return false;
    }
  }
  return true;
}

}  // namespace host
