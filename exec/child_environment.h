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

// NAME=value into the copy (made from the process environment on first use):
// the new number of entries when one was added; 0 when there is no "=", an entry
// was changed or removed (nothing after the "="), or memory ran out; the text's
// length for a new name with nothing after the "=" (nothing added).
int PutEnvEntry(const Text& entry);

// The copy as a DOS environment block: each entry and a zero byte, one more zero
// byte; empty when there is no copy.
std::string EnvironmentBlock();

// No copy yet: the process environment is what children get.
void InitEnvironment();
