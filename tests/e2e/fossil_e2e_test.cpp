// A caller served through the resident FOSSIL driver (comm type 3, TAMRIX_FOSSIL=on):
// the same door as through the UART, over the same lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"

namespace {

namespace fs = std::filesystem;

using e2e::kReasonPrompt;

// A node-1 host folder with a remote caller on COM1 through the given comm type.
struct Board : e2e::Board {
  explicit Board(int comm_type) : e2e::Board({"CommType=" + std::to_string(comm_type)}) {
    File("CHATSTART", "CHAT BEGINS\r\n");
  }
  std::string TimeLeft() const { return Get("TimeLeft"); }
};

std::unique_ptr<e2e::Process> StartDoor(const Board& b, const std::string& line, bool fossil,
                                        const std::vector<std::pair<int, int>>& fds = {}) {
  return std::make_unique<e2e::Process>(
      std::vector<std::string>{"qrbpager", "-N1"},
      std::vector<std::string>{"PCEXPRESS=" + b.dir, "TAMRIX_COM1=" + line,
                               std::string("TAMRIX_FOSSIL=") + (fossil ? "on" : "off"),
                               "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none"},
      b.dir, fds);
}

// One whole call over a telnet line: what the caller receives, and how it ends.
struct Call {
  std::string received;
  int level = -1;
  bool written_back = false;
};

Call PageTheSysop(bool fossil) {
  Call call;
  Board b(fossil ? 3 : 1);
  auto door = StartDoor(b, "listen:127.0.0.1:0,telnet", fossil);
  int port = e2e::ListeningPort(*door);
  EXPECT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  caller.telnet = true;
  if (!caller.Connect(port)) return call;
  EXPECT_TRUE(caller.WaitFor(kReasonPrompt)) << door->Out();
  // The sysop chats meanwhile; the caller answers and ends the chat.
  door->Input(
      "\x1b"
      "c");
  EXPECT_TRUE(caller.WaitFor("CHAT BEGINS"));
  door->Input("Yo");
  EXPECT_TRUE(caller.WaitFor("\x1b[1;33mo")) << caller.Received();  // each key in its colour
  caller.Send("Hi\x1b");
  // The caller's Esc ends the chat: its colour, and no Esc for the next key to join.
  EXPECT_TRUE(caller.WaitFor("\x1b[1;36mi\x1b[1;36m"));
  caller.Send("Sysop, please!\r");
  EXPECT_TRUE(caller.WaitFor("Coding: pekko^qrb", 20)) << caller.Received();
  call.level = door->Wait(20);
  caller.WaitClosed(5);
  call.received = caller.Received();
  call.written_back = b.WrittenBack();
  return call;
}

// Where an ESC reaches the caller outside a whole CSI sequence; npos when none does.
size_t LoneEscape(const std::string& sent) {
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != '\x1b') continue;
    size_t j = i + 1;
    if (j < sent.size() && sent[j] == '[') {
      ++j;
      while (j < sent.size() && (std::isdigit(static_cast<unsigned char>(sent[j])) ||
                                 sent[j] == ';' || sent[j] == '?'))
        ++j;
      if (j < sent.size() && sent[j] >= 0x40 && sent[j] <= 0x7E) continue;
    }
    return i;
  }
  return std::string::npos;
}

TEST(FossilE2e, CallerPagesTheSysopWithTheSameScreensAsThroughTheUart) {
  Call uart = PageTheSysop(false);
  Call fossil = PageTheSysop(true);
  EXPECT_EQ(fossil.level, 0);
  EXPECT_EQ(uart.level, 0);
  EXPECT_TRUE(fossil.written_back);
  EXPECT_NE(fossil.received.find("Pageometer:"), std::string::npos) << fossil.received;
  // The Pageometer fills in the same time on either path, so every byte matches.
  EXPECT_EQ(fossil.received, uart.received);
  // The chat's closing Esc, among others, never reaches the caller on its own.
  EXPECT_EQ(LoneEscape(uart.received), std::string::npos) << uart.received;
}

// The call ends from either side: the caller hanging up (level 99, "No carrier..."),
// the sysop's Alt-H dropping DTR on a handed-over socket the host still holds.
TEST(FossilE2e, HangUps) {
  {
    Board b(3);
    auto door = StartDoor(b, "listen:127.0.0.1:0", true);
    int port = e2e::ListeningPort(*door);
    ASSERT_NE(port, 0) << door->Err();
    e2e::TcpCaller caller;
    ASSERT_TRUE(caller.Connect(port));
    ASSERT_TRUE(caller.WaitFor(kReasonPrompt)) << door->Out();
    caller.Send("ab");
    ASSERT_TRUE(caller.WaitFor(kReasonPrompt + "ab"));
    caller.Close();
    EXPECT_EQ(door->Wait(10), 99) << door->Out();
    EXPECT_NE(door->Out().find("No carrier..., Exiting with error level 99."), std::string::npos)
        << door->Out();
    EXPECT_TRUE(b.WrittenBack());
  }
  {
    Board b(3);
    int pair[2];  // the caller's end, the host's end
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto door = StartDoor(b, "fd:3", true, {{3, pair[1]}});
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool closed = false;
    while (std::chrono::steady_clock::now() < end && !closed) {
      char buf[4096];
      ssize_t n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (got.find(kReasonPrompt) != std::string::npos && door) {
        door->Input("\x1b[1;2C");  // Shift+Right: five minutes more, written back
        door->Input("\x1bh");
        EXPECT_EQ(door->Wait(10), 0) << door->Out();
        door.reset();
        got.clear();
      }
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed);  // hung up, though the host still holds the socket
    int left = std::atoi(b.TimeLeft().c_str());
    EXPECT_TRUE(left == 35 || left == 34) << left;
    close(pair[0]);
    close(pair[1]);
  }
}

// The caller already gone when the door starts: the start-up's carrier check sees it,
// as through the UART, before anything is drawn.
TEST(FossilE2e, NoCallerOnTheLineAtStart) {
  Board b(3);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  close(pair[0]);
  auto door = StartDoor(b, "fd:3", true, {{3, pair[1]}});
  close(pair[1]);
  EXPECT_EQ(door->Wait(10), 99);
  EXPECT_EQ(door->Out(), "\nNo carrier...\a\nError code: 99\n");
  EXPECT_TRUE(b.WrittenBack());
}

// Standard input and output are the caller's line, handed over by socat as by inetd.
TEST(FossilE2e, StdioLineFromSocat) {
  Board b(3);
  int port = e2e::FreePort();
  ASSERT_NE(port, 0);
  std::string door = "TAMRIX_FOSSIL=on TAMRIX_COM1=stdio PCEXPRESS=" + b.dir +
                     " TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager") + " -N1";
  e2e::Process host(
      {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
       "SYSTEM:" + door + ";echo EXIT=$? >&2,nofork"},
      {}, b.dir);
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kReasonPrompt)) << host.Err();
  caller.Send("Hello\r");
  EXPECT_TRUE(caller.WaitFor("Coding: pekko^qrb", 20));
  EXPECT_TRUE(host.WaitErr("EXIT=0")) << host.Err();
  EXPECT_TRUE(b.WrittenBack());
}

// Which driver serves the port follows the drop file; a port without its driver is a
// failed open, with the open's error number as the level.
TEST(FossilE2e, DriverAndSettingMustAgree) {
  struct {
    int comm_type;
    const char* fossil;
    int level;
  } const cases[] = {
      {3, "off", 134},  // no FOSSIL resident: 2950
      {1, "on", 202},   // the FOSSIL owns the line, no UART at COM1: 8906
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm_type);
    Board b(c.comm_type);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto door = StartDoor(b, "fd:3", std::string(c.fossil) == "on", {{3, pair[1]}});
    EXPECT_EQ(door->Wait(10), c.level);
    EXPECT_EQ(door->Out(),
              "\nFailed to open port...\a\nError code: " + std::to_string(c.level) + "\n");
    close(pair[0]);
    close(pair[1]);
  }
  e2e::Result r = e2e::Run({"qrbpager"}, {"TAMRIX_FOSSIL=yes", "TAMRIX_CONSOLE=none"});
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_FOSSIL must be on or off, not \"yes\"\n");
}

}  // namespace
