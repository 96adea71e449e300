// Finding and starting a child program as the command interpreter would: the
// interpreter from COMSPEC, the directories of PATH, the extensions .COM, .EXE and
// .BAT, redirections of the standard handles taken out of the command line, and
// the door swapped out around the run.
#pragma once

#include <array>
#include <cstdint>

#include "base/text.h"
#include "exec/swap.h"

// CheckPath's flags; a negative result is an error.
namespace path_flags {
constexpr int kWildcards = 0x0001;
constexpr int kExtension = 0x0002;
constexpr int kFileName = 0x0004;
constexpr int kDirectory = 0x0008;
constexpr int kDrive = 0x0010;
constexpr int kExists = 0x0020;
constexpr int kAttributeShift = 8;  // the DOS attributes of what was found

constexpr int kUnreadableDrive = -1;
constexpr int kNoDirectory = -2;
constexpr int kBadDots = -3;
constexpr int kBadDrive = -4;
constexpr int kDirectoryTooLong = -5;
}  // namespace path_flags

struct PathParts {
  char drive = 0;     // 'A'..
  Text directory;     // absolute, from "\" and ending in "\"
  Text name;          // at most 8 characters
  Text extension;     // at most 3, without the dot
  Text Full() const;  // drive, directory, name, dot and extension
};

// `program_search`: a name that is a directory stays a name (a program cannot be
// one); otherwise it is taken as the directory.
int CheckPath(const Text& path, bool program_search, PathParts& parts);
bool ProgramFileExists(const Text& name);

// 1 .COM or .EXE, 2 .BAT, 3 empty name with an interpreter known, 0 not found, or
// a negative error (-7 empty name without an interpreter, CheckPath's errors, -3
// for wildcards or no file name). `name` becomes the full path found.
int FindProgram(Text& name);

// The interpreter as COMSPEC (or the search for COMMAND.COM) gave it; empty while
// none is known.
const Text& InterpreterPath();
const Text& InterpreterArguments();

// Takes the redirections out of `command_line` (cut before the first "<" or ">")
// into names for standard input, output and error, ">" in front of an appending
// one. False when they are malformed (the line is then left as it was).
bool ParseRedirections(Text& command_line, std::array<Text, 3>& names);

// Runs `program` (empty: the interpreter) with `command_line`; the status of the
// child (termination type and exit code) or of what went wrong (an ExecStatus).
uint16_t SwapExec(const Text& program, const Text& command_line, uint16_t swap_options,
                  uint16_t memory_needed, bool pass_environment);

void InitCommandSearch();
