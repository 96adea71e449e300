// The host program's own long options: what `--help` and `--version` print.
#pragma once

namespace host {

// The door's usage on standard output.
void PrintUsage();
// "qrbpager VERSION" and what it is built on.
void PrintVersion(const char* program);

}  // namespace host
