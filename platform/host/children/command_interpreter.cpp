#include "platform/host/children/command_interpreter.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/cp437.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/host/posix_files.h"

namespace host {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// A text as the inside of a shell's single quotes.
std::string SingleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Bash reads PS1 twice: it decodes the backslash escapes, then expands the result. A literal
// backslash therefore needs four, which become two and then one; a dollar sign goes in behind two
// backslashes, of which one is left to protect it from the expansion.
std::string BashLiteral(char c) {
  switch (c) {
    case '\\':
      return "\\\\\\\\";
    case '$':
      return "\\\\$";
    case '`':
      return "\\\\`";
    case '!':
      return "\\041";
    default:
      return std::string(1, c);
  }
}

// A POSIX shell only expands PS1 and decodes no escapes first, so one protecting backslash is
// enough here where BashLiteral needs two.
std::string PosixLiteral(char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '$':
      return "\\$";
    case '`':
      return "\\`";
    default:
      return std::string(1, c);
  }
}

// The directory comes without drive and leading backslash, so both are added here: drive 2 with
// GAMES gives C:\GAMES, and an empty directory gives the root, C:\.
std::string CurrentDosDirectory() {
  std::string dir;
  dos::GetCurrentDirectory(0, dir);
  return std::string(1, static_cast<char>('A' + dos::GetCurrentDrive())) + ":\\" + dir;
}

std::string DosVersion() {
  std::string v = dos::GetEnv("TAMRIX_DOS_VERSION");
  return v.empty() ? "3.30" : v;
}

// A snapshot of the moment. TranslatePrompt copies these values into a POSIX shell's prompt, where
// they no longer change; for bash only the version is taken from here.
PromptContext ContextNow() {
  PromptContext at;
  at.directory = CurrentDosDirectory();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %m-%d-%Y", &tm);
  at.date = buf;
  // The time read has whole seconds, so the hundredths are a fixed 00: five past nine shows as
  // 9:05:00.00.
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
  at.time = buf;
  at.version = DosVersion();
  return at;
}

// --- the internal commands ---------------------------------------------------

void Line(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fputs("\r\n", out);
}

std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // Twelve-hour clock: hour 0 becomes 12 with an a, hour 13 becomes 1 with a p, and hour 12 stays
  // 12 with a p.
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d  %2d:%02d%c", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year % 100, hour, tm.tm_min, tm.tm_hour < 12 ? 'a' : 'p');
  return buf;
}

// Lists a directory, or the names in one that match a pattern. Returns 1 when the path cannot be
// mapped to the host or when no entry is left to show.
int Dir(const std::string& argument, std::FILE* out) {
  // Switches (/W, /P) change only the layout; the listing is the same.
  std::string target;
  // The first word without a leading slash is the target; further ones are ignored.
  for (const std::string& word : dos::SplitCommandTail(argument))
    if (word[0] != '/' && target.empty()) target = word;
  if (target.empty()) target = ".";
  std::string pattern = "*";
  std::string host_dir;
  uint16_t attributes = 0;
  // A target that is no existing directory is split at its last separator. C:\GAMES\*.EXE gives
  // the folder C:\GAMES and the pattern *.EXE. The trailing backslash goes, except after a colon,
  // since C: without it would mean the drive's current directory and not its root.
  if (dos::GetAttributes(target, attributes) != 0 || !(attributes & dos::attr::kDirectory)) {
    size_t cut = target.find_last_of("\\/:");
    std::string parent = cut == std::string::npos ? "." : target.substr(0, cut + 1);
    pattern = cut == std::string::npos ? target : target.substr(cut + 1);
    if (parent.size() > 1 && (parent.back() == '\\' || parent.back() == '/') &&
        parent[parent.size() - 2] != ':')
      parent.pop_back();
    target = parent;
  }
  if (dos::HostPath(target, host_dir) != 0) {
    Line(out, "Path not found");
    return 1;
  }
  uint8_t drive = dos::GetCurrentDrive();
  if (target.size() >= 2 && target[1] == ':')
    drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(target[0])) - 'A');
  std::string letter(1, static_cast<char>('A' + drive));
  std::string saved, listed;
  // Drives count from 1 for A in this call, 0 being the current one, hence the added 1.
  dos::GetCurrentDirectory(static_cast<uint8_t>(drive + 1), saved);
  // Entering the directory and asking where that led gives the full DOS path for the heading, even
  // for a target such as ".." or ".". The saved directory must be put back at once, or a mere DIR
  // would move the drive's current directory.
  if (dos::ChangeDirectory(target) == 0) {
    dos::GetCurrentDirectory(static_cast<uint8_t>(drive + 1), listed);
    dos::ChangeDirectory(letter + ":\\" + saved);
  }
  std::string display = letter + ":\\" + listed;
  std::vector<std::string> names;
  dos::FileSystem()->List(host_dir, names);
  names.push_back(".");
  names.push_back("..");
  std::sort(names.begin(), names.end());
  Line(out, " Volume in drive " + letter + " has no label");
  Line(out, " Directory of  " + display);
  Line(out, "");
  unsigned files = 0;
  unsigned long long bytes = 0;
  for (const std::string& name : names) {
    bool dots = name == "." || name == "..";
    if (display.size() == 3 && dots) continue;  // a root has neither
    if (!dots && name[0] == '.') continue;      // hidden, as DOS takes such names
    // Both sides are upper-cased so that case does not matter. The second test lets *.* match a
    // name without a dot, such as README, as DOS does; fnmatch alone would insist on the dot.
    if (fnmatch(Upper(pattern).c_str(), Upper(name).c_str(), 0) != 0 &&
        !(pattern == "*.*" && name.find('.') == std::string::npos))
      continue;
    struct stat st {};
    // An entry that cannot be examined, such as a link to nothing or a file deleted since the
    // listing, is left out.
    if (::stat((host_dir + "/" + name).c_str(), &st) != 0) continue;
    std::string base = name, ext;
    size_t dot = name.rfind('.');
    // Split at the last dot for the two columns: README.TXT gives README and TXT. The entries "."
    // and ".." must stay whole, the first because its dot is at position 0.
    if (dot != std::string::npos && dot > 0 && name != "..") {
      base = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
    char row[512];
    if (S_ISDIR(st.st_mode))
      std::snprintf(row, sizeof row, "%-8s %-3s   <DIR>     %s", base.c_str(), ext.c_str(),
                    Stamp(st.st_mtime).c_str());
    else
      std::snprintf(row, sizeof row, "%-8s %-3s %9llu  %s", base.c_str(), ext.c_str(),
                    static_cast<unsigned long long>(st.st_size), Stamp(st.st_mtime).c_str());
    Line(out, row);
    // Directories, the two dot entries included, count as files here but add nothing to the byte
    // total.
    ++files;
    if (!S_ISDIR(st.st_mode)) bytes += static_cast<unsigned long long>(st.st_size);
  }
  if (files == 0) {
    Line(out, "File not found");
    return 1;
  }
  struct statvfs vfs {};
  unsigned long long free_bytes = 0;
  if (::statvfs(host_dir.c_str(), &vfs) == 0)
    free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  char tail[128];
  std::snprintf(tail, sizeof tail, "%9u File(s) %12llu bytes", files, bytes);
  Line(out, tail);
  std::snprintf(tail, sizeof tail, "%30llu bytes free", free_bytes);
  Line(out, tail);
  return 0;
}

// The name is checked through the DOS layer before the host file is opened, so a missing file or a
// directory is "not found", while a file that exists but cannot be opened is "access denied".
int Type(const std::string& name, std::FILE* out) {
  if (name.empty()) {
    Line(out, "Required parameter missing");
    return 1;
  }
  uint16_t attributes = 0;
  std::string host_path;
  if (dos::GetAttributes(name, attributes) != 0 || (attributes & dos::attr::kDirectory) ||
      dos::HostPath(name, host_path) != 0) {
    Line(out, "File not found - " + name);
    return 1;
  }
  std::FILE* in = std::fopen(host_path.c_str(), "rb");
  if (!in) {
    Line(out, "Access denied - " + name);
    return 1;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    // DOS stops at the end-of-file mark.
    char* eof = static_cast<char*>(std::memchr(buf, 0x1A, n));
    std::fwrite(buf, 1, eof ? static_cast<size_t>(eof - buf) : n, out);
    if (eof) break;
  }
  std::fclose(in);
  return 0;
}

// With no argument it shows the current directory, with a bare drive such as D: it shows that
// drive's directory without going there, and otherwise it changes directory.
int Cd(const std::string& argument, std::FILE* out) {
  if (argument.empty()) {
    Line(out, CurrentDosDirectory());
    return 0;
  }
  if (argument.size() == 2 && argument[1] == ':') {
    std::string dir;
    // The drive number is 1 for A, so D: asks for 4; a result other than 0 is an error.
    if (dos::GetCurrentDirectory(static_cast<uint8_t>(std::toupper(argument[0]) - 'A' + 1), dir)) {
      Line(out, "Invalid drive");
      return 1;
    }
    Line(out, std::string(1, static_cast<char>(std::toupper(argument[0]))) + ":\\" + dir);
    return 0;
  }
  if (dos::ChangeDirectory(argument) != 0) {
    Line(out, "Invalid directory");
    return 1;
  }
  return 0;
}

int Set(const std::string& argument, std::FILE* out) {
  if (argument.empty()) {
    for (const std::string& e : dos::Environment()) Line(out, e);
    return 0;
  }
  size_t eq = argument.find('=');
  if (eq == std::string::npos) {
    Line(out, "Syntax error");
    return 1;
  }
  // Only for this interpreter's own run, as in a secondary COMMAND.COM.
  std::vector<std::string> env;
  // Names are kept in upper case and compared that way, so "set path=C:\BIN" replaces an existing
  // Path entry and stores PATH=C:\BIN.
  std::string name = Upper(Trim(argument.substr(0, eq)));
  for (const std::string& e : dos::Environment())
    if (Upper(e.substr(0, e.find('='))) != name) env.push_back(e);
  // An empty value stores nothing, so "SET X=" removes X. Blanks right after the equals sign
  // belong to the value.
  if (eq + 1 < argument.size()) env.push_back(name + "=" + argument.substr(eq + 1));
  dos::SetEnvironment(std::move(env));
  return 0;
}

// Where a name of PATH leads: DOS paths through the drive mapping; a Linux list
// (the host's PATH, with ":") names host folders.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  std::string here;
  // The current directory comes before every folder of PATH, as in DOS.
  if (dos::HostPath(".", here) == 0) folders.push_back(here);
  std::string list = dos::GetEnv("PATH");
  // The bound includes the list's length so that the last entry is handled by the same steps as
  // the others; an empty list gives one empty entry, which is skipped.
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(';', i);
    if (j == std::string::npos) j = list.size();
    std::string entry = list.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    // The leading slash marks a host list. With C:\BIN;/usr/bin:/bin the first entry goes through
    // the drive mapping, and the second is cut at its colon into two host folders used as they
    // are.
    if (entry[0] == '/') {
      for (size_t a = 0; a <= entry.size();) {
        size_t b = entry.find(':', a);
        if (b == std::string::npos) b = entry.size();
        if (b > a) folders.push_back(entry.substr(a, b - a));
        a = b + 1;
      }
      continue;
    }
    std::string host;
    if (dos::HostPath(entry, host) == 0) folders.push_back(host);
  }
  return folders;
}

bool IsFile(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file of the folder named without regard to case, as DOS finds it.
std::string FindInFolder(const std::string& folder, const std::string& file) {
  std::string exact = folder + "/" + file;
  if (IsFile(exact)) return exact;
  std::vector<std::string> names;
  if (!dos::FileSystem() || dos::FileSystem()->List(folder, names) != dos::HostError::kNone)
    return "";
  // Names that differ only in case can stand side by side on the host. Sorting makes the choice
  // between them the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (Upper(n) == Upper(file) && IsFile(folder + "/" + n)) return folder + "/" + n;
  return "";
}

// The host file of a program name: as given when it has a folder, else along
// the search folders, with .COM, .EXE, .BAT and then the name as it is (a host
// program has no extension).
std::string FindHostProgram(const std::string& name) {
  std::vector<std::string> tries;
  // Without a separator the search gives npos, and adding 1 wraps it to 0, so the base is then the
  // whole name.
  std::string base = name.substr(name.find_last_of("\\/:") + 1);
  if (base.find('.') != std::string::npos)
    tries = {""};
  else
    tries = {".COM", ".EXE", ".BAT", ""};
  bool has_folder = base.size() != name.size();
  if (has_folder) {
    for (const std::string& ext : tries) {
      std::string host;
      if (dos::HostPath(name + ext, host) == 0 && IsFile(host)) return host;
    }
    return "";
  }
  // All extensions are tried in one folder before the next folder, so RUN.BAT in the current
  // directory wins over RUN.COM further along PATH.
  for (const std::string& folder : SearchFolders()) {
    for (const std::string& ext : tries) {
      std::string found = FindInFolder(folder, name + ext);
      if (!found.empty()) return found;
    }
  }
  return "";
}

// Runs a host program and waits for it. The result is its exit code, or 1 when it is not found or
// cannot be started.
int RunProgram(const std::string& name, const std::string& tail, std::FILE* out) {
  std::string host = FindHostProgram(name);
  if (host.empty()) {
    Line(out, "Bad command or file name");
    return 1;
  }
  // Text still in the stream's buffer would otherwise appear after the program's own output.
  std::fflush(out);
  std::vector<std::string> args{host};
  for (std::string& a : dos::SplitCommandTail(tail)) args.push_back(std::move(a));
  // The pointers lead into the strings of args, so they are taken only once args is complete;
  // adding to it later could move the strings.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = dos::Environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out_fd = ::fileno(out);
  pid_t pid = ::fork();
  if (pid < 0) {
    Line(out, "Insufficient memory");
    return 1;
  }
  if (pid == 0) {
    // The program inherits descriptors, not streams, so its standard output is pointed at the one
    // behind `out`.
    if (out_fd != 1) ::dup2(out_fd, 1);
    ::execve(host.c_str(), argv.data(), envp.data());
    if (errno == ENOEXEC) {
      // A script without "#!": the host's shell reads it, as a batch file.
      std::vector<char*> sh{const_cast<char*>("/bin/sh")};
      // The copied argv starts with the script's host path, which becomes the shell's script
      // operand, and brings its own closing null.
      sh.insert(sh.end(), argv.begin(), argv.end());
      ::execve("/bin/sh", sh.data(), envp.data());
    }
    std::fprintf(stderr, "%s: %s\r\n", name.c_str(), std::strerror(errno));
    ::_exit(1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by a signal gives 128 plus its number, as shells report it: 137 for SIGKILL,
  // which is 9.
  return 128 + WTERMSIG(status);
}

// --- the interactive shell ---------------------------------------------------

std::vector<std::pair<char, std::string>> Drives(char** envp) {
  // The result of the read is not looked at, because CommandMain has already refused bad settings
  // from the same environment.
  std::vector<dos::DriveMapping> mapped;
  BadDriveSetting bad;
  ReadDriveSettings(envp, mapped, bad);
  std::vector<std::pair<char, std::string>> drives;
  bool c = false;
  for (const dos::DriveMapping& d : mapped) {
    drives.push_back({d.letter, d.host_root});
    c = c || d.letter == 'C';
  }
  // Without a mapping for C, the prompt treats the host's root as drive C.
  if (!c) drives.push_back({'C', "/"});
  return drives;
}

// The shell's process: a hang-up or an end request for the interpreter is for it.
volatile sig_atomic_t shell_pid = 0;

// Runs as a signal handler, so it does no more than read the pid and call kill. The test matters:
// with a pid of 0, kill would signal the interpreter's own group. Right after the fork the group
// may not exist yet, which is why the process is signalled by itself too.
void PassOn(int sig) {
  if (shell_pid > 0) {
    ::kill(-shell_pid, sig);  // its own group, once it has made one
    ::kill(shell_pid, sig);
  }
}

int Interactive(char** envp) {
  // The sysop types at a terminal; without one (a door run from a script or fed
  // its keys) there is nobody to run a shell for.
  if (!::isatty(0)) {
    std::fprintf(stderr,
                 "COMMAND.COM: no shell: standard input is no terminal (the sysop has no "
                 "console here)\n");
    return 1;
  }
  const char* shell_env = std::getenv("SHELL");
  std::string shell = shell_env && *shell_env ? shell_env : "/bin/sh";
  std::string base = shell.substr(shell.rfind('/') + 1);
  bool bash = base == "bash";
  std::string prompt = dos::GetEnv("PROMPT");
  if (prompt.empty()) prompt = "$p$g";
  PromptContext at = ContextNow();

  const char* tmp = std::getenv("TMPDIR");
  std::string rc = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamrix-prompt.XXXXXX";
  int fd = ::mkstemp(rc.data());
  std::string script;
  if (bash) script += "[ -f ~/.bashrc ] && . ~/.bashrc\n" + BashPromptFunctions(Drives(envp));
  std::string ps1 = TranslatePrompt(prompt, bash ? PromptShell::kBash : PromptShell::kPosix, at);
  script += "PS1=" + SingleQuoted(ps1) + "\n";
  script += "EXIT() { exit \"$@\"; }\n";
  script += "rm -f -- " + SingleQuoted(rc) + "\n";
  if (fd >= 0) {
    ssize_t done = ::write(fd, script.data(), script.size());
    (void)done;
    ::close(fd);
  }
  std::vector<std::string> env;
  for (char** e = envp; e && *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("PS1=", 0) == 0 || entry.rfind("ENV=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("PS1=" + ps1);
  if (!bash && fd >= 0) env.push_back("ENV=" + rc);
  std::vector<std::string> args{shell};
  if (bash && fd >= 0)
    args = {shell, "--rcfile", rc, "-i"};
  else
    args.push_back("-i");
  std::vector<char*> argv, envv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envv.push_back(e.data());
  envv.push_back(nullptr);
  // A pipe that closes at the shell's exec, or carries why there was none.
  int failed[2] = {-1, -1};
  if (::pipe2(failed, O_CLOEXEC) != 0) failed[0] = failed[1] = -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(shell.c_str(), argv.data(), envv.data());
    int e = errno;
    std::fprintf(stderr, "COMMAND.COM: cannot start %s: %s\n", shell.c_str(), std::strerror(e));
    if (failed[1] >= 0) {
      ssize_t ignored = ::write(failed[1], &e, sizeof e);
      (void)ignored;
    }
    ::_exit(127);
  }
  bool started = true;
  if (failed[1] >= 0) {
    ::close(failed[1]);
    int e = 0;
    ssize_t n;
    while ((n = ::read(failed[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    started = n <= 0;
    ::close(failed[0]);
  }
  shell_pid = pid;
  struct sigaction pass {};
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  for (int sig : {SIGHUP, SIGTERM}) ::sigaction(sig, &pass, nullptr);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::unlink(rc.c_str());
  if (pid < 0) return 1;
  // EXIT ends COMMAND.COM normally, whatever the shell's last command gave; a
  // shell that could not start, or was ended by a signal, is a failure.
  if (!started) return 127;
  if (WIFEXITED(status)) return 0;
  return 128 + WTERMSIG(status);
}

}  // namespace

std::string TranslatePrompt(std::string_view prompt, PromptShell shell, const PromptContext& at) {
  bool bash = shell == PromptShell::kBash;
  auto literal = [&](char c) { return bash ? BashLiteral(c) : PosixLiteral(c); };
  auto text = [&](const std::string& s) {
    std::string out;
    for (char c : s) out += literal(c);
    return out;
  };
  // A door's PROMPT is code page 437, the terminal's UTF-8; one already in UTF-8
  // (from the sysop's own environment) is shown as it is.
  const bool glyphs = !cp437::IsUtf8(prompt);
  std::string out;
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (glyphs && static_cast<uint8_t>(prompt[i]) >= 0x80) {
      out += cp437::ToUtf8(prompt.substr(i, 1));
      continue;
    }
    if (prompt[i] != '$') {
      out += literal(prompt[i]);
      continue;
    }
    if (++i >= prompt.size()) break;
    switch (std::tolower(static_cast<unsigned char>(prompt[i]))) {
      case 'p':
        out += bash ? "$(__tamrix_p)" : text(at.directory);
        break;
      case 'n':
        out += bash ? "$(__tamrix_n)" : text(at.directory.substr(0, 1));
        break;
      case 'g':
        out += '>';
        break;
      case 'l':
        out += '<';
        break;
      case 'b':
        out += '|';
        break;
      case 'q':
        out += '=';
        break;
      case '$':
        out += literal('$');
        break;
      case 't':
        out += bash ? "\\D{%-H:%M:%S}.00" : text(at.time);
        break;
      case 'd':
        out += bash ? "\\D{%a %m-%d-%Y}" : text(at.date);
        break;
      case 'v':
        out += text("DOS Version " + at.version);
        break;
      case '_':
        out += bash ? "\\n" : "\n";
        break;
      case 'e':
        out += bash ? "\\e" : "\x1B";
        break;
      case 'h':
        out += bash ? "\\b" : "\b";
        break;
      default:
        break;  // DOS shows nothing for a code it does not know
    }
  }
  return out;
}

std::string BashPromptFunctions(const std::vector<std::pair<char, std::string>>& drives) {
  std::string s = "__tamrix_drives=(";
  // Appended piece by piece: g++ 12 sees a false overlap (-Wrestrict) in
  // `" " + std::string&&` once inlined at -O3.
  for (const auto& [letter, root] : drives) {
    s += ' ';
    s += SingleQuoted(std::string(1, letter) + root);
  }
  s += " )\n";
  // The drive whose folder holds $PWD most closely; outside every drive, the
  // host's own path.
  s += "__tamrix_p() {\n"
       "  local m root best='' letter='' rest\n"
       "  for m in \"${__tamrix_drives[@]}\"; do\n"
       "    root=${m:1}\n"
       "    if [[ $root == / || $PWD == \"$root\" || $PWD == \"$root\"/* ]] &&\n"
       "       { [[ -z $letter ]] || (( ${#root} > ${#best} )); }; then\n"
       "      best=$root; letter=${m:0:1}\n"
       "    fi\n"
       "  done\n"
       "  if [[ -z $letter ]]; then printf '%s' \"$PWD\"; return; fi\n"
       "  if [[ $best == / ]]; then rest=$PWD; else rest=${PWD#\"$best\"}; fi\n"
       "  rest=${rest//\\//\\\\}\n"
       "  printf '%s:%s' \"$letter\" \"${rest:-\\\\}\"\n"
       "}\n"
       "__tamrix_n() { local p; p=$(__tamrix_p); printf '%s' \"${p%%:*}\"; }\n";
  return s;
}

int RunCommand(const std::string& line, std::FILE* out) {
  std::string command = Trim(line);
  if (command.empty()) return 0;
  // An internal command's name also ends where DOS ends it: "CD..", "ECHO.", "DIR/W".
  size_t end = command.find_first_of(" \t");
  if (end == std::string::npos) end = command.size();
  std::string head = Upper(command.substr(0, end));
  for (const char* name : {"CHDIR", "CD", "DIR", "TYPE", "SET", "VER", "ECHO", "EXIT"}) {
    size_t n = std::strlen(name);
    if (head.compare(0, n, name) == 0 &&
        (head.size() == n || std::strchr(".\\/;,=+", head[n]) != nullptr)) {
      end = n;
      break;
    }
  }
  std::string word = command.substr(0, end);
  std::string rest = command.substr(end);
  std::string argument = Trim(
      rest.empty() || rest[0] == '.' || rest[0] == '\\' || rest[0] == '/' ? rest : rest.substr(1));
  std::string verb = Upper(word);
  if (verb == "DIR") return Dir(argument, out);
  if (verb == "TYPE") return Type(argument, out);
  if (verb == "CD" || verb == "CHDIR") return Cd(argument, out);
  if (verb == "SET") return Set(argument, out);
  if (verb == "VER") {
    Line(out, "");
    Line(out, "TAMRIX DOS Version " + DosVersion());
    Line(out, "");
    return 0;
  }
  if (verb == "ECHO") {
    if (!rest.empty() && rest[0] == '.') {
      Line(out, rest.substr(1));
    } else if (argument.empty()) {
      Line(out, "ECHO is on");
    } else {
      Line(out, rest.substr(1));
    }
    return 0;
  }
  if (verb == "EXIT") return 0;
  return RunProgram(word, rest, out);
}

int CommandMain(int argc, char** argv, char** envp) {
  std::vector<std::string> env;
  for (char** e = envp; e && *e; ++e) env.emplace_back(*e);
  dos::SetEnvironment(std::move(env));
  // Static because the DOS layer is given a pointer to it, which must stay valid while commands
  // run.
  static PosixFiles files;
  std::vector<dos::DriveMapping> drives;
  BadDriveSetting bad;
  if (!ReadDriveSettings(envp, drives, bad)) {
    std::fprintf(stderr, "COMMAND.COM: %s=%s: %s\n", bad.name.c_str(), bad.value.c_str(),
                 bad.allowed.c_str());
    return 1;
  }
  dos::AttachFileSystem(&files, std::move(drives));

  // Switches come before /C; /E:n, /P and the rest are taken and have no effect here.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The command may be joined to the switch or follow it: /Cver runs "ver", and /C DIR *.EXE is
    // put together again as "DIR *.EXE". Everything after /C belongs to the command, so no later
    // switch is looked at.
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && std::toupper(a[1]) == 'C') {
      std::string line = a.substr(2);
      for (int j = i + 1; j < argc; ++j) {
        if (!line.empty()) line += ' ';
        line += argv[j];
      }
      int code = RunCommand(line, stdout);
      std::fflush(stdout);
      return code;
    }
  }
  return Interactive(envp);
}

}  // namespace host
