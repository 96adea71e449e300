/*
 * Turns a command into what ExecWithSwap runs. SwapExec sets up the command interpreter, finds the
 * program through FindProgram, hands batch files to the interpreter, splits off the redirections
 * and checks the environment's size before DecideSwap is asked. FindProgram rests on CheckPath,
 * which takes a path apart and briefly changes the drive's current directory to make it absolute.
 * The interpreter is kept once found, until InitCommandSearch clears it.
 */
#include "exec/command_search.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "exec/child_environment.h"
#include "exec/swap.h"
#include "platform/dos/files.h"
#include "platform/pc/machine.h"

namespace {

// Empty until SetUpInterpreter has found one; FindProgram's answer to an empty name and SwapExec's
// ExecNoInterpreter depend on that.
Text interpreter_path;
Text interpreter_arguments;

constexpr size_t kArgumentsMax = 128;
constexpr size_t kDirectoryMax = 66;

// Ends a file name in COMSPEC and after a redirection sign. "/" is among them, so "COMMAND.COM/P"
// splits before "/P"; the backslash and the colon are not, so full paths stay whole.
bool IsDelimiter(char c) {
  switch (c) {
    case ';':
    case ',':
    case '=':
    case '+':
    case '/':
    case '"':
    case '[':
    case ']':
    case '|':
    case '<':
    case '>':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// While a path is checked, a drive that fails is noted and ignored rather than
// ending anything.
class CriticalErrorCatcher {
 public:
  // Interrupt 24h is DOS's critical error handler. The handler installed here holds this object's
  // address, so the destructor must put the old one back, and the object must not be copied.
  CriticalErrorCatcher() : cpu_(pc::TheMachine().cpu), previous_(cpu_.GetVector(0x24)) {
    cpu_.SetVector(0x24, [this](pc::Registers& r) {
      happened_ = true;
      r.set_al(dos::critical::kIgnore);
    });
  }
  ~CriticalErrorCatcher() { cpu_.SetVector(0x24, previous_); }
  CriticalErrorCatcher(const CriticalErrorCatcher&) = delete;
  CriticalErrorCatcher& operator=(const CriticalErrorCatcher&) = delete;
  bool happened() const { return happened_; }

 private:
  pc::Cpu& cpu_;
  pc::InterruptHandler previous_;
  bool happened_ = false;
};

// A name part other than "." and ".." in which dots are misused.
bool BadDots(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name[0] == '.') return true;
  // The first and last dot differ only when there are two or more: "A.B.C" is bad, "A.B" is not,
  // and a name without a dot gives npos twice.
  return name.find('.') != name.rfind('.');
}

// The directory made absolute by going there and asking DOS; false when it is not.
bool AbsoluteDirectory(char drive, const std::string& directory, std::string& absolute) {
  // DOS counts drives from 1 for A here, since 0 means the current drive.
  uint8_t number = static_cast<uint8_t>(drive - 'A' + 1);
  std::string saved;
  if (dos::GetCurrentDirectory(number, saved)) return false;
  if (!directory.empty()) {
    std::string target = directory;
    // "\DOS\" must lose its last separator before the change of directory, but a lone "\" is the
    // root and keeps it.
    if (target.size() > 1 && IsSeparator(target.back())) target.pop_back();
    if (dos::ChangeDirectory(std::string(1, drive) + ":" + target)) return false;
  }
  std::string now;
  dos::GetCurrentDirectory(number, now);
  // The drive's directory is put back before returning. DOS reports it without the leading
  // backslash, hence the one added here.
  dos::ChangeDirectory(std::string(1, drive) + ":\\" + saved);
  absolute = "\\" + now;
  if (absolute.back() != '\\') absolute += '\\';
  return true;
}

// 2 stands for a batch file, which needs the interpreter, and 1 for whatever else was found.
int ProgramType(const PathParts& parts) {
  return Upper(parts.extension.str()) == "BAT" ? 2 : 1;
}

// Step 3 of the search: the name as it is, or with each extension in turn.
int TryName(PathParts& parts, int flags) {
  if (flags & path_flags::kExtension)
    return ProgramFileExists(parts.Full()) ? ProgramType(parts) : 0;
  // The first extension that exists wins, so GO.COM hides GO.EXE and GO.BAT. It stays in `parts`,
  // from which FindProgram builds the full name.
  for (const char* ext : {"COM", "EXE", "BAT"}) {
    parts.extension = ext;
    if (ProgramFileExists(parts.Full())) return ProgramType(parts);
  }
  parts.extension.clear();
  return 0;
}

// Splits COMSPEC at its first delimiter: "C:\COMMAND.COM /E:512" gives the path and the arguments
// "/E:512 ". When nothing is found both stay empty, and the next call tries again.
void SetUpInterpreter() {
  if (!interpreter_path.empty()) return;
  std::string comspec = GetEnvValue("COMSPEC").str();
  size_t start = 0;
  while (start < comspec.size() && IsBlank(comspec[start])) ++start;
  comspec.erase(0, start);
  std::string arguments;
  for (size_t i = 0; i < comspec.size(); ++i) {
    if (!IsDelimiter(comspec[i])) continue;
    arguments = comspec.substr(i);
    comspec.erase(i);
    break;
  }
  size_t skip = 0;
  while (skip < arguments.size() && IsBlank(arguments[skip])) ++skip;
  arguments.erase(0, skip);
  if (!arguments.empty()) {
    // One character is kept free for the blank added below, which separates these arguments from
    // what SwapExec appends.
    if (arguments.size() > kArgumentsMax - 1) arguments.resize(kArgumentsMax - 1);
    arguments += ' ';
  }
  Text path(comspec);
  int found = comspec.empty() ? 0 : FindProgram(path);
  if (found <= 0) {
    // The arguments were meant for the interpreter COMSPEC named, so they are dropped with it.
    arguments.clear();
    path = "COMMAND.COM";
    found = FindProgram(path);
  }
  if (found > 0) {
    interpreter_path = path;
    interpreter_arguments = arguments;
  }
}

}  // namespace

// The directory must end in a backslash, as CheckPath leaves it: 'C', "\DOS\", "FORMAT" and "COM"
// give "C:\DOS\FORMAT.COM".
Text PathParts::Full() const {
  Text t;
  t += drive;
  t += ':';
  t += directory;
  t += name;
  if (!extension.empty()) {
    t += '.';
    t += extension;
  }
  return t;
}

// Gives a set of flags, or an error code, which FindProgram recognises by its being negative.
// `parts` is complete only when flags are returned; an early error leaves it partly filled.
int CheckPath(const Text& path, bool program_search, PathParts& parts) {
  CriticalErrorCatcher catcher;
  parts = PathParts{};
  std::string p = path.str();
  int flags = 0;
  if (p.size() >= 2 && p[1] == ':') {
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    if (d < 'A' || d > 'Z') return path_flags::kBadDrive;
    parts.drive = d;
    flags |= path_flags::kDrive;
    p.erase(0, 2);
  } else {
    // The current drive is filled in without kDrive, so FindProgram can still tell that the caller
    // named none.
    parts.drive = static_cast<char>('A' + dos::GetCurrentDrive());
  }
  size_t last = p.find_last_of("\\/");
  std::string directory = last == std::string::npos ? "" : p.substr(0, last + 1);
  std::string name = last == std::string::npos ? p : p.substr(last + 1);
  // A last part of "." or ".." is a directory, not a file: "C:\A\.." becomes the directory
  // "\A\..\" with no name.
  if (name == "." || name == "..") {
    directory += name + "\\";
    name.clear();
  }
  if (BadDots(name)) return path_flags::kBadDots;
  for (size_t i = 0; i < directory.size();) {
    size_t j = directory.find_first_of("\\/", i);
    if (j == std::string::npos) j = directory.size();
    if (BadDots(directory.substr(i, j - i))) return path_flags::kBadDots;
    i = j + 1;
  }
  if (directory.size() > kDirectoryMax) return path_flags::kDirectoryTooLong;
  if (!directory.empty()) flags |= path_flags::kDirectory;

  std::string absolute;
  bool ok = AbsoluteDirectory(parts.drive, directory, absolute);
  // Asked before `ok`, because an ignored drive error can leave either result behind.
  if (catcher.happened()) return path_flags::kUnreadableDrive;
  if (!ok) {
    uint8_t number = static_cast<uint8_t>(parts.drive - 'A' + 1);
    bool remote = false;
    // If DOS cannot even answer for the drive, the drive is at fault; otherwise only the directory
    // is missing.
    return dos::IsDriveRemote(number, remote) ? path_flags::kUnreadableDrive
                                              : path_flags::kNoDirectory;
  }
  parts.directory = absolute;

  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Cut to DOS's 8 and 3 characters: "LONGPROGRAM.TEXT" becomes "LONGPROG" and "TEX".
  parts.name = base.substr(0, 8);
  parts.extension = ext.substr(0, 3);
  if (name.find_first_of("?*") != std::string::npos) flags |= path_flags::kWildcards;
  if (!parts.extension.empty()) flags |= path_flags::kExtension;
  if (!parts.name.empty()) flags |= path_flags::kFileName;

  if ((flags & path_flags::kFileName) && !(flags & path_flags::kWildcards)) {
    uint16_t attributes = 0;
    uint16_t e = dos::GetAttributes(parts.Full().view(), attributes);
    if (catcher.happened()) return path_flags::kUnreadableDrive;
    if (e == 0) {
      flags |= attributes << path_flags::kAttributeShift;
      if (!(attributes & dos::attr::kDirectory)) {
        flags |= path_flags::kExists;
      } else if (!program_search) {
        parts.directory += parts.name;
        if (!parts.extension.empty()) parts.directory += "." + parts.extension;
        parts.directory += "\\";
        parts.name.clear();
        parts.extension.clear();
        flags &= ~(path_flags::kFileName | path_flags::kExtension);
        flags |= path_flags::kDirectory;
      }
    }
  }
  return flags;
}

bool ProgramFileExists(const Text& name) {
  uint16_t attributes = 0;
  if (dos::GetAttributes(name.view(), attributes)) return false;
  return (attributes & (dos::attr::kDirectory | dos::attr::kVolumeLabel)) == 0;
}

// Answers 1 for a program, 2 for a batch file, 3 for an empty name when the interpreter is known,
// 0 for not found and a negative code for a bad path. `name` becomes the full path only when a
// file was found.
int FindProgram(Text& name) {
  if (name.empty()) return interpreter_path.empty() ? -7 : 3;
  PathParts parts;
  int flags = CheckPath(name, true, parts);
  if (flags < 0) return flags;
  if ((flags & path_flags::kWildcards) || !(flags & path_flags::kFileName))
    return path_flags::kBadDots;
  int type = TryName(parts, flags);
  // PATH is searched only for a bare name, and after the current directory.
  if (type == 0 && !(flags & (path_flags::kDrive | path_flags::kDirectory))) {
    std::string list = GetEnvValue("PATH").str();
    std::string file = name.str();
    for (size_t i = 0; i <= list.size() && type == 0;) {
      size_t j = list.find(';', i);
      if (j == std::string::npos) j = list.size();
      std::string entry = list.substr(i, j - i);
      i = j + 1;
      if (entry.empty()) continue;
      if (!IsSeparator(entry.back())) entry += '\\';
      PathParts in_path;
      int f = CheckPath(Text(entry + file), true, in_path);
      // A PATH entry that is malformed or unreachable is passed over, so the later ones still get
      // their turn.
      if (f < 0 || !(f & path_flags::kFileName)) continue;
      type = TryName(in_path, f);
      if (type) parts = in_path;
    }
  }
  if (type) name = parts.Full();
  return type;
}

const Text& InterpreterPath() {
  return interpreter_path;
}
const Text& InterpreterArguments() {
  return interpreter_arguments;
}

// Names go to handles 0 for "<", 1 for ">" and 2 for ">&"; a leading ">" in a name marks
// appending. "SORT <IN >>LOG" leaves "SORT ", with "IN" for handle 0 and ">LOG" for handle 1. On
// false, neither argument has been changed.
bool ParseRedirections(Text& command_line, std::array<Text, 3>& names) {
  std::string line = command_line.str();
  size_t first = line.find_first_of("<>");
  if (first == std::string::npos) return true;
  std::array<std::string, 3> found;
  std::array<bool, 3> named{};
  size_t i = first;
  for (;;) {
    int handle = 0;
    bool append = false;
    if (line[i] == '<') {
      ++i;
    } else {
      ++i;
      handle = 1;
      if (i < line.size() && line[i] == '>') {
        append = true;
        ++i;
      } else if (i < line.size() && line[i] == '&') {
        handle = 2;
        ++i;
        if (i < line.size() && line[i] == '>') {
          append = true;
          ++i;
        }
      }
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsDelimiter(line[i])) ++i;
    // Refuses a sign with no name after it, and a second redirection of the same handle.
    if (i == start || named[static_cast<size_t>(handle)]) return false;
    named[static_cast<size_t>(handle)] = true;
    std::string& name = found[static_cast<size_t>(handle)];
    name.clear();
    if (append) name += '>';
    name.append(line, start, i - start);
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || (line[i] != '<' && line[i] != '>')) break;
  }
  for (size_t h = 0; h < 3; ++h) names[h] = found[h];
  command_line = line.substr(0, first);
  return true;
}

uint16_t SwapExec(const Text& program, const Text& command_line, uint16_t swap_options,
                  uint16_t memory_needed, bool pass_environment) {
  std::array<Text, 3> redirections;
  // Must come before FindProgram, which answers an empty program name with 3 only when the
  // interpreter is known.
  SetUpInterpreter();
  Text name = program;
  int found = FindProgram(name);
  // The negative code is added as a positive offset: -7 gives ExecNotFound + 7, and 0 gives
  // ExecNotFound itself.
  if (found <= 0) return static_cast<uint16_t>(ExecNotFound + -found);
  Text line = command_line;
  if (found == 2 || found == 3) {
    if (interpreter_path.empty()) return ExecNoInterpreter;
    Text built = interpreter_arguments;
    // A batch file C:\GO.BAT with the line "X" becomes "/c C:\GO.BAT X" after the interpreter's
    // own arguments; for an empty program name the line follows them directly.
    if (found == 2) built += "/c " + name + " ";
    built += line;
    line = built;
    name = interpreter_path;
  }
  // Done after the line is built, so a batch file's redirections apply to the interpreter that
  // runs it.
  if (!ParseRedirections(line, redirections)) return ExecBadRedirection;
  std::string environment;
  if (pass_environment && ChildEnvironment.exists) {
    environment = EnvironmentBlock();
    // DOS gives the child's block 32 KB at most, and EXEC adds a count word and the
    // program's path after the strings: a block that fits only without them is
    // refused here, not by EXEC later.
    size_t exec_adds = 2 + name.size() + 1;
    // With a 20-character program path 23 bytes are added, so the block may have 32745. An emptied
    // copy is one byte long but counts as two.
    if (std::max<size_t>(environment.size(), 2) + exec_adds > 0x8000)
      return ExecNoEnvironmentMemory;
  }
  uint16_t status = 0;
  int32_t effect = DecideSwap(swap_options, memory_needed, environment.empty(), status);
  if (status) return status;
  return ExecWithSwap(effect, name, line, environment, redirections);
}

// Needed for a changed COMSPEC to take effect, since SetUpInterpreter returns at once while a path
// is kept.
void InitCommandSearch() {
  interpreter_path.clear();
  interpreter_arguments.clear();
}
