// A door's console socket against consoles that say anything: raw bytes cut
// anywhere, well-formed messages in any order, consoles that never read, close at
// any moment or stay silent while the clock runs. Checked: the door answers only in
// whole messages of its own kinds (a status that parses, tones of four bytes), keys
// reach the keyboard only as whole strokes a console sent, and the consoles it keeps
// stay within its limits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "platform/host/attach/attach_protocol.h"
#include "platform/host/attach/console_server.h"
#include "platform/host/fake_clock.h"

namespace {

namespace attach = host::attach;

struct Console {
  int fd = -1;
  attach::Reader reader;
  bool closed_by_door = false;
};

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Send(Console& c, const std::string& bytes) {
  if (c.fd >= 0 && !bytes.empty()) (void)!send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Everything the door has sent this console so far, each message checked.
void Take(Console& c) {
  if (c.fd < 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) c.closed_by_door = true;
    if (n <= 0) break;
    c.reader.Feed(buf, static_cast<size_t>(n));
  }
  attach::Message m;
  while (c.reader.Next(m)) {
    uint32_t hz = 0;
    int node = 0;
    std::string caller, doing;
    switch (m.type) {
      case attach::kScreen:
      case attach::kRefused:
      case attach::kEnded:
        break;
      case attach::kTone:
        FUZZ_CHECK(attach::ParseHertz(m.payload, hz), "a tone of %zu bytes", m.payload.size());
        break;
      case attach::kStatus:
        FUZZ_CHECK(attach::ParseStatus(m.payload, node, caller, doing) && node == 4,
                   "a status that does not parse");
        FUZZ_CHECK(caller.find_first_of("\t\r\n\x1b") == std::string::npos,
                   "a control code in the caller's name");
        break;
      default:
        FUZZ_CHECK(false, "a message of type %02X from the door", m.type & 0xFF);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  host::FakeClock clock;
  host::AttachSettings settings;
  settings.enabled = true;
  settings.folder = fuzz::Folder() + "/consoles";
  std::vector<host::KeyStroke> keys;
  auto server = std::make_unique<host::ConsoleServer>(
      settings, std::make_unique<test::CaptureDisplay>(), nullptr,
      [&keys](const host::KeyStroke& k) { keys.push_back(k); });
  pc::Machine& m = pc::TheMachine();
  m.PowerOn(&clock, server.get(), server.get());
  std::string error;
  FUZZ_CHECK(host::PrepareFolder(settings, error) == host::FolderCheck::kReady, "%s",
             error.c_str());
  m.status.Announce(4, "JOHN \x1b]0;X\x07 DOE");
  server->Join(nullptr);
  FUZZ_CHECK(server->listening(), "no socket");

  std::vector<Console> consoles;
  size_t key_groups_sent = 0;  // whole four-byte strokes in the K messages sent
  for (int step = 0; step < 200 && !in.empty(); ++step) {
    uint8_t kind = in.Byte();
    Console* c = consoles.empty() ? nullptr : &consoles[in.Byte() % consoles.size()];
    switch (kind % 8) {
      case 0:
        if (consoles.size() < 48) consoles.push_back({Connect(server->socket_path())});
        break;
      case 1:  // raw bytes, framed or not
        if (c) Send(*c, in.Take(in.Byte()));
        break;
      case 2: {  // one well-formed message of a console's kinds, or not
        static const char kTypes[] = {attach::kQuery, attach::kAttach, attach::kResize,
                                      attach::kKeys, 'X'};
        char type = kTypes[in.Byte() % sizeof kTypes];
        std::string payload = in.Take(in.Byte());
        if (type == attach::kKeys) key_groups_sent += payload.size() / 4;
        std::string out;
        attach::Append(out, static_cast<attach::Type>(type), payload);
        if (c) Send(*c, out);
        break;
      }
      case 3:
        if (c) Take(*c);
        break;
      case 4:
        if (c && c->fd >= 0) {
          close(c->fd);
          c->fd = -1;
        }
        break;
      case 5:
        clock.Advance(in.Byte() * 100'000LL);
        break;
      case 6:
        m.console.Write(in.Take(in.Byte() % 64));
        server->Present(m.video);
        break;
      case 7:
        server->Tone(in.Byte() * 10u, m.Now());
        break;
    }
    server->Service();
    FUZZ_CHECK(
        server->consoles() <= host::ConsoleServer::kMaxConsoles + host::ConsoleServer::kMaxWaiting,
        "%zu consoles kept", server->consoles());
    FUZZ_CHECK(keys.size() <= key_groups_sent, "%zu keys from %zu strokes sent", keys.size(),
               key_groups_sent);
  }
  // Silent long enough, every console that did not attach is let go.
  clock.Advance(host::ConsoleServer::kGreetingMicros);
  server->Service();
  for (Console& c : consoles) Take(c);
  server->Shutdown();
  for (Console& c : consoles) {
    Take(c);
    if (c.fd >= 0) close(c.fd);
  }
  server.reset();
  m.status.Reset();
  return 0;
}
