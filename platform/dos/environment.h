// The program's DOS environment: NAME=value entries copied from the host at start.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace dos {

void SetEnvironment(std::vector<std::string> entries);
const std::vector<std::string>& Environment();
// The value of a variable, empty when absent; an exact name wins over one that
// differs only in case (DOS keeps names upper-case, the host may not).
std::string GetEnv(std::string_view name);

}  // namespace dos
