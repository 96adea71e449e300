/*
 * Holds the variables meant for child programs. The first PutEnvEntry with a "=" copies the
 * process environment into ChildEnvironment; from then on lookups, changes and EnvironmentBlock
 * work on that copy until InitEnvironment drops it.
 */
#include "exec/child_environment.h"

#include <cctype>

#include "platform/dos/environment.h"

ChildEnvironmentList ChildEnvironment;

namespace {

// The "=" must stand just where the name ends, so PATH does not match "PATHEXT=x".
bool NameMatches(const std::string& entry, std::string_view name) {
  size_t eq = entry.find('=');
  if (eq == std::string::npos || eq != name.size()) return false;
  for (size_t i = 0; i < eq; ++i)
    if (std::toupper(static_cast<unsigned char>(entry[i])) !=
        std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

}  // namespace

Text GetEnvValue(std::string_view name) {
  if (!ChildEnvironment.exists) return Text(dos::GetEnv(name));
  // Once the copy exists it alone answers: a variable removed from it is not looked up in the
  // process environment.
  for (const std::string& e : ChildEnvironment.entries)
    if (!e.empty() && NameMatches(e, name))
      return Text(std::string_view(e).substr(name.size() + 1));
  return Text();
}

int PutEnvEntry(const Text& entry) {
  std::string text = entry.str();
  size_t eq = text.find('=');
  if (eq == std::string::npos) return 0;
  // Upper-cases the name and leaves the value: "path=c:\Bin" becomes "PATH=c:\Bin".
  for (size_t i = 0; i < eq; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  if (!ChildEnvironment.exists) {
    ChildEnvironment.entries = dos::Environment();
    ChildEnvironment.exists = true;
  }
  std::string_view name(text.data(), eq);
  bool removing = eq + 1 == text.size();
  for (std::string& e : ChildEnvironment.entries) {
    if (e.empty() || !NameMatches(e, name)) continue;
    if (removing)
      e.clear();
    else
      e = text;
    return 0;
  }
  if (removing) return static_cast<int>(text.size());
  ChildEnvironment.entries.push_back(text);
  return static_cast<int>(ChildEnvironment.entries.size());
}

std::string EnvironmentBlock() {
  std::string block;
  if (!ChildEnvironment.exists) return block;
  for (const std::string& e : ChildEnvironment.entries) {
    if (e.empty()) continue;
    block += e;
    block += '\0';
  }
  // A copy whose entries were all removed still gives this one byte, which tells it from no copy.
  block += '\0';
  return block;
}

void InitEnvironment() {
  ChildEnvironment = ChildEnvironmentList{};
}
