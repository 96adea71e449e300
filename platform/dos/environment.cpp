/*
 * Keeps one process-wide list of NAME=value strings, which SetEnvironment replaces whole and
 * GetEnv searches from the front at each call, so lookups see the latest list.
 */
#include "platform/dos/environment.h"

#include <cctype>

namespace dos {
namespace {

std::vector<std::string>& Entries() {
  static std::vector<std::string> entries;
  return entries;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void SetEnvironment(std::vector<std::string> entries) {
  Entries() = std::move(entries);
}
const std::vector<std::string>& Environment() {
  return Entries();
}

std::string GetEnv(std::string_view name) {
  // The first entry matching only by case is remembered while the scan goes on, since an exact
  // match may follow it.
  const std::string* loose = nullptr;
  for (const std::string& e : Entries()) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    std::string_view n(e.data(), eq);
    if (n == name) return e.substr(eq + 1);
    if (!loose && SameNoCase(n, name)) loose = &e;
  }
  return loose ? loose->substr(loose->find('=') + 1) : std::string();
}

}  // namespace dos
