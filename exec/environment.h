// The environment lookup of the execution library: the private copy made for
// child programs when one exists, the process environment otherwise.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

// NAME=value entries; absent until the first change (a removed entry stays as an
// empty slot, so positions keep their meaning).
struct ChildEnvironmentList {
  bool exists = false;
  std::vector<std::string> entries;
};
extern ChildEnvironmentList ChildEnvironment;

Text GetEnvValue(std::string_view name);

// Module initialisation: no copy, nothing remembered.
void InitSwapExec();
