/*
 * Answers lookups from one source at a time: once ChildEnvironment exists, a name missing there
 * comes back empty and the process environment is not asked.
 */
#include "exec/environment.h"

#include <cctype>

#include "exec/swap.h"
#include "platform/dos/environment.h"

ChildEnvironmentList ChildEnvironment;

namespace {

bool NameMatches(const std::string& entry, std::string_view name) {
  // The name must fill everything before the first "=", so PATH does not match PATHEXT=.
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
  for (const std::string& e : ChildEnvironment.entries)
    if (!e.empty() && NameMatches(e, name))
      return Text(std::string_view(e).substr(name.size() + 1));
  return Text();
}

void InitSwapExec() {
  ChildEnvironment = ChildEnvironmentList{};
  InitSwapEngine();
}
