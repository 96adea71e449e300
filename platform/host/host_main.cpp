#include "platform/host/host_main.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/host/attach/attach_client.h"
#include "platform/host/attach/console_server.h"
#include "platform/host/children/child_console.h"
#include "platform/host/children/host_process.h"
#include "platform/host/door_files.h"
#include "platform/host/door_log.h"
#include "platform/host/dos_settings.h"
#include "platform/host/faults.h"
#include "platform/host/identity.h"
#include "platform/host/lines/com_lines.h"
#include "platform/host/lines/inherited_descriptors.h"
#include "platform/host/posix_files.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/alsa_speaker.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/sound/wav_speaker.h"
#include "platform/host/terminal/key_feed.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/usage.h"
#include "platform/pc/machine.h"

namespace host {
namespace {

struct Bindings {
  RealClock clock;
  PosixFiles files;
  std::unique_ptr<pc::Display> display;
  std::unique_ptr<pc::ToneOutput> speaker;
  std::unique_ptr<KeyFeed> piped_keys;  // `none` console: keys from standard input
  ComLines lines;                       // the callers' lines of the COM ports
  PageLog page_log;
  // Consoles attached from elsewhere: `display` and the tones go through it.
  ConsoleServer* server = nullptr;
  std::unique_ptr<KeyFeed> console_keys;  // their keys, when no other feed takes them
  KeyFeed* console_key_feed = nullptr;
};

Bindings* bindings = nullptr;
std::atomic<bool> interrupted{false};

[[noreturn]] void BadSetting(const std::string& name, const std::string& value,
                             const std::string& allowed) {
  std::string msg =
      host::ProgramName() + ": " + name + " must be " + allowed + ", not \"" + value + "\"\n";
  WriteAll(2, msg);
  std::exit(kBadSettingLevel);
}

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

constexpr int64_t kFossilQuiet = 1'000'000;

void FinalExit(int level) {
  TakeBackForeground();
  if (bindings) {
    pc::TheMachine().speaker.NoSound();
    if (pc::ToneOutput* tone = pc::TheMachine().tone_output()) tone->Flush(pc::TheMachine().Now());
    // A resident FOSSIL driver outlives the door: what it holds still reaches the caller.
    pc::TheMachine().fossil.SendHeld(kFossilQuiet);
    bindings->lines.Close();
    bindings->display->Shutdown();
    if (bindings->piped_keys) bindings->piped_keys->Stop();
  }
  std::fflush(nullptr);
  RestoreInheritedDescriptors();
  std::_Exit(level);
}

void OnInterrupt(int) {
  interrupted = true;
}

void OnFatal(int sig) {
  TakeBackForeground();
  Terminal::RestoreFromSignal();
  ConsoleServer::RemoveFromSignal();
  ComLines::RestoreFromSignal();
  RestoreInheritedDescriptors();
  signal(sig, SIG_DFL);
  raise(sig);
}

// SIGHUP and SIGTERM: the caller is gone, the sysop's terminal is, or the host
// wants its node back. A hang-up is the caller's unless the sysop sits at a
// terminal: then every line hangs up, so the door sees its carrier go as on a modem
// and ends by its own rules, or, should it not have half a second later (no carrier
// check, no line), as for the other signals: a break at its next console call ends
// it through the exit chain with the carrier-loss level, its files written back. A
// second signal kills, unless it came with the first: hosts send SIGHUP and SIGTERM
// together (socat's EXEC does), and that pair must not cost the write-back.
constexpr int kHangUpLevel = 99;
constexpr int64_t kHangUpGrace = 500'000;
constexpr int64_t kSignalsTogether = 1'000'000;
std::atomic<int> end_signal{0};
std::atomic<int64_t> end_signal_at{0};
std::atomic<bool> lines_hung_up{false};
bool sysop_terminal = false;

int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // safe in a signal handler
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void OnEndSignal(int sig) {
  int64_t now = MonotonicMicros();
  int first = 0;
  if (end_signal.compare_exchange_strong(first, sig))
    end_signal_at = now;
  else if (now - end_signal_at.load() >= kSignalsTogether)
    OnFatal(sig);
  // A child running now (the shell, a program run with the door swapped out) is
  // told too: the door ends once it has its memory back.
  if (sig == SIGTERM)
    if (pid_t child = PosixProcesses::RunningChild()) kill(child, SIGTERM);
  if (sig == SIGHUP && !sysop_terminal) {
    lines_hung_up = true;
    DescriptorLine::HangUpAll();
  }
}

bool WatchEndSignal() {
  static int64_t since = -1;
  if (end_signal.load() == 0 || since == INT64_MAX) return false;
  pc::Machine& m = pc::TheMachine();
  if (since < 0) since = m.Now();
  if (lines_hung_up.load() && m.Now() - since < kHangUpGrace) return false;
  since = INT64_MAX;
  // As the keyboard's Ctrl-Break: a program blocked in a BIOS key read wakes too.
  m.keyboard.CtrlBreak();
  return false;
}

void OnBreak() {
  if (end_signal.load() != 0) dos::Halt(kHangUpLevel);
  dos::CtrlBreakExit();
}

void InstallSignals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnEndSignal;
  for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGQUIT, SIGABRT}) sigaction(sig, &sa, nullptr);
  InstallFaultTraps();
}

// Every TAMRIX_ setting the door reads; TAMRIX_DRIVE_ takes a letter after it.
constexpr const char* kSettings[] = {
    "TAMRIX_ADAPTER",      "TAMRIX_ATTACH",        "TAMRIX_ATTACH_DIR",   "TAMRIX_ATTACH_GROUP",
    "TAMRIX_ATTACH_OWNER", "TAMRIX_COM1",          "TAMRIX_COM2",         "TAMRIX_COM3",
    "TAMRIX_COM4",         "TAMRIX_COM5",          "TAMRIX_COM6",         "TAMRIX_COM7",
    "TAMRIX_COM8",         "TAMRIX_CONSOLE",       "TAMRIX_DOOR_LOG",     "TAMRIX_DOS_VERSION",
    "TAMRIX_DROPFILE",     "TAMRIX_EMS",           "TAMRIX_FOSSIL",       "TAMRIX_INACTIVITY",
    "TAMRIX_LINE_OPTIONS", "TAMRIX_MACHINE",       "TAMRIX_NODE",         "TAMRIX_PAGE_COMMAND",
    "TAMRIX_PAGE_LOG",     "TAMRIX_REMOTE_DRIVES", "TAMRIX_SPEAKER",      "TAMRIX_TEXTS",
    "TAMRIX_VIDEO_MODE",   "TAMRIX_XMS",           "TAMRIX_DOORSYS_NAME",
};

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A misspelled setting would otherwise be silently not there.
void WarnOfUnknownSettings(char** envp) {
  for (char** e = envp; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("TAMRIX_", 0) != 0) continue;
    if (name.size() == 14 && name.rfind("TAMRIX_DRIVE_", 0) == 0) continue;
    if (std::find_if(std::begin(kSettings), std::end(kSettings),
                     [&](const char* k) { return name == k; }) != std::end(kSettings))
      continue;
    std::string hint;
    if (name.rfind("TAMRIX_COM", 0) == 0) {
      hint = " (the COM ports are TAMRIX_COM1 to TAMRIX_COM8)";
    } else {
      size_t best = 3;
      for (const char* k : kSettings)
        if (size_t d = EditDistance(name, k); d < best) {
          best = d;
          hint = std::string(" (did you mean ") + k + "?)";
        }
    }
    WriteAll(2, host::ProgramName() + ": warning: " + name +
                    " is no setting of the door and is ignored" + hint + "\n");
  }
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// Options for a line a host hands over, which has no setting of its own to carry
// them (TAMRIX_LINE_OPTIONS=charset=auto,cps=2400); checked as a line's would be.
std::string HandedLineOptions() {
  std::string options = Setting("TAMRIX_LINE_OPTIONS", "");
  if (options.empty()) return "";
  LineSpec spec;
  std::string error;
  if (!ParseLineSetting("stdio," + options, spec, error)) {
    WriteAll(2, host::ProgramName() + ": TAMRIX_LINE_OPTIONS: " + error + "\n");
    std::exit(kBadSettingLevel);
  }
  return "," + options;
}

// Whether standard input is where a host that says "local" for every caller
// (DOOR32.SYS comm type 0) may have put one: a terminal, a socket, or (with the
// handle -1 of standard I/O) a pipe.
bool CallerMayBeOnStandardInput(const HandedLine& h) {
  struct stat st {};
  if (fstat(0, &st) != 0) return false;
  return isatty(0) || S_ISSOCK(st.st_mode) || (h.descriptor == -1 && S_ISFIFO(st.st_mode));
}

// The binding of the line a host handed over: its descriptor when that is open
// (hosts write -1 for a caller on standard I/O, which they have negotiated already).
// `guessed` is set when the file said local but the door's standard input is taken
// as the caller's all the same.
std::array<std::string, 8> HandedLineSettings(HandedLineQuery query, bool& guessed) {
  std::array<std::string, 8> settings;
  guessed = false;
  if (!query) return settings;
  HandedLine h = query();
  if (!h.problem.empty()) {
    WriteAll(2, host::ProgramName() + ": TAMRIX_DROPFILE: " + h.problem + "\n");
    std::exit(kBadSettingLevel);
  }
  std::string options = HandedLineOptions();
  if (h.says_local) {
    // Fail safe: a terminal or connection the file does not account for is the
    // caller's, unless the sysop says the terminal is theirs, or another drop file
    // of the host beside it says the call is local.
    const char* own = std::getenv("TAMRIX_COM1");
    if ((own && *own) || Setting("TAMRIX_CONSOLE", "") == "tty" ||
        h.others == HandedLine::kOthersLocal || !CallerMayBeOnStandardInput(h))
      return settings;
    settings[0] = "stdio" + options;
    guessed = true;
    return settings;
  }
  if (h.port < 1 || h.port > 8) return settings;
  // The sysop's own binding of the port wins; the handle is not used then.
  std::string name = "TAMRIX_COM" + std::to_string(h.port);
  const char* own = std::getenv(name.c_str());
  if (own && *own) {
    std::string same = "fd:" + std::to_string(h.descriptor);
    std::string_view binding = std::string_view(own).substr(0, std::string_view(own).find(','));
    if (h.descriptor >= 0 && fcntl(h.descriptor, F_GETFD) >= 0 && binding != same)
      WriteAll(2, host::ProgramName() + ": warning: TAMRIX_DROPFILE: " + h.file +
                      ", line 2: the handle " + std::to_string(h.descriptor) +
                      " is not used: " + name + " binds the line\n");
    return settings;
  }
  if (h.descriptor >= 0 && fcntl(h.descriptor, F_GETFD) >= 0) {
    if (std::string kind = NotALine(h.descriptor); !kind.empty()) {
      WriteAll(2, host::ProgramName() + ": TAMRIX_DROPFILE: " + h.file + ", line 2: the handle " +
                      std::to_string(h.descriptor) + " is " + kind +
                      ", not a socket, a pipe or a terminal\n");
      std::exit(kBadSettingLevel);
    }
    settings[h.port - 1] =
        "fd:" + std::to_string(h.descriptor) + (h.telnet ? ",telnet" : "") + options;
  } else if (h.descriptor == -1) {
    settings[h.port - 1] = "stdio" + options;
  } else {
    WriteAll(2, host::ProgramName() + ": TAMRIX_DROPFILE: " + h.file + ", line 2: the handle " +
                    std::to_string(h.descriptor) +
                    " is neither -1 (standard input and output) nor an open descriptor\n");
    std::exit(kBadSettingLevel);
  }
  return settings;
}

// The host program's long options, which come before the kit's switches (one dash).
void RunLongOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "--version") {
      if (a == "--help")
        PrintUsage();
      else
        PrintVersion();
      std::fflush(stdout);
      std::_Exit(std::ferror(stdout) ? 1 : 0);
    }
  }
  // The sysop's terminal as the console of a door running elsewhere.
  if (argc >= 2 && std::string(argv[1]) == "--attach") {
    std::fflush(nullptr);
    std::_Exit(AttachMain(std::vector<std::string>(argv + 2, argv + argc)));
  }
}

bool Number(const std::string& v, int low, int high) {
  return !v.empty() && v.size() <= 5 && std::all_of(v.begin(), v.end(), ::isdigit) &&
         std::stoi(v) >= low && std::stoi(v) <= high;
}

// The node, the inactivity limit and the page log, each checked before the door runs.
void ReadDoorSettings(Bindings* b) {
  std::string node = Setting("TAMRIX_NODE", "");
  if (!node.empty() && !Number(node, 0, 65535))
    BadSetting("TAMRIX_NODE", node, "a node number from 0 to 65535");
  std::string idle = Setting("TAMRIX_INACTIVITY", "");
  if (!idle.empty() && !Number(idle, 1, 65535))
    BadSetting("TAMRIX_INACTIVITY", idle, "seconds from 1 to 65535");
  if (std::string log = Setting("TAMRIX_PAGE_LOG", ""); !log.empty()) {
    std::string allowed;
    if (!b->page_log.Open(log, allowed)) BadSetting("TAMRIX_PAGE_LOG", log, allowed.c_str());
  }
  // The door's own log, as a host path, is held to the page log's rules before the
  // door runs: no link, and no file another user owns or may write to. A file that
  // merely cannot be made is the kit's to tell.
  if (std::string log = Setting("TAMRIX_DOOR_LOG", ""); !log.empty() && log[0] == '/') {
    std::string allowed;
    bool untrusted = false;
    int fd = OpenLogFile(log, allowed, &untrusted);
    if (fd >= 0)
      close(fd);
    else if (untrusted)
      BadSetting("TAMRIX_DOOR_LOG", log, allowed.c_str());
  }
}

// The drives, the DOS memory settings and the environment, before the lines: a host's
// drop file, read through the drives, may say where the caller is. Returns the
// environment as DOS was given it.
std::vector<std::string> AttachDrivesAndEnvironment(Bindings* b, char** envp,
                                                    pc::MachineConfig& config) {
  std::vector<dos::DriveMapping> drives;
  BadDriveSetting bad_drive;
  if (!ReadDriveSettings(envp, drives, bad_drive))
    BadSetting(bad_drive.name, bad_drive.value, bad_drive.allowed.c_str());
  // Memory drivers, the DOS version, network drives.
  dos::MemoryLayout layout;
  if (!ReadDosSettings(envp, config, layout, drives, bad_drive))
    BadSetting(bad_drive.name, bad_drive.value, bad_drive.allowed.c_str());
  dos::SetMemoryLayout(layout);
  // The files and the environment before the lines: a host's drop file may say
  // where the caller is.
  // The door's own programs are a drive of their own (Z:, or the last letter the
  // sysop leaves free), so COMSPEC names its COMMAND.COM the same short way
  // wherever the door is installed, as DOS sets it at boot.
  std::string own_folder = DoorFilesFolder();
  char own_drive = 0;
  if (!own_folder.empty()) {
    for (char letter = 'Z'; letter > 'C' && !own_drive; --letter)
      if (std::none_of(drives.begin(), drives.end(),
                       [letter](const dos::DriveMapping& d) { return d.letter == letter; }))
        own_drive = letter;
    if (own_drive) {
      dos::DriveMapping own{own_drive, own_folder};
      own.own = true;
      drives.push_back(own);
    }
  }
  dos::AttachFileSystem(&b->files, std::move(drives));
  std::vector<std::string> env;
  for (char** e = envp; e && *e; ++e) env.emplace_back(*e);
  // COMSPEC names the command interpreter: the door's own, unless the sysop named
  // another.
  if (own_drive && std::none_of(env.begin(), env.end(), [](const std::string& e) {
        return e.size() > 8 && strncasecmp(e.c_str(), "COMSPEC=", 8) == 0;
      }))
    env.push_back(std::string("COMSPEC=") + own_drive + ":\\COMMAND.COM");
  dos::SetEnvironment(env);
  return env;
}

// The callers' lines and the kind of machine (TAMRIX_MACHINE), which places COM3 and
// COM4; a line guessed from a foreign drop file goes into DOS's environment as if the
// sysop had bound it.
void ReadLines(Bindings* b, pc::MachineConfig& config, HandedLineQuery handed_line,
               std::vector<std::string> env) {
  bool guessed_line = false;
  std::array<std::string, 8> handed = HandedLineSettings(handed_line, guessed_line);
  // The line is bound as if the sysop had: the kit takes the caller as remote.
  if (guessed_line) {
    env.push_back("TAMRIX_COM1=" + handed[0]);
    dos::SetEnvironment(std::move(env));
  }
  b->lines.Read(host::ProgramName().c_str(), config, handed);
}

// The video mode, the adapter and the FOSSIL.
void ReadMachineSettings(pc::MachineConfig& config) {
  std::string mode = Setting("TAMRIX_VIDEO_MODE", "3");
  std::string adapter = Setting("TAMRIX_ADAPTER", "vga");

  if (mode == "3")
    config.start_mode = 3;
  else if (mode == "7")
    config.start_mode = 7;
  else
    BadSetting("TAMRIX_VIDEO_MODE", mode, "3 or 7");
  if (adapter == "vga")
    config.adapter = pc::Adapter::kVga;
  else if (adapter == "ega")
    config.adapter = pc::Adapter::kEga;
  else if (adapter == "cga")
    config.adapter = pc::Adapter::kCga;
  else if (adapter == "mda")
    config.adapter = pc::Adapter::kMda;
  else
    BadSetting("TAMRIX_ADAPTER", adapter, "vga, ega, cga or mda");
  // A resident FOSSIL driver serving the COM ports' lines instead of their UARTs.
  std::string fossil = Setting("TAMRIX_FOSSIL", "off");
  if (fossil == "on")
    config.fossil = true;
  else if (fossil != "off")
    BadSetting("TAMRIX_FOSSIL", fossil, "on or off");
}

// Where the sysop's console is: never on the caller's line, however it was handed over.
struct SysopSide {
  bool caller_in = false, caller_out = false;  // standard input, output are the caller's
  int out_fd = 1;                              // plain output, -1 for none
  std::string console;                         // tty or none
  Terminal* terminal = nullptr;
};

SysopSide ChooseConsole(Bindings* b) {
  SysopSide side;
  // The caller's line is never the sysop's console, however it was handed over:
  // standard input and output may be the caller's socket or terminal under any
  // binding. Then the sysop keeps the controlling terminal, if it is not the
  // caller's too, and standard error for the program's last words.
  side.caller_in = b->lines.IsCallersLine(0);
  side.caller_out = b->lines.IsCallersLine(1);
  bool caller_in = side.caller_in, caller_out = side.caller_out;
  side.out_fd = !caller_out ? 1 : !b->lines.IsCallersLine(2) ? 2 : -1;
  // Without syslog and a page log, a door's page records are lost: the sysop is
  // told, unless standard error is the caller's line too (a host's pty), where every
  // caller would see it and the sysop would not.
  if (host::Identity().records_pages && Setting("TAMRIX_PAGE_LOG", "").empty() &&
      !SyslogListening() && !b->lines.IsCallersLine(2))
    WriteAll(2, host::ProgramName() + ": " + kNoSyslogNotice);
  bool have_tty = !caller_in && !caller_out && isatty(0) && isatty(1);
  std::string console = Setting("TAMRIX_CONSOLE", have_tty ? "tty" : "none");
  Terminal* terminal = nullptr;
  if (console == "tty" && (caller_in || caller_out)) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
      BadSetting("TAMRIX_CONSOLE", console,
                 "none when the caller is on standard input or output and there is no /dev/tty");
    if (b->lines.IsCallersLine(tty))
      BadSetting("TAMRIX_CONSOLE", console,
                 "none when the door's terminal is the caller's line (attach with " +
                     host::ProgramName() + " --attach)");
    b->display = std::make_unique<Terminal>(tty, tty, b->clock);
    terminal = static_cast<Terminal*>(b->display.get());
  } else if (console == "tty") {
    if (!have_tty) BadSetting("TAMRIX_CONSOLE", console, "none when there is no terminal");
    b->display = std::make_unique<Terminal>(0, 1, b->clock);
    terminal = static_cast<Terminal*>(b->display.get());
  } else if (console == "none") {
    b->display = std::make_unique<ModelOnlyDisplay>(side.out_fd);
  } else {
    BadSetting("TAMRIX_CONSOLE", console, "tty or none");
  }
  side.console = console;
  side.terminal = terminal;
  return side;
}

// The speaker: by default the sound card beside a terminal, else none.
void ChooseSpeaker(Bindings* b, const SysopSide& side) {
  std::string speaker = Setting("TAMRIX_SPEAKER", side.console == "tty" ? "alsa" : "none");
  const std::string& console = side.console;
  int out_fd = side.out_fd;
  if (speaker == "none") {
    b->speaker = std::make_unique<SilentSpeaker>();
  } else if (speaker == "bell") {
    b->speaker = std::make_unique<BellSpeaker>(out_fd);
  } else if (speaker == "alsa") {
    // No sound device: the terminal's bell where there is one, else silence.
    std::unique_ptr<pc::ToneOutput> fallback;
    if (console == "tty")
      fallback = std::make_unique<BellSpeaker>(out_fd);
    else
      fallback = std::make_unique<SilentSpeaker>();
    b->speaker = std::make_unique<AlsaSpeaker>(std::move(fallback));
  } else if (speaker.rfind("wav:", 0) == 0 && speaker.size() > 4) {
    auto wav = std::make_unique<WavSpeaker>();
    if (!wav->Open(speaker.substr(4)))
      BadSetting("TAMRIX_SPEAKER", speaker, "wav: and a file that can be created");
    b->speaker = std::move(wav);
  } else {
    BadSetting("TAMRIX_SPEAKER", speaker, "none, bell, alsa or wav:PATH");
  }
}

// Consoles attached from elsewhere and the page command: the server wraps the display
// and the speaker.
void StartConsoleServer(Bindings* b, const SysopSide& side) {
  const std::string& console = side.console;
  AttachSettings attach;
  BadAttachSetting bad_attach;
  if (!ReadAttachSettings(console == "tty", attach, bad_attach))
    BadSetting(bad_attach.name, bad_attach.value, bad_attach.allowed.c_str());
  if (attach.enabled) {
    std::string error;
    FolderCheck check = PrepareFolder(attach, error);
    if (check == FolderCheck::kBadSetting) {
      WriteAll(2, host::ProgramName() + ": " + error + "\n");
      std::exit(kBadSettingLevel);
    }
    // Someone else's folder could hold a socket that pretends to be this door:
    // the caller is served all the same, only no console can attach.
    if (check == FolderCheck::kUntrusted) {
      WriteAll(2, host::ProgramName() + ": " + error + "; running without a console\n");
      attach.enabled = false;
    }
  }
  if (attach.enabled || !attach.page_command.empty()) {
    auto server = std::make_unique<ConsoleServer>(std::move(attach), std::move(b->display),
                                                  std::move(b->speaker), [b](const KeyStroke& k) {
                                                    if (b->console_key_feed)
                                                      b->console_key_feed->Push(k);
                                                  });
    b->server = server.get();
    b->display = std::move(server);
  }
}

// Where the sysop's keys come from.
void StartKeyFeeds(Bindings* b, const SysopSide& side) {
  Terminal* terminal = side.terminal;
  bool caller_in = side.caller_in;
  // Without a terminal, text piped to standard input is typed on the keyboard;
  // never what a caller sends there, nor what arrives on any socket.
  if (!terminal && !isatty(0) && !caller_in && !IsSocket(0)) {
    b->piped_keys = std::make_unique<KeyFeed>(0, b->clock);
    b->piped_keys->Attach();
    b->piped_keys->Start();
  }
  if (b->server) {
    if (terminal) {
      b->console_key_feed = &terminal->keys();
    } else if (b->piped_keys) {
      b->console_key_feed = b->piped_keys.get();
    } else {
      b->console_keys = std::make_unique<KeyFeed>(-1, b->clock);
      b->console_keys->Attach();
      b->console_key_feed = b->console_keys.get();
    }
    b->server->Join(&b->clock);
  }
}

// Child programs run as host processes on the sysop's console, never on a caller's line.
void SetUpChildren(Bindings* b, const SysopSide& side) {
  Terminal* terminal = side.terminal;
  bool caller_out = side.caller_out;
  SysopConsoles::Parts parts;
  parts.terminal = terminal;
  parts.server = b->server;
  parts.keyboard = terminal        ? &terminal->keys()
                   : b->piped_keys ? b->piped_keys.get()
                                   : b->console_keys.get();
  parts.stdout_is_caller = caller_out;
  // A caller's hang-up leaves the sysop's shell be: the door sees its carrier gone
  // afterwards. SIGTERM, or the sysop's terminal going, ends the shell with the door.
  parts.ending = [] { return end_signal.load() != 0 && !lines_hung_up.load(); };
  parts.terminal_gone = [] {
    // As if the terminal's hang-up had come while the door still watched it.
    if (end_signal.load() == 0) end_signal = SIGHUP;
  };
  static SysopConsoles consoles(std::move(parts));
  static PosixProcesses processes;
  processes.consoles = &consoles;
  processes.before_child = [b] {
    // A UART goes on sending what it holds while the child runs, as the chip does
    // by itself; the model moves bytes only at its windows, so they move now (for
    // half a second at most). Then what the door sent the caller leaves the lines.
    pc::Machine& machine = pc::TheMachine();
    for (int64_t until = machine.Now() + 500'000; machine.com.Sending() && machine.Now() < until;) {
      machine.InterruptWindow();
      if (machine.com.Sending()) ::usleep(1000);
    }
    b->lines.WriteHeld();
  };
  dos::AttachProcesses(&processes);
}

}  // namespace

void RunProgram(int argc, char** argv, char** envp, void (*program)(),
                HandedLineQuery handed_line) {
  RunLongOptions(argc, argv);
  // Before anything changes them: every end puts them back as they are now.
  NoteStandardDescriptors();
  auto* b = new Bindings;  // lives until the process ends
  WarnOfUnknownSettings(envp);
  ReadDoorSettings(b);
  pc::MachineConfig config;
  std::vector<std::string> env = AttachDrivesAndEnvironment(b, envp, config);
  ReadLines(b, config, handed_line, std::move(env));
  SysopSide side = ChooseConsole(b);
  ReadMachineSettings(config);
  ChooseSpeaker(b, side);
  StartConsoleServer(b, side);

  b->lines.Open(config, b->clock);  // a listening line waits here for its caller

  bindings = b;
  pc::Machine& m = pc::TheMachine();
  m.PowerOn(&b->clock, b->display.get(),
            b->server ? static_cast<pc::ToneOutput*>(b->server) : b->speaker.get(), config);
  m.status.SetRecorder(&b->page_log);
  if (side.terminal) side.terminal->Attach();
  StartKeyFeeds(b, side);
  SetUpChildren(b, side);
  // Ctrl-C outside raw mode arrives as a signal: the same Ctrl-Break path.
  m.AddPoller([] {
    if (interrupted.exchange(false)) pc::TheMachine().keyboard.CtrlBreak();
    return false;
  });

  std::vector<std::string> args(argv, argv + argc);
  dos::StartProgram(std::move(args));
  dos::SetFinalExit(FinalExit);
  m.console.SetBreakHandler(OnBreak);
  m.AddPoller(WatchEndSignal);
  sysop_terminal = side.terminal != nullptr;
  InstallSignals();

  program();
  dos::Halt(0);
}

}  // namespace host
