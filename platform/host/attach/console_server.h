// The sysop's consoles away from the PC: a door listens on a Unix socket of its
// own (one per node, in a folder private to the door's user), and each console
// attached there (`qrbpager --attach`) is sent the screen as the `tty` console
// draws it, only the cells that changed, and the speaker's tones; its keys come
// back decoded and are typed on the PC's keyboard. No thread: the sockets take
// part in the host wait. A console that does not keep up is sent nothing more
// until it has taken what it was sent, then the screen as it is by then, so it
// never holds the door or the caller back.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/attach/attach_protocol.h"
#include "platform/host/real_clock.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/host/terminal/screen_painter.h"
#include "platform/pc/machine.h"

namespace host {

struct AttachSettings {
  bool enabled = false;
  std::string folder;          // empty: the user has none (no runtime folder, no home)
  bool folder_named = false;   // by TAMRIX_ATTACH_DIR
  std::optional<gid_t> group;  // members may attach too
  std::string group_name;
  std::string page_command;  // empty: none
};

struct BadAttachSetting {
  std::string name, value, allowed;
};

// TAMRIX_ATTACH (on, off; on by default without a terminal console),
// TAMRIX_ATTACH_DIR, TAMRIX_ATTACH_GROUP and TAMRIX_PAGE_COMMAND.
bool ReadAttachSettings(bool terminal_console, AttachSettings& settings, BadAttachSetting& bad);

// Makes the folder if it is missing and checks that it is the door user's own:
// a directory, not a link, nobody else may write to it; then makes it 0700 (0750
// with the group's, group-owned by it). A folder that cannot be trusted, or the
// default one that cannot be made, leaves the door without consoles; a named one
// whose parent is missing or a group the user is not in is a bad setting.
enum class FolderCheck { kReady, kUntrusted, kBadSetting };
FolderCheck PrepareFolder(const AttachSettings& settings, std::string& error);

struct PeerCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary, where the kernel tells them
};
// Only the door's own user, or a member of the setting's group.
bool PeerAllowed(const PeerCredentials& peer, uid_t own_uid, std::optional<gid_t> group);

class ConsoleServer : public pc::Display,
                      public pc::ToneOutput,
                      public pc::DoorStatus::Listener,
                      public PollSource {
 public:
  static constexpr size_t kMaxConsoles = 16;
  // A connection that has not asked for anything this long after it came is
  // dropped, so silent ones cannot hold every place; this many may wait at once.
  static constexpr int64_t kGreetingMicros = 5'000'000;
  static constexpr size_t kMaxWaiting = 32;
  static constexpr size_t kAcceptsPerPass = 4;
  // Connections younger than this are not yet taken for silent ones, up to a bound.
  static constexpr int64_t kSpeakMicros = 1'000'000;
  static constexpr size_t kMaxPending = 256;

  using KeySink = std::function<void(const KeyStroke&)>;
  ConsoleServer(AttachSettings settings, std::unique_ptr<pc::Display> display,
                std::unique_ptr<pc::ToneOutput> tone, KeySink keys);
  ~ConsoleServer() override;

  // Joins the powered-on machine: the socket is made when the door tells its node.
  void Join(RealClock* clock);
  bool listening() const { return listen_fd_ >= 0; }
  const std::string& socket_path() const { return path_; }
  size_t consoles() const { return clients_.size(); }

  // The host wait, without a clock: what is ready now is handled (tests).
  void Service();

  void Present(const pc::TextVideo& video) override;
  void StandardOutput(std::string_view bytes) override;
  void AfterScreen(std::string_view bytes) override;
  void StandardError(std::string_view bytes) override;
  void Shutdown() override;

  void Tone(uint32_t hz, int64_t at_micros) override;
  void Flush(int64_t at_micros) override;

  void StatusChanged() override;
  void Paged(std::string_view reason) override;

  void Prepare(std::vector<pollfd>& fds, int64_t& timeout_micros) override;
  void Ready(const pollfd* fds, size_t count) override;

  // Async-signal-safe: the socket's name is removed.
  static void RemoveFromSignal();

  // While a child program runs (console_shell.cpp). The console whose keys carry
  // `origin` (KeyStroke::origin), if it is attached: its terminal's size.
  bool ConsoleOf(int origin, int& rows, int& cols) const;
  // The child starts: with a pty, that console's terminal is the shell's; every
  // other console is shown `notice`.
  void BeginChild(int origin, int pty_master, const std::string& notice);
  // Serves the consoles (and the pty) until `wake_fd` is readable, a signal comes
  // or `timeout_ms` passes; `gone` once the shell's console has gone.
  void ServeChild(int wake_fd, int timeout_ms, bool& gone);
  // The child has ended: what the shell still wrote goes out, keys typed meanwhile
  // are dropped, and every console is given the door's screen whole.
  void EndChild();
  // The shell's pty is being closed (its console has gone): no more relaying.
  void HangUpShell() { pty_ = -1; }

 private:
  struct Client {
    int fd = -1;
    enum class State { kNew, kAttached, kClosing } state = State::kNew;
    int64_t deadline = 0;  // not attached by then: dropped
    attach::Reader reader;
    std::string pending;  // sent in part; nothing new goes until it is gone
    ScreenPainter painter;
    int rows = 25, cols = 80;
    bool behind = false;       // the screen changed while it was full
    bool tone_behind = false;  // so did the speaker
    int id = 0;                // the origin of its keys
    bool shell = false;        // its terminal is a child's (console_shell.cpp)
  };

  void Listen();
  void Accept();
  void Refuse(Client& c, const PeerCredentials& peer);
  void Receive(Client& c);
  void Handle(Client& c, const attach::Message& m);
  void Send(Client& c, attach::Type type, std::string_view payload);
  void Flush(Client& c);
  void Paint(Client& c, bool full);
  void CloseClient(Client& c);
  void Reap();
  void DropSilent(int64_t& timeout_micros);
  std::string Refusal(const PeerCredentials& peer) const;

  AttachSettings settings_;
  std::unique_ptr<pc::Display> display_;
  std::unique_ptr<pc::ToneOutput> tone_;
  KeySink keys_;
  RealClock* clock_ = nullptr;
  int listen_fd_ = -1;
  bool tried_ = false;
  bool told_held_ = false;  // that another door holds the node's socket
  int64_t retry_at_ = -1;   // when to try for it again (monotonic microseconds)
  bool shut_down_ = false;
  std::string path_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Client*> polled_;  // clients in the order Prepare gave their descriptors
  uint32_t tone_hz_ = 0;
  std::string last_words_;
  PlainText plain_;
  int next_id_ = 1;
  // A child's run (console_shell.cpp).
  void ChildMessage(Client& c, const attach::Message& m);
  void ReadDuringChild(Client& c);
  void DrainPty();
  bool in_child_ = false;
  int pty_ = -1;
  bool pty_done_ = false;
  std::string notice_;
};

}  // namespace host
