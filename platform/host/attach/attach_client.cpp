#include "platform/host/attach/attach_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/host/attach/attach_folder.h"
#include "platform/host/attach/attach_protocol.h"
#include "platform/host/identity.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/alsa_speaker.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/sound/wav_speaker.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/plain_output.h"

namespace host {
namespace {

// Switches to the alternate screen, hides the cursor and clears. kLeave undoes it: plain
// attributes, cursor shown in its default shape, main screen back with what it held before.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?1049l";
constexpr int kAnswerMillis = 3000;

// Set in the SIGWINCH handler and taken back by the loop in Attach, which does the real work
// outside the handler.
std::atomic<bool> resized{false};
termios saved_termios{};
// True while saved_termios holds modes that still have to be put back.
std::atomic<bool> terminal_taken{false};

void Say(const std::string& text) {
  WriteAll(2, host::ProgramName() + ": " + text + "\n");
}

// Runs on the normal way out and inside OnFatal, so it keeps to calls that POSIX allows in a
// signal handler. The exchange lets the first caller do the work and turns later calls into
// nothing.
void RestoreTerminal() {
  if (!terminal_taken.exchange(false)) return;
  ssize_t ignored = write(1, kLeave, sizeof kLeave - 1);
  (void)ignored;
  tcsetattr(0, TCSANOW, &saved_termios);
}

void OnResize(int) {
  resized = true;
}

// Puts the terminal back, then lets the signal take its default effect, so the parent sees the
// process killed by it. The signal is blocked while its handler runs, so the raise acts on return.
void OnFatal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Where this user's doors may have their consoles: the named folder; else the runtime
// folder and the home's, since a door that a host started outside a login session has
// no runtime folder while the sysop's shell has one.
std::vector<std::string> FoldersOfSockets() {
  std::string dir;
  if (const char* d = std::getenv("TAMRIX_ATTACH_DIR")) dir = d;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string home = attach::UserHome(geteuid());
  std::vector<std::string> folders;
  std::string first = attach::Folder(dir.c_str(), std::getenv("XDG_RUNTIME_DIR"), home);
  if (!first.empty()) folders.push_back(first);
  // With XDG_RUNTIME_DIR at /run/user/1000 and a home of /home/sysop this gives
  // /run/user/1000/qrbpager, then /home/sysop/.qrbpager. Without a runtime folder the first choice
  // is the home's already, and the comparison keeps it from being listed twice. A named folder
  // stands alone.
  if (dir.empty()) {
    std::string in_home = attach::Folder("", nullptr, home);
    if (!in_home.empty() && in_home != first) folders.push_back(in_home);
  }
  return folders;
}

// The user whose folder was found trustworthy: only a door running as that user
// may draw on this terminal; anyone else's program would be pretending.
uid_t trusted_owner = static_cast<uid_t>(-1);

// Connected, or -1 with errno.
int ConnectRaw(const std::string& path);
std::string untrusted;  // why the last Connect refused, if it did

// Connects first and then asks the kernel who is at the other end; a peer whose user can't be read
// counts as a stranger. On such a refusal `untrusted` holds the reason and errno is EPERM; for
// other failures `untrusted` is empty and errno tells why, so callers look at `untrusted` first.
int Connect(const std::string& path) {
  untrusted.clear();
  int fd = ConnectRaw(path);
  if (fd < 0) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != trusted_owner)
    untrusted = "the program on " + path + " is not the folder owner's; not attaching";
  if (untrusted.empty()) return fd;
  close(fd);
  errno = EPERM;
  return -1;
}

int ConnectRaw(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs its terminating zero as well: sun_path has 108 bytes on Linux, so 107
  // characters is the longest that passes.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Kept across close, which may change errno; callers tell ENOENT, ECONNREFUSED and EACCES
    // apart.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends the whole message, however many calls that takes. MSG_NOSIGNAL turns a door that has hung
// up into a false return instead of a SIGPIPE that would kill the client with the terminal still
// raw.
bool SendMessage(int fd, attach::Type type, std::string_view payload) {
  std::string out;
  attach::Append(out, type, payload);
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The next message within `millis`; false at the end, an error or the time.
bool Receive(int fd, attach::Reader& reader, attach::Message& m, int millis) {
  // The reader is asked first, as an earlier recv may have brought more than one message; poll
  // waits only when no whole one is left.
  for (;;) {
    if (reader.Next(m)) return true;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, millis);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    reader.Feed(buf, static_cast<size_t>(n));
  }
}

// One line of the list, in one of three states: answered, with caller and doing filled; refused,
// with the text to show; or neither, for a door that took the connection but sent no usable reply.
struct DoorEntry {
  int node = 0;
  std::string folder, caller, doing, refused;
  bool answered = false;
};

std::vector<DoorEntry> FindDoors(const std::string& folder, std::string& error) {
  std::vector<DoorEntry> doors;
  DIR* d = opendir(folder.c_str());
  if (!d) {
    if (errno != ENOENT)
      error = "cannot read the console folder " + folder + ": " + std::strerror(errno);
    return doors;
  }
  std::vector<int> nodes;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.size() > 9 || name.rfind("node", 0) != 0) continue;
    if (!std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int node = std::atoi(name.c_str() + 4);
    if (node <= attach::kMaxNode && name == attach::SocketName(node)) nodes.push_back(node);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  for (int node : nodes) {
    std::string path = folder + "/" + attach::SocketName(node);
    int fd = Connect(path);
    if (fd < 0) {
      if (!untrusted.empty()) {
        DoorEntry e;
        e.node = node;
        e.folder = folder;
        e.refused = host::ProgramName() + ": " + untrusted + "\n";
        doors.push_back(e);
      } else if (errno == EACCES) {
        DoorEntry e;
        e.node = node;
        e.folder = folder;
        e.refused = host::ProgramName() + ": cannot reach node " + std::to_string(node) + ": " +
                    std::strerror(EACCES) + "\n";
        doors.push_back(e);
      }
      continue;  // a socket left by a door that died
    }
    DoorEntry e;
    e.node = node;
    e.folder = folder;
    attach::Reader reader;
    attach::Message m;
    SendMessage(fd, attach::kQuery, "");
    if (Receive(fd, reader, m, kAnswerMillis)) {
      int n = 0;
      if (m.type == attach::kStatus && attach::ParseStatus(m.payload, n, e.caller, e.doing))
        e.answered = true;
      else if (m.type == attach::kRefused)
        e.refused = m.payload;
    }
    close(fd);
    doors.push_back(e);
  }
  return doors;
}

// What a door says is printed without the codes a terminal would act on.
std::string Printable(std::string s) {
  // Bytes from 0x80 up pass, so UTF-8 text stays whole. An escape sequence such as ESC [ 2 J comes
  // out as "?[2J".
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

void PrintDoors(const std::vector<DoorEntry>& doors) {
  std::string out = "Node  Caller                          Doing\n";
  for (const DoorEntry& d : doors) {
    char node[8];
    std::snprintf(node, sizeof node, "%4d", d.node);
    std::string caller = d.caller.empty() ? "-" : Printable(d.caller);
    std::string doing = d.answered           ? Printable(d.doing)
                        : !d.refused.empty() ? "(refuses this user)"
                                             : "(does not answer)";
    // Pads by characters, not bytes: names may hold UTF-8.
    size_t chars = 0;
    // UTF-8 continuation bytes have 10 as their top bits and aren't counted: an e with an acute
    // accent is C3 A9, two bytes but one character. Callers of 31 characters or more are not cut;
    // they push the next column to the right.
    for (unsigned char c : caller) chars += (c & 0xC0) != 0x80;
    if (chars < 31) caller += std::string(31 - chars, ' ');
    out += std::string(node) + "  " + caller + " " + doing + "\n";
  }
  WriteAll(1, out);
}

// Null is returned only together with `bad`. An unset or empty setting means alsa. A wav file that
// can't be opened ends in the same message as an unknown word.
std::unique_ptr<pc::ToneOutput> MakeSpeaker(bool tty, bool& bad) {
  const char* v = std::getenv("TAMRIX_SPEAKER");
  std::string s = v && *v ? v : "alsa";
  bad = false;
  if (s == "none") return std::make_unique<SilentSpeaker>();
  if (s == "bell") return std::make_unique<BellSpeaker>(1);
  if (s == "alsa") {
    // AlsaSpeaker takes ownership of this fallback, a bell on a terminal and silence when input or
    // output is piped.
    std::unique_ptr<pc::ToneOutput> fallback;
    if (tty)
      fallback = std::make_unique<BellSpeaker>(1);
    else
      fallback = std::make_unique<SilentSpeaker>();
    return std::make_unique<AlsaSpeaker>(std::move(fallback));
  }
  if (s.rfind("wav:", 0) == 0 && s.size() > 4) {
    auto wav = std::make_unique<WavSpeaker>();
    if (wav->Open(s.substr(4))) return wav;
  }
  bad = true;
  Say("TAMRIX_SPEAKER must be none, bell, alsa or wav:PATH, not \"" + s + "\"");
  return nullptr;
}

// A size of zero, which some terminals report, must not be sent: ParseSize rejects it and the
// server then closes the connection. Hence 25 by 80 when no size is known.
void TerminalSize(int& rows, int& cols) {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = 25;
    cols = 80;
  }
}

// A console attached to a door: the door's screens, tones and notices shown, the
// sysop's keys sent, the door's child program (a shell) given the terminal.
class AttachedConsole {
 public:
  AttachedConsole(int fd, int node, bool tty, std::unique_ptr<pc::ToneOutput> speaker, int rows,
                  int cols)
      : fd_(fd),
        node_(node),
        tty_(tty),
        rows_(rows),
        cols_(cols),
        speaker_(std::move(speaker)),
        decoder_([this](const KeyStroke& k) {
          if (detach_) return;
          if (k.ch == kDetachKey && !k.ctrl_break)
            detach_ = true;
          else
            keys_.push_back(k);
        }) {}

  // What the door sends before the first message is read here too.
  attach::Reader& reader() { return reader_; }

  // Until the door ends, the sysop detaches or the door goes; the exit level.
  int Run(const attach::Message& first) {
    Handle(first);
    while (!ended_ && !detach_ && Pass()) {
    }
    close(fd_);
    speaker_->Tone(0, clock_.LocalMicros());
    speaker_->Flush(clock_.LocalMicros());
    RestoreTerminal();
    if (ended_) {
      WriteAll(1, last_words_);
      farewell_ = "the door on node " + std::to_string(node_) + " has ended";
    } else if (detach_) {
      farewell_ = "detached from node " + std::to_string(node_) + "; the door goes on";
    }
    if (!farewell_.empty()) Say(farewell_);
    return level_;
  }

 private:
  void Handle(const attach::Message& msg) {
    uint32_t hz = 0;
    if (msg.type == attach::kShellBegin) {
      shell_ = true;
      WriteAll(1, kLeave);  // the shell on the terminal's own screen, as at a tty
    } else if (msg.type == attach::kShellOutput) {
      WriteAll(1, msg.payload);
    } else if (msg.type == attach::kShellEnd) {
      shell_ = false;
      WriteAll(1, kEnter);  // the door's screen follows, whole
    } else if (msg.type == attach::kNotice) {
      WriteAll(1,
               "\x1b"
               "7\x1b[" +
                   std::to_string(rows_) + ";1H\x1b[0;7m " + Printable(msg.payload) +
                   " \x1b[0m\x1b[K\x1b"
                   "8");
    } else if (msg.type == attach::kScreen) {
      WriteAll(1, msg.payload);
    } else if (msg.type == attach::kTone && attach::ParseHertz(msg.payload, hz)) {
      speaker_->Tone(hz, clock_.LocalMicros());
    } else if (msg.type == attach::kEnded) {
      last_words_ = msg.payload;
      ended_ = true;
    }
  }

  // One wait for the terminal, the door or a resize; false when the session is over.
  bool Pass() {
    if (resized.exchange(false)) {
      TerminalSize(rows_, cols_);
      if (!SendMessage(fd_, attach::kResize, attach::Size(rows_, cols_))) return false;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {0, static_cast<short>(input_open_ ? POLLIN : 0), 0}};
    int timeout = decoder_.pending() ? static_cast<int>(KeyDecoder::kEscTimeout / 1000) : -1;
    int r = poll(p, 2, timeout);
    if (r < 0 && errno != EINTR) return false;
    if (decoder_.pending()) decoder_.Tick(clock_.LocalMicros());
    if (r > 0 && (p[1].revents & (POLLIN | POLLHUP)) && !ReadTerminal()) return false;
    if (!keys_.empty()) {
      if (!SendMessage(fd_, attach::kKeys, attach::Keys(keys_))) return false;
      keys_.clear();
    }
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) return ReadDoor();
    return true;
  }

  // The sysop's bytes: keys decoded for the door, or as they are for its shell.
  bool ReadTerminal() {
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
      input_open_ = false;
      if (!tty_) detach_ = true;  // piped keys: their end is the sysop leaving
    }
    int64_t now = clock_.LocalMicros();
    if (shell_) {
      // The shell takes the bytes as the terminal sent them; Ctrl-] still detaches.
      std::string_view typed(buf, n > 0 ? static_cast<size_t>(n) : 0);
      size_t at = typed.find(static_cast<char>(kDetachKey));
      if (at != std::string_view::npos) {
        detach_ = true;
        typed = typed.substr(0, at);
      }
      if (!typed.empty() && !SendMessage(fd_, attach::kShellInput, typed)) return false;
    } else {
      for (ssize_t i = 0; i < n; ++i) decoder_.Feed(static_cast<uint8_t>(buf[i]), now);
    }
    return true;
  }

  bool ReadDoor() {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      farewell_ = "the door on node " + std::to_string(node_) + " has gone";
      level_ = 1;
      return false;
    }
    reader_.Feed(buf, static_cast<size_t>(n));
    attach::Message m;
    while (!ended_ && reader_.Next(m)) Handle(m);
    return true;
  }

  int fd_, node_;
  bool tty_;
  int rows_, cols_;
  std::unique_ptr<pc::ToneOutput> speaker_;
  RealClock clock_;
  std::vector<KeyStroke> keys_;
  bool detach_ = false;
  KeyDecoder decoder_;
  attach::Reader reader_;
  int level_ = 0;
  std::string farewell_;
  bool ended_ = false, input_open_ = true;
  bool shell_ = false;  // the door's child program has this terminal (its shell)
  std::string last_words_;
};

// The sysop's terminal raw for the door's keys, and put back on any end.
void TakeTerminal() {
  if (tcgetattr(0, &saved_termios) != 0) return;
  termios raw = saved_termios;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  terminal_taken = true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGINT}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnResize;
  sa.sa_flags = 0;  // a resize wakes the wait
  sigaction(SIGWINCH, &sa, nullptr);
  WriteAll(1, kEnter);
}

int Attach(const std::string& folder, int node) {
  std::string path = folder + "/" + attach::SocketName(node);
  int fd = Connect(path);
  if (fd < 0) {
    if (!untrusted.empty())
      Say(untrusted);
    else if (errno == ENOENT || errno == ECONNREFUSED)
      Say("no door is running on node " + std::to_string(node));
    else
      Say("cannot reach node " + std::to_string(node) + ": " + std::strerror(errno));
    return 1;
  }
  bool tty = isatty(0) && isatty(1);
  bool bad = false;
  std::unique_ptr<pc::ToneOutput> speaker = MakeSpeaker(tty, bad);
  if (bad) return 3;
  int rows, cols;
  TerminalSize(rows, cols);
  AttachedConsole console(fd, node, tty, std::move(speaker), rows, cols);
  attach::Message m;
  // A refusal comes before anything of the screen; so does the first screen.
  // A door that refuses may hang up before reading this: its answer is read anyway.
  SendMessage(fd, attach::kAttach, attach::Size(rows, cols));
  if (!Receive(fd, console.reader(), m, kAnswerMillis)) {
    Say("node " + std::to_string(node) + " does not answer");
    close(fd);
    return 1;
  }
  if (m.type == attach::kRefused) {
    WriteAll(2, m.payload);
    close(fd);
    return 1;
  }
  if (tty) TakeTerminal();
  return console.Run(m);
}

// The attach group the sysop named (TAMRIX_ATTACH_GROUP), as the door reads it.
bool AttachGroup(std::optional<gid_t>& group) {
  const char* v = std::getenv("TAMRIX_ATTACH_GROUP");
  if (!v || !*v) return true;
  std::string name = v;
  if (struct group* g = getgrnam(v)) {
    group = g->gr_gid;
    return true;
  }
  if (name.size() < 10 &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    group = static_cast<gid_t>(std::stoul(name));
    return true;
  }
  Say("TAMRIX_ATTACH_GROUP must be a group of this machine (name or number), not \"" + name + "\"");
  return false;
}

// The user the doors run as (TAMRIX_ATTACH_OWNER), whose group folder alone is
// trusted; root when the sysop names none.
bool DoorUser(uid_t& user) {
  user = 0;
  const char* v = std::getenv("TAMRIX_ATTACH_OWNER");
  if (!v || !*v) return true;
  std::string name = v;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(v, &pw, buf.data(), buf.size(), &found) == 0 && found) {
    user = found->pw_uid;
    return true;
  }
  if (name.size() < 10 &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    user = static_cast<uid_t>(std::stoul(name));
    return true;
  }
  Say("TAMRIX_ATTACH_OWNER must be a user of this machine (name or number), not \"" + name + "\"");
  return false;
}

}  // namespace

int AttachMain(const std::vector<std::string>& args) {
  std::vector<std::string> folders = FoldersOfSockets();
  bool list_only = false;
  int node = -1;
  for (const std::string& a : args) {
    if (a == "--list" || a == "-l") {
      list_only = true;
    } else if (!a.empty() && a.size() <= 5 &&
               std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::atoi(a.c_str()) <= attach::kMaxNode) {
      node = std::atoi(a.c_str());
    } else {
      Say("--attach takes a node number or --list, not \"" + a + "\"");
      return 2;
    }
  }
  std::optional<gid_t> group;
  if (!AttachGroup(group)) return 3;
  uid_t door_user = 0;
  if (!DoorUser(door_user)) return 3;
  if (folders.empty()) {
    Say("no console folder: this user has no home and XDG_RUNTIME_DIR is unset");
    return 1;
  }
  // Nothing in a folder someone else could have made is listed or attached to.
  std::vector<std::string> present;
  std::string where;
  for (const std::string& folder : folders) {
    where += (where.empty() ? "" : " or ") + folder;
    std::string why;
    int dir = attach::OpenFolder(folder, why);
    if (dir < 0 && errno == ENOENT) continue;
    attach::FolderOwner owner;
    bool trusted =
        dir >= 0 && attach::TrustFolder(dir, folder, geteuid(), group, owner, why, door_user);
    if (dir >= 0) close(dir);
    if (!trusted) {
      Say(why + "; not attaching");
      return 1;
    }
    trusted_owner = owner.uid;
    present.push_back(folder);
  }
  if (present.empty()) {
    Say("no door is running (none has a console in " + where + ")");
    return 1;
  }
  if (node >= 0 && !list_only) {
    for (const std::string& folder : present) {
      struct stat st {};
      if (lstat((folder + "/" + attach::SocketName(node)).c_str(), &st) == 0)
        return Attach(folder, node);
    }
    return Attach(present[0], node);
  }
  std::vector<DoorEntry> doors;
  for (const std::string& folder : present) {
    std::string error;
    std::vector<DoorEntry> found = FindDoors(folder, error);
    if (!error.empty()) {
      Say(error);
      return 1;
    }
    doors.insert(doors.end(), found.begin(), found.end());
  }
  if (doors.empty()) {
    Say("no door is running (none has a console in " + where + ")");
    return 1;
  }
  if (!list_only && doors.size() == 1 && doors[0].answered)
    return Attach(doors[0].folder, doors[0].node);
  if (doors.size() == 1 && !doors[0].refused.empty()) {
    WriteAll(2, doors[0].refused);
    return 1;
  }
  PrintDoors(doors);
  return 0;
}

}  // namespace host
