#include "platform/host/attach/console_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/cp437.h"
#include "platform/host/attach/attach_folder.h"
#include "platform/host/attach/page_command.h"
#include "platform/host/door_log.h"
#include "platform/host/identity.h"

extern char** environ;

namespace host {
namespace {

constexpr size_t kMadeSuffix = 11;  // ".new" and at most seven digits

constexpr size_t kMaxLastWords = 4096;
constexpr int kSocketQueue = 32 * 1024;

// The socket's name, kept where a fatal signal's handler can reach it.
char signal_path[sizeof(sockaddr_un::sun_path)];
// Set after signal_path is fully copied, so a handler that sees true finds a whole name.
std::atomic<bool> signal_path_set{false};

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// How often a door whose node's socket another door holds tries to take it.
constexpr int64_t kHeldRetryMicros = 500'000;

// Unaffected by changes of the wall clock, so a retry is neither rushed nor put off by one.
int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool Address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Another door answers on this name (a second door on one node): it keeps it.
bool Answers(const sockaddr_un& addr) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // In doubt the name counts as taken, since the caller unlinks the socket when nobody answers.
  if (probe < 0) return true;
  int r = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // The probe doesn't block: EAGAIN means a full queue, so someone is listening. A refused
  // connection means the file outlived its door.
  bool live = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
  close(probe);
  return live;
}

PeerCredentials Credentials(int fd, bool want_groups) {
  PeerCredentials peer;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    peer.uid = cred.uid;
    peer.gid = cred.gid;
  } else {
    peer.uid = static_cast<uid_t>(-1);  // unknown: nobody's
    peer.gid = static_cast<gid_t>(-1);
  }
#ifdef SO_PEERGROUPS
  if (want_groups) {
    // A peer in more than 64 supplementary groups makes the call fail; the list then stays empty
    // and only its primary group counts.
    std::vector<gid_t> groups(64);
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      peer.groups = std::move(groups);
    }
  }
#else
  (void)want_groups;
#endif
  return peer;
}

// Every byte as the screen shows it: a name's control codes never reach the
// sysop's terminal as codes.
std::string Glyphs(std::string_view cp437_text) {
  std::string out;
  for (char c : cp437_text) cp437::AppendUtf8(out, cp437::Glyph(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace

bool ReadAttachSettings(bool terminal_console, AttachSettings& s, BadAttachSetting& bad) {
  std::string on = Getenv("TAMRIX_ATTACH");
  if (on.empty())
    s.enabled = !terminal_console;
  else if (on == "on" || on == "off")
    s.enabled = on == "on";
  else {
    bad = {"TAMRIX_ATTACH", on, "on or off"};
    return false;
  }
  std::string dir = Getenv("TAMRIX_ATTACH_DIR");
  if (!dir.empty() && dir[0] != '/') {
    bad = {"TAMRIX_ATTACH_DIR", dir, "an absolute path"};
    return false;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  s.folder_named = !dir.empty();
  // The password database only when the home is the folder's last resort.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  bool home_needed = dir.empty() && !(runtime && *runtime == '/');
  s.folder = attach::Folder(dir.c_str(), runtime,
                            home_needed ? attach::UserHome(geteuid()) : std::string());
  // Room for the name a group's socket is made under first (".new" and a pid).
  if (s.folder.size() + 1 + attach::SocketName(attach::kMaxNode).size() + kMadeSuffix >=
      sizeof(sockaddr_un::sun_path)) {
    bad = {dir.empty() ? "XDG_RUNTIME_DIR" : "TAMRIX_ATTACH_DIR",
           dir.empty() ? Getenv("XDG_RUNTIME_DIR") : dir,
           "a path short enough for a socket's name"};
    return false;
  }
  std::string group = Getenv("TAMRIX_ATTACH_GROUP");
  if (!group.empty()) {
    if (struct group* g = getgrnam(group.c_str())) {
      s.group = g->gr_gid;
    } else if (std::all_of(group.begin(), group.end(),
                           [](char c) { return c >= '0' && c <= '9'; }) &&
               group.size() < 10) {
      s.group = static_cast<gid_t>(std::stoul(group));
    } else {
      bad = {"TAMRIX_ATTACH_GROUP", group, "a group of this machine (name or number)"};
      return false;
    }
    s.group_name = group;
  }
  s.page_command = Getenv("TAMRIX_PAGE_COMMAND");
  return true;
}

// Makes the folder or adopts one that exists, checks it, then sets its group and mode. kBadSetting
// marks a failure laid to a setting, kUntrusted one laid to the folder itself; `error` is filled
// in both cases.
FolderCheck PrepareFolder(const AttachSettings& s, std::string& error) {
  if (s.folder.empty()) {
    error = "the door's user has no home and XDG_RUNTIME_DIR is unset: no console folder";
    return FolderCheck::kUntrusted;
  }
  // Passed to mkdir and later to fchmod: the umask may cut what mkdir sets, and a folder that
  // existed before may have another mode.
  mode_t want = s.group ? 0750 : 0700;
  if (mkdir(s.folder.c_str(), want) != 0 && errno != EEXIST) {
    error = "cannot make the console folder " + s.folder + ": " + std::strerror(errno);
    return s.folder_named ? FolderCheck::kBadSetting : FolderCheck::kUntrusted;
  }
  int fd = attach::OpenFolder(s.folder, error);
  if (fd < 0) return FolderCheck::kUntrusted;
  attach::FolderOwner owner;
  // The group's folder is the door user's too: trusted only as the user's own.
  FolderCheck check = FolderCheck::kReady;
  if (!attach::TrustFolder(fd, s.folder, geteuid(), std::nullopt, owner, error)) {
    check = FolderCheck::kUntrusted;
  } else if (s.group && owner.gid != *s.group &&
             fchown(fd, static_cast<uid_t>(-1), *s.group) != 0) {
    error = "the console folder " + s.folder + " cannot be given to group " + s.group_name +
            " (the door's user must be in it)";
    check = FolderCheck::kBadSetting;
  } else if (fchmod(fd, want) != 0) {
    error = "the console folder " + s.folder + " cannot be made private: " + std::strerror(errno);
    check = FolderCheck::kUntrusted;
  }
  close(fd);
  return check;
}

// The user match alone is enough; otherwise the group must be the peer's primary or a
// supplementary one. Root has no exception here.
bool PeerAllowed(const PeerCredentials& peer, uid_t own_uid, std::optional<gid_t> group) {
  if (peer.uid == own_uid) return true;
  if (!group) return false;
  return peer.gid == *group ||
         std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

ConsoleServer::ConsoleServer(AttachSettings settings, std::unique_ptr<pc::Display> display,
                             std::unique_ptr<pc::ToneOutput> tone, KeySink keys)
    : settings_(std::move(settings)),
      display_(std::move(display)),
      tone_(std::move(tone)),
      keys_(std::move(keys)) {}

// Leaves the clock first, so it can't call into a server being destroyed; the clock must therefore
// outlive this object.
ConsoleServer::~ConsoleServer() {
  if (clock_) clock_->RemoveSource(this);
  for (auto& c : clients_) CloseClient(*c);
  // An open listener means this door made the socket file, so another door's file is not unlinked.
  // After Shutdown it is -1 and nothing is left to do.
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(path_.c_str());
    signal_path_set = false;
  }
}

void ConsoleServer::Join(RealClock* clock) {
  clock_ = clock;
  pc::TheMachine().status.SetListener(this);
  if (clock_) clock_->AddSource(this);
  // The node may have been set before the listener was, so the first look is taken here.
  StatusChanged();
}

// Opens the socket once the node is known, -1 meaning not yet. tried_ keeps later changes of
// caller or activity from opening it again; repeats for a held name go through retry_at_ instead.
void ConsoleServer::StatusChanged() {
  if (settings_.enabled && !tried_ && !shut_down_ && pc::TheMachine().status.node() >= 0) {
    tried_ = true;
    Listen();
  }
}

namespace {

// Binds `fd` at `path`, taking the name of a socket that no longer answers (left by
// a door that died); EADDRINUSE while another door answers at it.
bool BindAt(int fd, const std::string& path) {
  sockaddr_un addr;
  if (!Address(path, addr)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EADDRINUSE || Answers(addr)) return false;
  unlink(path.c_str());
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Binds and listens at `path`.
bool ListenAt(int fd, const std::string& path) {
  return BindAt(fd, path) && listen(fd, 8) == 0;
}

// A group's socket is bound and listening under a name of its own, given the group
// and mode, and only then linked to the node's name: a member who connects the
// moment it appears is let in, never refused for a socket still the door's group's.
bool ListenForGroup(int fd, const std::string& path, gid_t group) {
  std::string made = path + ".new" + std::to_string(getpid() % 10'000'000);
  unlink(made.c_str());
  if (!BindAt(fd, made)) return false;
  chmod(made.c_str(), 0660);
  // The folder is the group's already; the socket's group is a second lock.
  if (chown(made.c_str(), static_cast<uid_t>(-1), group) != 0) chmod(made.c_str(), 0600);
  int r = listen(fd, 8);
  if (r == 0) r = link(made.c_str(), path.c_str());
  if (r != 0 && errno == EEXIST) {
    sockaddr_un addr;
    if (Address(path, addr) && !Answers(addr)) {
      unlink(path.c_str());
      r = link(made.c_str(), path.c_str());
    }
    if (r != 0 && errno == EEXIST) errno = EADDRINUSE;
  }
  int saved = errno;
  unlink(made.c_str());
  errno = saved;
  return r == 0;
}

}  // namespace

void ConsoleServer::Listen() {
  path_ = settings_.folder + "/" + attach::SocketName(pc::TheMachine().status.node());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  mode_t old = umask(settings_.group ? 007 : 077);
  bool bound = settings_.group ? ListenForGroup(fd, path_, *settings_.group) : ListenAt(fd, path_);
  umask(old);
  if (!bound && errno == EADDRINUSE) {  // another door of this node keeps it
    close(fd);
    if (!told_held_) {
      told_held_ = true;
      std::string says = "node " + std::to_string(pc::TheMachine().status.node()) +
                         ": the console socket " + path_ +
                         " is held by another door; this one runs on and takes it when it is free";
      WriteAll(2, host::ProgramName() + ": " + says + "\n");
      LogNotice(says);
    }
    retry_at_ = MonotonicMicros() + kHeldRetryMicros;
    return;
  }
  if (!bound) {
    WriteAll(2, host::ProgramName() + ": no console socket " + path_ + ": " + std::strerror(errno) +
                    "\n");
    close(fd);
    return;
  }
  if (!settings_.group) chmod(path_.c_str(), 0600);
  listen_fd_ = fd;
  if (told_held_)
    LogNotice("node " + std::to_string(pc::TheMachine().status.node()) +
              ": the console socket is free now and served by this door");
  std::memcpy(signal_path, path_.c_str(), path_.size() + 1);
  signal_path_set = true;
}

// For a signal handler: it uses an atomic, a fixed buffer and unlink, with no allocation. The
// exchange makes the unlink happen once, so a name that another door has taken since is not
// removed.
void ConsoleServer::RemoveFromSignal() {
  if (signal_path_set.exchange(false)) unlink(signal_path);
}

// Adds this server's descriptors to `fds` and lowers the timeout to its nearest deadline, without
// ever raising it. The listener goes first and the clients follow in the order of polled_, which
// is how Ready matches them up again.
void ConsoleServer::Prepare(std::vector<pollfd>& fds, int64_t& timeout_micros) {
  polled_.clear();
  if (shut_down_) return;
  if (retry_at_ >= 0) {
    int64_t now = MonotonicMicros();
    if (now >= retry_at_) {
      retry_at_ = -1;
      Listen();
    } else {
      timeout_micros = std::min(timeout_micros, retry_at_ - now);
    }
  }
  // Before polled_ is filled, as this deletes clients and polled_ holds bare pointers to them.
  DropSilent(timeout_micros);
  if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
  for (auto& c : clients_) {
    if (c->fd < 0) continue;
    // POLLOUT only while output is waiting; an idle socket is nearly always writable and would end
    // each poll at once.
    fds.push_back({c->fd, static_cast<short>(POLLIN | (c->pending.empty() ? 0 : POLLOUT)), 0});
    polled_.push_back(c.get());
  }
}

// Closes clients that are past their deadline without being attached: those that connect and say
// nothing, and those that don't read their refusal. Attached consoles have no time limit.
void ConsoleServer::DropSilent(int64_t& timeout_micros) {
  int64_t now = pc::TheMachine().Now();
  for (auto& c : clients_) {
    if (c->fd < 0 || c->state == Client::State::kAttached) continue;
    if (now >= c->deadline)
      CloseClient(*c);
    else
      timeout_micros = std::min(timeout_micros, c->deadline - now);
  }
  Reap();
}

void ConsoleServer::Ready(const pollfd* fds, size_t count) {
  size_t i = 0;
  if (listen_fd_ >= 0 && count > 0 && fds[0].fd == listen_fd_) {
    if (fds[0].revents & POLLIN) Accept();
    i = 1;
  }
  // Clients taken in by Accept just now aren't in polled_ and get their turn at the next poll.
  // Growing clients_ moves the unique_ptrs, not the clients, so the pointers in polled_ stay
  // valid.
  for (size_t k = 0; i < count && k < polled_.size(); ++i, ++k) {
    Client& c = *polled_[k];
    if (c.fd < 0 || fds[i].fd != c.fd) continue;
    if (fds[i].revents & POLLOUT) Flush(c);
    // Tested again because Flush may have closed the client.
    if (c.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Receive(c);
  }
  polled_.clear();
  Reap();
}

// One round of Prepare and Ready with no waiting, for use outside the clock's own wait.
void ConsoleServer::Service() {
  std::vector<pollfd> fds;
  int64_t timeout = INT64_MAX;
  Prepare(fds, timeout);
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), 0) > 0) Ready(fds.data(), fds.size());
}

void ConsoleServer::Accept() {
  // A few each time, so the connections already there are read between however many
  // new ones keep coming: a console that spoke is answered before it could age out.
  for (size_t taken = 0; taken < kAcceptsPerPass; ++taken) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // A small queue in the kernel: a console that stops reading is behind after a
    // few screens, not after a quarter of a megabyte of stale ones.
    int queue = kSocketQueue;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    // Full: the oldest that has said nothing makes room, never the newcomer, so
    // connections that keep silent (and come back as they are dropped) cannot keep
    // out a console that speaks at once.
    // A connection is silent only if it still says nothing when it is read once more.
    for (;;) {
      Client* oldest = nullptr;
      size_t waiting = 0;
      for (auto& c : clients_) {
        if (c->fd < 0 || c->state == Client::State::kAttached) continue;
        ++waiting;
        if (!oldest || (oldest->state != Client::State::kNew && c->state == Client::State::kNew))
          oldest = c.get();
      }
      if (waiting < kMaxWaiting || !oldest) break;
      // One that came a moment ago may not have had the time to speak: beyond the
      // hard bound only is it dropped as young as that.
      bool young = oldest->state == Client::State::kNew &&
                   oldest->deadline - pc::TheMachine().Now() > kGreetingMicros - kSpeakMicros;
      if (young && waiting < kMaxPending) break;
      if (oldest->state == Client::State::kNew && !in_child_) {
        Receive(*oldest);
        if (oldest->fd >= 0 && oldest->state != Client::State::kNew) continue;
      }
      if (oldest->fd >= 0) CloseClient(*oldest);
      break;
    }
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->id = next_id_++;
    c->deadline = pc::TheMachine().Now() + kGreetingMicros;
    PeerCredentials peer = Credentials(fd, settings_.group.has_value());
    Client& client = *c;
    clients_.push_back(std::move(c));
    if (!PeerAllowed(peer, geteuid(), settings_.group))
      Refuse(client, peer);
    else if (in_child_)
      ReadDuringChild(client);  // what it sent with its connect is answered now
    else
      Receive(client);
  }
}

std::string ConsoleServer::Refusal(const PeerCredentials& peer) const {
  std::string who = "only user " + attach::UserName(geteuid());
  if (settings_.group) who += " and group " + settings_.group_name;
  return host::ProgramName() + ": node " + std::to_string(pc::TheMachine().status.node()) +
         " refuses user " + attach::UserName(peer.uid) + ": " + who + " may attach\n";
}

void ConsoleServer::Refuse(Client& c, const PeerCredentials& peer) {
  // Set before Send: Flush closes a kClosing client as soon as its last byte is out, which may be
  // within this very call.
  c.state = Client::State::kClosing;
  Send(c, attach::kRefused, Refusal(peer));
}

// Reads until the socket is empty or the client is closed. Handle can close it or set it to
// kClosing, so both are tested before each message.
void ConsoleServer::Receive(Client& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseClient(c);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (c.state == Client::State::kClosing) continue;  // a refused peer is not listened to
    c.reader.Feed(buf, static_cast<size_t>(n));
    attach::Message m;
    while (c.fd >= 0 && c.state != Client::State::kClosing && c.reader.Next(m)) Handle(c, m);
    if (c.fd < 0) return;
  }
}

void ConsoleServer::Handle(Client& c, const attach::Message& m) {
  pc::Machine& machine = pc::TheMachine();
  if (c.state == Client::State::kNew && m.type == attach::kQuery) {
    c.state = Client::State::kClosing;
    Send(c, attach::kStatus,
         attach::Status(machine.status.node(), Glyphs(machine.status.caller()),
                        Glyphs(machine.status.activity())));
    return;
  }
  if (c.state == Client::State::kNew && m.type == attach::kAttach &&
      attach::ParseSize(m.payload, c.rows, c.cols)) {
    size_t attached = std::count_if(clients_.begin(), clients_.end(), [](const auto& other) {
      return other->fd >= 0 && other->state == Client::State::kAttached;
    });
    if (attached >= kMaxConsoles) {
      c.state = Client::State::kClosing;
      Send(c, attach::kRefused,
           host::ProgramName() + ": node " + std::to_string(machine.status.node()) +
               " has as many consoles attached as it takes (" + std::to_string(kMaxConsoles) +
               ")\n");
      return;
    }
    c.state = Client::State::kAttached;
    Paint(c, true);
    if (tone_hz_ != 0) Send(c, attach::kTone, attach::Hertz(tone_hz_));
    return;
  }
  if (c.state == Client::State::kAttached && m.type == attach::kResize &&
      attach::ParseSize(m.payload, c.rows, c.cols)) {
    c.painter.Forget();
    Paint(c, true);
    return;
  }
  std::vector<KeyStroke> keys;
  if (c.state == Client::State::kAttached && m.type == attach::kKeys &&
      attach::ParseKeys(m.payload, keys)) {
    for (KeyStroke& k : keys) {
      k.origin = c.id;
      if (keys_) keys_(k);
    }
    return;
  }
  CloseClient(c);  // not a console of ours
}

// Adds to `pending` rather than writing directly, so frames keep their order behind a half-sent
// one. The client may be closed on return.
void ConsoleServer::Send(Client& c, attach::Type type, std::string_view payload) {
  if (c.fd < 0) return;
  attach::Append(c.pending, type, payload);
  Flush(c);
}

// Sends what the socket takes and leaves the rest for the next POLLOUT. Once all is out, a closing
// client is closed and an attached one gets the screen and tone it missed.
void ConsoleServer::Flush(Client& c) {
  while (c.fd >= 0 && !c.pending.empty()) {
    ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) CloseClient(c);
      return;
    }
    c.pending.erase(0, static_cast<size_t>(n));
  }
  if (c.fd < 0) return;
  if (c.state == Client::State::kClosing) {
    CloseClient(c);
    return;
  }
  // Caught up: what changed meanwhile, as it is now.
  if (c.behind) {
    // Cleared before Paint, which comes back to Flush through Send; still set, it would paint
    // again from there.
    c.behind = false;
    Paint(c, false);
  }
  // If the new screen filled the socket the tone waits for the next Flush.
  if (c.tone_behind && c.pending.empty()) {
    c.tone_behind = false;
    Send(c, attach::kTone, attach::Hertz(tone_hz_));
  }
}

void ConsoleServer::Paint(Client& c, bool full) {
  if (c.fd < 0 || c.state != Client::State::kAttached || c.shell) return;
  // A console still behind gets no further screen queued, just a mark. After three screens that it
  // couldn't take, Flush paints once, from the video as it is then.
  if (!c.pending.empty()) {
    c.behind = true;
    return;
  }
  pc::Machine& m = pc::TheMachine();
  std::string screen = c.painter.Paint(m.video, m.console.win_top(), c.rows, c.cols, full);
  Send(c, attach::kScreen, screen);
}

void ConsoleServer::CloseClient(Client& c) {
  if (c.fd < 0) return;
  close(c.fd);
  c.fd = -1;
  c.pending.clear();
}

// Deletes closed clients, so it runs only where no reference to one is still in use.
void ConsoleServer::Reap() {
  std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->fd < 0; });
}

// The local display comes first. Painting can close a client whose socket fails, hence the Reap.
void ConsoleServer::Present(const pc::TextVideo& video) {
  display_->Present(video);
  if (shut_down_) return;
  for (auto& c : clients_) Paint(*c, false);
  Reap();
}

void ConsoleServer::StandardOutput(std::string_view bytes) {
  display_->StandardOutput(bytes);
  // Keeps the first 4096 bytes, not the latest: with 4000 held, a write of 200 adds 96.
  if (last_words_.size() < kMaxLastWords)
    last_words_ += bytes.substr(0, kMaxLastWords - last_words_.size());
}

void ConsoleServer::StandardError(std::string_view bytes) {
  display_->StandardError(bytes);
}

void ConsoleServer::AfterScreen(std::string_view bytes) {
  display_->AfterScreen(bytes);
  if (last_words_.size() < kMaxLastWords)
    last_words_ += bytes.substr(0, kMaxLastWords - last_words_.size());
}

void ConsoleServer::Tone(uint32_t hz, int64_t at_micros) {
  if (tone_) tone_->Tone(hz, at_micros);
  // Kept for consoles that attach later and for those that are behind; the latter hear the latest
  // tone, not each one they missed.
  tone_hz_ = hz;
  for (auto& c : clients_) {
    if (c->fd < 0 || c->state != Client::State::kAttached) continue;
    if (!c->pending.empty())
      c->tone_behind = true;
    else
      Send(*c, attach::kTone, attach::Hertz(hz));
  }
}

// Concerns the local tone output alone; clients' queues go through the other Flush.
void ConsoleServer::Flush(int64_t at_micros) {
  if (tone_) tone_->Flush(at_micros);
}

void ConsoleServer::Paged(std::string_view reason) {
  if (settings_.page_command.empty()) return;
  const pc::DoorStatus& s = pc::TheMachine().status;
  StartPageCommand(settings_.page_command, PageEnvironment(environ, s.node(), s.caller(), reason));
}

// Sends each attached console its goodbye, gives slow ones a short time, then closes everything. A
// second call does nothing.
void ConsoleServer::Shutdown() {
  if (shut_down_) return;
  // The last screen and the last words to each console; one that is stuck is not
  // waited for beyond a moment.
  pc::Machine& m = pc::TheMachine();
  PlainText text;
  std::string words = text.Convert(last_words_) + text.Finish();
  for (auto& c : clients_) {
    if (c->fd < 0 || c->state != Client::State::kAttached) continue;
    if (m.clock()) Paint(*c, false);
    // Cleared so that Flush doesn't paint another screen after kEnded, which should be the last
    // the client acts on.
    c->behind = false;
    attach::Append(c->pending, attach::kEnded, words);
    Flush(*c);
  }
  // From here Present no longer paints and Prepare offers no descriptors.
  shut_down_ = true;
  // At most 20 waits of 10 ms, so a stuck console holds up the exit by about 200 ms. Refused
  // clients with text still queued get the same chance.
  for (int round = 0; round < 20; ++round) {
    std::vector<pollfd> fds;
    for (auto& c : clients_)
      if (c->fd >= 0 && !c->pending.empty()) fds.push_back({c->fd, POLLOUT, 0});
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (auto& c : clients_) Flush(*c);
  }
  for (auto& c : clients_) CloseClient(*c);
  clients_.clear();
  if (listen_fd_ >= 0) {
    // The name goes before the listener closes, so a newcomer finds no socket instead of a dead
    // one. Clearing the flag also keeps a later signal from unlinking it again.
    RemoveFromSignal();
    close(listen_fd_);
    listen_fd_ = -1;
  }
  // The local display is shut down last, after the remote consoles have been served from the same
  // video.
  display_->Shutdown();
}

}  // namespace host
