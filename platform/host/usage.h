// The host program's own long options: what `--help` and `--version` print.
#pragma once

#include <string>

namespace host {

// The door's usage on standard output.
void PrintUsage();
// The program's name and version, and what it is built on.
void PrintVersion();
// A tool of the door's package: "hostfile VERSION" and the package's line.
void PrintToolVersion(const char* program);

// An argument of two dashes left for the kit's switches, which would ignore it and
// start a page: the line refusing it, with the nearest long option when it looks
// like a typing slip. Empty for an argument that is no long option ("-N1", "--").
std::string LongOptionMistake(const std::string& arg);

// The door's command line: a two-dash argument that is no long option ends the
// program at once with its line on standard error and level 1. --help, --version
// and --attach's own arguments are left to the host runner.
void RefuseMistypedLongOptions(int argc, char** argv);

}  // namespace host
