// The platform's COMMAND.COM: with no command, the sysop's own shell on the host
// in the folder of DOS's current directory, its prompt made from DOS's PROMPT;
// with "/C command", DOS's everyday internal commands on the DOS drives, or a
// program found along the DOS PATH.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class PromptShell {
  kBash,   // the prompt worked out afresh each time (directory, time, date)
  kPosix,  // sh, dash and the rest: worked out once, at the start
};

// What the prompt codes stand for at the start, and the DOS version for $v.
struct PromptContext {
  std::string directory;  // "C:\WORK"
  std::string date;       // "Wed 12-23-2026"
  std::string time;       // "6:53:12.00"
  std::string version;    // "3.30"
};

// A DOS PROMPT value as that shell's PS1. With kBash, $p and $n call the functions
// that BashPromptFunctions defines.
std::string TranslatePrompt(std::string_view prompt, PromptShell shell, const PromptContext& at);

// Bash functions giving the DOS drive and directory of $PWD through the drive
// mapping (letter and host folder for each drive).
std::string BashPromptFunctions(const std::vector<std::pair<char, std::string>>& drives);

// One command line of /C: the exit code, its output on `out`.
int RunCommand(const std::string& line, std::FILE* out);

// The whole program.
int CommandMain(int argc, char** argv, char** envp);

}  // namespace host
