// The host program's own long options: what `--help` and `--version` print.
#pragma once

#include <string>

namespace host {

// The door's usage on standard output.
void PrintUsage();
// "qrbpager VERSION" and what it is built on.
void PrintVersion(const char* program);

// An argument of two dashes left for the kit's switches, which would ignore it and
// start a page: the line refusing it, with the nearest long option when it looks
// like a typing slip. Empty for an argument that is no long option ("-N1", "--").
std::string LongOptionMistake(const std::string& arg);

}  // namespace host
