// Runs a built program as a user would, with its output captured.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct Result {
  int level = -1;  // exit level, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// argv[0] is a program in the build directory; env entries replace the inherited ones
// of the same name. `input` is the program's standard input (then its end).
Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           const std::string& cwd = "", const std::string& input = "");

std::string BinaryPath(const std::string& name);

// Standard error without the door's notice that this machine has no syslog: it
// depends on the machine, not on what a test does (Run and Process::Err take it out).
std::string WithoutSyslogNotice(std::string err);

// The file's bytes; empty when it is missing or no plain file.
std::string FileBytes(const std::string& path);

// The test's environment without its TAMRIX_* and PCEXPRESS, with `env` over it.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& env);
// In a forked child: enters `cwd` (if any) and runs argv[0] as Run() does; never returns.
[[noreturn]] void ExecProgram(const std::vector<std::string>& argv,
                              const std::vector<std::string>& envs, const std::string& cwd);
std::string TempDir();

// A TCP port on the loopback that was free a moment ago.
int FreePort();

}  // namespace e2e
