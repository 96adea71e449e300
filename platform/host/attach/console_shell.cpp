// The attached consoles while a child program runs: the door's own loop does not,
// so this one serves them. The console the sysop pressed Alt-J on has its
// terminal handed to the shell, whose pseudo-terminal is relayed over its socket
// (its window size passed on); the others are told where the sysop is. Keys
// typed meanwhile reach nothing; afterwards every console gets the door's screen.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/attach/console_server.h"

namespace host {
namespace {

constexpr size_t kPtyChunk = 4096;

void SetWindow(int pty, int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(pty, TIOCSWINSZ, &ws);
}

}  // namespace

bool ConsoleServer::ConsoleOf(int origin, int& rows, int& cols) const {
  for (const auto& c : clients_) {
    if (c->fd >= 0 && c->id == origin && c->state == Client::State::kAttached) {
      rows = c->rows;
      cols = c->cols;
      return true;
    }
  }
  return false;
}

void ConsoleServer::BeginChild(int origin, int pty_master, const std::string& notice) {
  in_child_ = true;
  pty_ = pty_master;
  pty_done_ = false;
  notice_ = notice;
  for (auto& c : clients_) {
    if (c->fd < 0 || c->state != Client::State::kAttached) continue;
    if (pty_ >= 0 && c->id == origin) {
      c->shell = true;
      c->behind = false;
      SetWindow(pty_, c->rows, c->cols);
      Send(*c, attach::kShellBegin, "");
    } else {
      Send(*c, attach::kNotice, notice_);
    }
  }
}

void ConsoleServer::ChildMessage(Client& c, const attach::Message& m) {
  pc::Machine& machine = pc::TheMachine();
  if (c.state == Client::State::kNew && m.type == attach::kQuery) {
    c.state = Client::State::kClosing;
    Send(c, attach::kStatus, attach::Status(machine.status.node(), "", "sysop in a shell"));
    return;
  }
  if (c.state == Client::State::kNew && m.type == attach::kAttach &&
      attach::ParseSize(m.payload, c.rows, c.cols)) {
    c.state = Client::State::kAttached;
    Paint(c, true);
    Send(c, attach::kNotice, notice_);
    return;
  }
  if (c.state != Client::State::kAttached) {
    CloseClient(c);
    return;
  }
  if (m.type == attach::kResize && attach::ParseSize(m.payload, c.rows, c.cols)) {
    if (c.shell && pty_ >= 0) SetWindow(pty_, c.rows, c.cols);
    return;
  }
  if (m.type == attach::kShellInput) {
    if (!c.shell || pty_ < 0) return;  // typed after the shell ended: dropped
    std::string_view rest = m.payload;
    while (!rest.empty()) {
      ssize_t n = write(pty_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a shell that reads nothing loses what it does not read
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return;
  }
  // Keys for the door: the sysop is in the shell, and they are dropped.
  if (m.type == attach::kKeys) return;
  CloseClient(c);
}

void ConsoleServer::ReadDuringChild(Client& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      CloseClient(c);
      return;
    }
    if (n < 0) return;
    if (c.state == Client::State::kClosing) continue;
    c.reader.Feed(buf, static_cast<size_t>(n));
    attach::Message m;
    while (c.fd >= 0 && c.state != Client::State::kClosing && c.reader.Next(m)) ChildMessage(c, m);
    if (c.fd < 0) return;
  }
}

void ConsoleServer::DrainPty() {
  Client* shell = nullptr;
  for (auto& c : clients_)
    if (c->fd >= 0 && c->shell) shell = c.get();
  char buf[kPtyChunk];
  for (;;) {
    // The shell's console takes what it is sent before more is read: a console
    // that does not keep up holds the shell, not the door's memory.
    if (shell && (shell->fd < 0 || !shell->pending.empty())) return;
    ssize_t n = read(pty_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      pty_done_ = true;  // every slave closed: nothing more will come
      return;
    }
    if (n < 0) return;
    if (shell) Send(*shell, attach::kShellOutput, std::string_view(buf, static_cast<size_t>(n)));
  }
}

void ConsoleServer::ServeChild(int wake_fd, int timeout_ms, bool& gone) {
  std::vector<pollfd> fds;
  std::vector<Client*> polled;
  bool shell_waits = false;
  for (auto& c : clients_) {
    if (c->fd < 0) continue;
    fds.push_back({c->fd, static_cast<short>(POLLIN | (c->pending.empty() ? 0 : POLLOUT)), 0});
    polled.push_back(c.get());
    if (c->shell && !c->pending.empty()) shell_waits = true;
  }
  size_t listen_at = fds.size();
  if (listen_fd_ >= 0 && !shut_down_) fds.push_back({listen_fd_, POLLIN, 0});
  size_t pty_at = fds.size();
  if (pty_ >= 0 && !pty_done_ && !shell_waits) fds.push_back({pty_, POLLIN, 0});
  if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeout_ms) > 0) {
    for (size_t i = 0; i < polled.size(); ++i) {
      Client& c = *polled[i];
      if (c.fd < 0) continue;
      if (fds[i].revents & POLLOUT) Flush(c);
      if (c.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) ReadDuringChild(c);
    }
    if (listen_at < fds.size() && fds[listen_at].fd == listen_fd_ &&
        (fds[listen_at].revents & POLLIN))
      Accept();
    if (pty_at < fds.size() && fds[pty_at].fd == pty_ && fds[pty_at].revents) DrainPty();
  }
  bool shell_here = false;
  for (auto& c : clients_) shell_here = shell_here || (c->fd >= 0 && c->shell);
  gone = pty_ >= 0 && !shell_here;
  Reap();
}

void ConsoleServer::EndChild() {
  if (pty_ >= 0 && !pty_done_) DrainPty();
  for (auto& c : clients_) {
    if (c->fd < 0 || !c->shell) continue;
    Send(*c, attach::kShellEnd, "");
  }
  pty_ = -1;
  for (auto& c : clients_) c->shell = false;
  // What the consoles sent up to now was typed while the sysop was in the shell.
  for (auto& c : clients_)
    if (c->fd >= 0) ReadDuringChild(*c);
  in_child_ = false;
  for (auto& c : clients_) {
    c->painter.Forget();
    c->behind = false;
    Paint(*c, true);
  }
  Reap();
}

}  // namespace host
