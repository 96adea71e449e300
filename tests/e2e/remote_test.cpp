// A caller on a real line: the door started with a remote drop file and its COM1
// behind a socket, a pty or an inherited descriptor, the caller a real client or the
// test's own socket, the sysop at a terminal or on standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/poll.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

const char kNoCarrier[] = "No carrier..., Exiting with error level 99.";
// The reason field painted and the cursor back at its start: the door waits for keys.
using e2e::Hostfile;
using e2e::kReasonPrompt;
// A node-1 host folder with a remote caller on COM1; the door runs in it.
using Board = e2e::Board;

// The door with the sysop on standard input (no terminal).
std::unique_ptr<e2e::Process> StartDoor(const Board& b, const std::string& line,
                                        std::vector<std::string> args = {},
                                        const std::vector<std::pair<int, int>>& fds = {},
                                        const std::vector<std::string>& more_env = {}) {
  args.insert(args.begin(), {"qrbpager", "-N1"});
  std::vector<std::string> env = {"PCEXPRESS=" + b.dir, "TAMRIX_COM1=" + line,
                                  "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  return std::make_unique<e2e::Process>(args, env, b.dir, fds);
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// On an unpaced line and on one paced as a modem, where bytes wait in the UART.
class TelnetCaller : public testing::TestWithParam<const char*> {};

TEST_P(TelnetCaller, PagesTheSysop) {
  Board b;
  fs::copy_file(std::string(QRB_SOURCE_DIR) + "/demo/DEMO.ANS", b.dir + "/DEMO.ANS");
  // Had the chat's closing Esc reached the caller, this file's first letter would
  // make ESC c, a reset of the caller's terminal.
  b.File("CHATEND", "chat ended.\r\n");
  e2e::Tmux sysop(std::string("TAMRIX_COM1=listen:127.0.0.1:0,telnet,utf8") + GetParam() +
                      " PCEXPRESS=. TAMRIX_SPEAKER=none " + e2e::BinaryPath("qrbpager") +
                      " -N1 2>listen.txt",
                  b.dir);
  int port = e2e::ListeningPortIn(b.dir + "/listen.txt");
  ASSERT_NE(port, 0) << e2e::FileBytes(b.dir + "/listen.txt");
  e2e::Tmux caller("telnet 127.0.0.1 " + std::to_string(port), b.dir);

  // The caller's terminal draws the pager screen in colour, code page 437 art as such.
  EXPECT_TRUE(caller.WaitFor("Pageometer:" + Repeat("\u2588", 36))) << caller.Screen();
  EXPECT_TRUE(caller.WaitFor("`" + std::string(63, '-') + "\u2229")) << caller.Screen();
  // The sysop sees the same screen under the status bar with the door's title.
  ASSERT_TRUE(sysop.WaitFor("Pageometer:")) << sysop.Screen();
  EXPECT_NE(sysop.Screen().find("QRB pAGER v2.o fOR pC-eXPRESS by pekko of GLOBRUNE!"),
            std::string::npos);

  // Sysop and caller chat meanwhile, each in a colour of their own.
  sysop.Keys("M-c");
  sysop.Literal("Yo");
  ASSERT_TRUE(caller.WaitFor("Yo")) << caller.Screen();
  caller.Literal("Hi");
  ASSERT_TRUE(sysop.WaitFor("YoHi")) << sysop.Screen();
  // The sysop's bright yellow, the caller's bright cyan.
  EXPECT_TRUE(caller.WaitFor("\x1b[1m\x1b[33m\x1b[46mYo\x1b[36mHi", 10, true))
      << caller.ScreenWithAttributes();
  caller.Keys("Escape");
  ASSERT_TRUE(caller.WaitFor("YoHichat ended.")) << caller.Screen();
  EXPECT_NE(caller.Screen().find("Pageometer:"), std::string::npos) << caller.Screen();

  caller.Literal("Sysop, please!");
  ASSERT_TRUE(caller.WaitFor("Sysop, please!")) << caller.Screen();
  ASSERT_TRUE(sysop.WaitFor("Sysop, please!")) << sysop.Screen();
  caller.Keys("Enter");
  EXPECT_TRUE(caller.WaitFor("\x1b[31m" + Repeat("\u2588", 36), 20, true))  // bright red
      << caller.ScreenWithAttributes();
  EXPECT_TRUE(caller.WaitFor("Coding: pekko^qrb", 20)) << caller.Screen();
  EXPECT_TRUE(caller.WaitFor("Connection closed by foreign host.", 10)) << caller.Screen();
  EXPECT_EQ(sysop.WaitExit(10), 0);
  EXPECT_TRUE(b.WrittenBack());
}

INSTANTIATE_TEST_SUITE_P(RemoteE2e, TelnetCaller, testing::Values("", ",cps=2000"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param ? "paced" : "unpaced");
                         });

// The caller goes away at each place the door can be: the sysop's console shows why,
// level 99, and the caller's record is written back.
TEST(RemoteE2e, CallerHangsUpAnywhere) {
  struct Stage {
    const char* name;
    void (*reach)(e2e::Process& door, e2e::TcpCaller& caller);
  } const stages[] = {
      {"intro", [](e2e::Process&, e2e::TcpCaller& c) { ASSERT_TRUE(c.WaitFor("INTRO BEGINS")); }},
      {"reason prompt",
       [](e2e::Process&, e2e::TcpCaller& c) { ASSERT_TRUE(c.WaitFor(kReasonPrompt)); }},
      {"typing the reason",
       [](e2e::Process&, e2e::TcpCaller& c) {
         ASSERT_TRUE(c.WaitFor(kReasonPrompt));
         c.Send("ab");
         ASSERT_TRUE(c.WaitFor(kReasonPrompt + "ab"));
       }},
      {"pageometer",
       [](e2e::Process&, e2e::TcpCaller& c) {
         ASSERT_TRUE(c.WaitFor(kReasonPrompt));
         c.Send("x\r");
         ASSERT_TRUE(c.WaitFor("\x1b[12;27H"));
         ASSERT_TRUE(c.WaitFor("1;31m\xdb"));
       }},
      {"chat",
       [](e2e::Process& d, e2e::TcpCaller& c) {
         ASSERT_TRUE(c.WaitFor(kReasonPrompt));
         d.Input(
             "\x1b"
             "c");
         ASSERT_TRUE(c.WaitFor("CHAT BEGINS"));
       }},
      {"more prompt",
       [](e2e::Process& d, e2e::TcpCaller& c) {
         ASSERT_TRUE(c.WaitFor(kReasonPrompt));
         d.Input(
             "\x1b"
             "tLONG.TXT\r");
         ASSERT_TRUE(c.WaitFor("More [Y/n] >"));
       }},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.name);
    Board b;
    b.File("DEMO", "INTRO BEGINS\r\n" + Repeat(std::string(78, '.') + "\r\n", 50000));
    b.File("CHATSTART", "CHAT BEGINS\r\n");
    std::string lines;
    for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
    b.File("LONG.TXT", lines);
    if (std::string(s.name) != "intro") fs::remove(b.dir + "/DEMO");
    auto door = StartDoor(b, "listen:127.0.0.1:0");
    int port = e2e::ListeningPort(*door);
    ASSERT_NE(port, 0) << door->Err();
    e2e::TcpCaller caller;
    ASSERT_TRUE(caller.Connect(port));
    s.reach(*door, caller);
    caller.Close();
    EXPECT_EQ(door->Wait(10), 99) << door->Out();
    EXPECT_NE(door->Out().find(kNoCarrier), std::string::npos) << door->Out();
    EXPECT_TRUE(b.WrittenBack());
    {
      std::string left = b.Get("TimeLeft");  // 30, or 29 across a minute
      EXPECT_TRUE(left == "30" || left == "29") << left;
    }
  }
}

// Reads a socket end until `text` arrived; false when it closed or nothing came.
bool ReadUntil(int fd, std::string& got, const std::string& text, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (got.find(text) != std::string::npos) return true;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// True when the far end is closed (everything before the end is read away).
bool ClosedWithin(int fd, double seconds) {
  std::string ignored;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A BBS hands the caller's socket to the door as descriptor 3 and keeps its own copy.
// Hanging up drops DTR: the call ends although the host still holds the socket. Alt-Q
// throws the caller back to the host, which carries on with the call.
TEST(RemoteE2e, HangUpsEndTheCallThrowOutHandsItBack) {
  struct {
    const char* name;
    std::vector<std::string> drop_fields;
    const char* keys;  // after Shift+Right (five minutes more, to be written back)
    int level;
    bool hung_up;
    const char* last_words;
    int time_left;  // or one less, when the clock's minute turned during the call
    int security;
  } const cases[] = {
      {"Alt-H", {}, "\x1bh", 0, true, "", 35, 50},
      {"Alt-L", {}, "\x1bl", 0, true, "LOCKED OUT", 35, 0},
      {"Alt-Q", {}, "\x1bq", 1, false, "Poff!", 35, 50},
      {"time limit",
       {"TimeLeft=0"},
       nullptr,
       0,
       true,
       "Your time limit has expired, please call back tomorrow.",
       0,
       50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fields = c.drop_fields;
    fields.push_back("SecurityLevel=50");
    Board b(fields);
    b.File("LOCKOUT", "LOCKED OUT\r\n");
    int pair[2];  // the caller's end, the host's end
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto door = StartDoor(b, "fd:3", {}, {{3, pair[1]}});
    std::string got;
    if (c.keys) {
      ASSERT_TRUE(ReadUntil(pair[0], got, kReasonPrompt)) << door->Err();
      door->Input("\x1b[1;2C");
      door->Input(c.keys);
    }
    EXPECT_EQ(door->Wait(10), c.level) << door->Out();
    if (*c.last_words) {
      EXPECT_TRUE(ReadUntil(pair[0], got, c.last_words));
    }
    EXPECT_EQ(ClosedWithin(pair[0], c.hung_up ? 5 : 0.5), c.hung_up);
    if (!c.hung_up) {
      ASSERT_EQ(write(pair[1], "back", 4), 4);
      std::string after;
      EXPECT_TRUE(ReadUntil(pair[0], after, "back"));
    }
    int left = std::atoi(b.Get("TimeLeft").c_str());
    EXPECT_TRUE(left == c.time_left || left == c.time_left - 1) << left;
    EXPECT_EQ(std::atoi(b.Get("SecurityLevel").c_str()), c.security);
    close(pair[0]);
    close(pair[1]);
  }
}

// A caller's flood typed during chat comes back echoed whole and in order: the door
// holds the caller back instead of losing keys.
TEST(RemoteE2e, FloodInChatEchoedWholeAndInOrder) {
  Board b;
  b.File("CHATSTART", "CHAT BEGINS\r\n");
  auto door = StartDoor(b, "listen:127.0.0.1:0");
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kReasonPrompt));
  door->Input(
      "\x1b"
      "c");
  ASSERT_TRUE(caller.WaitFor("CHAT BEGINS"));

  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string flood, echo;
  for (size_t i = 0; i < 100 * 1024; ++i) {
    flood += alphabet[(i * 7 + i / 62) % alphabet.size()];
    echo += std::string("\x1b[1;36m") + flood.back();
  }
  std::thread typist([&] { caller.Send(flood); });
  ASSERT_TRUE(caller.WaitFor(echo.substr(0, 64)));
  size_t start = caller.Received().find(echo.substr(0, 64));
  for (int i = 0; i < 6000 && caller.Received().size() < start + echo.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  typist.join();
  const std::string got = caller.Received().substr(start, echo.size());
  size_t differ = std::mismatch(got.begin(), got.end(), echo.begin()).first - got.begin();
  EXPECT_EQ(got.size(), echo.size());
  EXPECT_EQ(differ, got.size()) << "the echo goes wrong at byte " << differ;

  caller.Send("\x1b");  // the caller ends the chat: its colour, and no Esc
  ASSERT_TRUE(caller.WaitFor(echo + "\x1b[1;36m"));
  door->Input("\x1bh");
  EXPECT_EQ(door->Wait(10), 0) << door->Out();
  EXPECT_TRUE(caller.WaitClosed());
}

// The process has used no CPU for half a second: it sleeps in its wait.
bool Idles(pid_t pid) {
  auto cpu = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i)
      if (i >= 14) ticks += std::atol(field.c_str());
    return ticks;
  };
  long last = -1;
  for (int same = 0, i = 0; i < 300; ++i) {
    long now = cpu();
    same = now == last ? same + 1 : 0;
    if (same >= 5) return true;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Output the door waits to send: a caller who stops reading (the socket's window
// full, the connection open) and a paced line the caller reads slowly. The sysop's
// keys (Shift+Right: five minutes more), Alt-H and SIGTERM are taken meanwhile, and
// the files are written back.
TEST(RemoteE2e, SysopAndSignalsAreHeardWhileTheDoorWaitsForTheLine) {
  struct {
    const char* name;
    const char* line;
    bool reads;
    const char* keys;
    int signal;  // 0: none
    int level;
  } const cases[] = {
      {"SIGTERM, caller not reading", "listen:127.0.0.1:0", false, "\x1b[1;2C", SIGTERM, 99},
      {"Alt-H, caller not reading", "listen:127.0.0.1:0", false, "\x1b[1;2C\x1bh", 0, 0},
      {"SIGTERM, paced line", "listen:127.0.0.1:0,cps=2000", true, "", SIGTERM, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    // 8 MB of intro: more than the kernel's buffers on both sides take.
    b.File("DEMO", Repeat(std::string(78, '#') + "\r\n", 100000));
    auto door = StartDoor(b, c.line);
    int port = e2e::ListeningPort(*door);
    ASSERT_NE(port, 0) << door->Err();
    e2e::TcpCaller caller;
    ASSERT_TRUE(caller.Connect(port));
    if (c.reads) {
      ASSERT_TRUE(caller.WaitFor(std::string(78, '#') + "\r\n" + std::string(78, '#')));
    } else {
      ASSERT_TRUE(Idles(door->pid())) << "the door never waits";
      int queued = 0;
      ioctl(caller.fd(), FIONREAD, &queued);
      ASSERT_GE(queued, 4096);  // and the caller has not read it
    }
    door->Input(c.keys);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the keys taken first
    if (c.signal) kill(door->pid(), c.signal);
    EXPECT_EQ(door->Wait(10), c.level) << door->Out();
    int left = std::atoi(b.Get("TimeLeft").c_str());
    int more = *c.keys ? 5 : 0;
    EXPECT_TRUE(left == 30 + more || left == 29 + more) << left;
    EXPECT_TRUE(caller.WaitClosed());
  }
}

// Debian's telnet as the caller, stopped (SIGSTOP) while the door sends it 8 MB:
// the door, waiting for the line, takes the sysop's Shift+Right and the host's
// SIGTERM, and writes the files back.
TEST(RemoteE2e, StoppedTelnetCallerLeavesTheDoorToTheSysopAndTheHost) {
  Board b;
  b.File("DEMO", Repeat(std::string(78, '#') + "\r\n", 100000));
  auto door = StartDoor(b, "listen:127.0.0.1:0,telnet");
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::Tmux caller(
      "sh -c 'echo $$ > telnet.pid; exec telnet 127.0.0.1 " + std::to_string(port) + "'", b.dir);
  ASSERT_TRUE(caller.WaitFor(std::string(78, '#'))) << caller.Screen();
  int telnet = std::atoi(e2e::FileBytes(b.dir + "/telnet.pid").c_str());
  ASSERT_GT(telnet, 0);
  ASSERT_EQ(kill(telnet, SIGSTOP), 0);
  ASSERT_TRUE(Idles(door->pid())) << "the door never waits";
  door->Input("\x1b[1;2C");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the key taken first
  kill(door->pid(), SIGTERM);
  EXPECT_EQ(door->Wait(10), 99) << door->Out();
  int left = std::atoi(b.Get("TimeLeft").c_str());
  EXPECT_TRUE(left == 35 || left == 34) << left;
  kill(telnet, SIGCONT);
}

// A caller who stops reading and stays connected is a lost caller once the line
// has taken nothing for the inactivity limit (the sysop's, here 5 s): level 99,
// files written back.
TEST(RemoteE2e, CallerWhoStopsReadingIsEndedAfterTheInactivityLimit) {
  Board b;
  b.File("DEMO", Repeat(std::string(78, '#') + "\r\n", 100000));
  auto door = StartDoor(b, "listen:127.0.0.1:0", {}, {}, {"TAMRIX_INACTIVITY=5"});
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  door->Input("\x1b[1;2C");
  EXPECT_EQ(door->Wait(60), 99) << door->Out();
  EXPECT_EQ(door->Out(), std::string(kNoCarrier) + "\n");
  EXPECT_TRUE(b.WrittenBack());
  int left = std::atoi(b.Get("TimeLeft").c_str());
  EXPECT_TRUE(left == 35 || left == 35 - 1) << left;  // seconds, not minutes, went by
  EXPECT_TRUE(caller.WaitClosed());
}

// A caller with a small window who reads slowly (2,000 bytes a second) is still
// reading when the inactivity limit has passed: the door goes on sending at the
// caller's pace (the kernel's long queue never says there is room meanwhile), and
// only the host's SIGTERM ends the call.
TEST(RemoteE2e, SlowReaderIsNotCutAsALostCaller) {
  Board b;
  b.File("DEMO", Repeat(std::string(78, '#') + "\r\n", 100000));
  // Reading all along for three times the inactivity limit.
  auto door = StartDoor(b, "listen:127.0.0.1:0", {}, {}, {"TAMRIX_INACTIVITY=8"});
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 2048;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(door->pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state.empty() || state == "Z";
  };
  size_t got = 0, hashes = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(25) && !ended()) {
    char buf[200];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    for (ssize_t i = 0; i < n; ++i) hashes += buf[i] == '#';
    if (n > 0) got += static_cast<size_t>(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(ended()) << "cut after " << got << " bytes: " << door->Out();
  EXPECT_GT(got, 25'000u);  // read all along
  EXPECT_GT(hashes, got / 2);
  kill(door->pid(), SIGTERM);
  EXPECT_EQ(door->Wait(10), 99) << door->Out();
  EXPECT_TRUE(b.WrittenBack());
  close(fd);
}

// Started with a remote drop file and nobody on the line: "No carrier..." and level
// 99, unless -C, which runs the door on the dead line until the sysop hangs up.
TEST(RemoteE2e, NoCallerOnTheLineAtStart) {
  struct {
    const char* name;
    bool pty;
  } const lines[] = {{"socket closed", false}, {"pty closed", true}};
  for (const auto& line : lines) {
    for (bool ignore_carrier : {false, true}) {
      SCOPED_TRACE(std::string(line.name) + (ignore_carrier ? " -C" : ""));
      Board b;
      int door_end = -1;
      if (line.pty) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        door_end = open(ptsname(master), O_RDWR | O_NOCTTY);
        close(master);
      } else {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        close(pair[0]);
        door_end = pair[1];
      }
      ASSERT_GE(door_end, 0);
      std::vector<std::string> args;
      if (ignore_carrier) args.push_back("-C");
      auto door = StartDoor(b, "fd:3", args, {{3, door_end}});
      close(door_end);
      if (ignore_carrier) door->Input("\x1bh");
      EXPECT_EQ(door->Wait(10), ignore_carrier ? 0 : 99) << door->Out();
      EXPECT_EQ(door->Out(), ignore_carrier ? "" : "\nNo carrier...\a\nError code: 99\n");
      EXPECT_TRUE(b.WrittenBack());
    }
  }
}

// The port the drop file names cannot be opened: the open's error number is the level,
// and a line on standard error names the port, the driver and what to set.
TEST(RemoteE2e, FailedOpen) {
  struct {
    std::vector<std::string> fields;
    std::string line;  // TAMRIX_COM1, if any
    int level;
    std::string said;  // "@" the drop file
  } const cases[] = {
      {{"CommPort=2"},
       "",
       202,
       "COM2 (CommPort=2) with the UART driver: no caller's line: set TAMRIX_COM2"},
      {{"CommPort=2"},
       "tcp:127.0.0.1:1",
       202,
       "COM2 (CommPort=2) with the UART driver: no caller's line: set TAMRIX_COM2 (COM1 has one: "
       "or set CommPort=1)"},
      {{"CommPort=9"},
       "",
       202,
       "CommPort is 9 in @, which names no port: set it to the caller's COM port, 1..8 (hostfile "
       "set @ CommPort=1)"},
      {{"CommPort=0"},
       "",
       202,
       "CommPort is 0 in @, which names no port: set it to the caller's COM port, 1..8 (hostfile "
       "set @ CommPort=1)"},
      {{"CommPort=1", "CommType=3"},
       "",
       134,
       "COM1 (CommPort=1) with the FOSSIL driver (CommType=3): no caller's line: set TAMRIX_COM1 "
       "and TAMRIX_FOSSIL=on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.back() + " " + c.line);
    Board b(c.fields);
    // COM1's line: a socket nobody answers on.
    std::vector<std::string> env = {"PCEXPRESS=" + b.dir, "TAMRIX_CONSOLE=none",
                                    "TAMRIX_SPEAKER=none"};
    int server = -1;
    if (!c.line.empty()) {
      server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(server, 8), 0);
      socklen_t len = sizeof addr;
      getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
      env.push_back("TAMRIX_COM1=tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    }
    e2e::Result r = e2e::Run({"qrbpager", "-N1"}, env, b.dir);
    if (server >= 0) close(server);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.out, "\nFailed to open port...\a\nError code: " + std::to_string(c.level) + "\n");
    std::string said = c.said;
    for (size_t at; (at = said.find('@')) != std::string::npos;) said.replace(at, 1, b.drop);
    EXPECT_EQ(r.err, "qrbpager: " + said + "\n");
    EXPECT_TRUE(b.WrittenBack());
  }
}

// A serial caller: picocom on one end of a socat pty pair, the door on the other.
TEST(RemoteE2e, PicocomCallerOverAPtyPair) {
  Board b;
  e2e::Process cable({"/usr/bin/socat", "pty,raw,echo=0,link=" + b.dir + "/door",
                      "pty,raw,echo=0,link=" + b.dir + "/caller"},
                     {}, b.dir);
  for (int i = 0; i < 500 && !(fs::exists(b.dir + "/door") && fs::exists(b.dir + "/caller")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  e2e::Tmux caller("picocom -q " + b.dir + "/caller", b.dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // picocom has the line
  auto door = StartDoor(b, "tty:" + b.dir + "/door,utf8");
  ASSERT_TRUE(caller.WaitFor("Pageometer:")) << caller.Screen() << door->Err();
  EXPECT_NE(caller.Screen().find("Pageometer:" + Repeat("\u2588", 36)), std::string::npos)
      << caller.Screen();
  // The caller's cursor keys move in the field: abc, Left, Left, X overwrites b.
  caller.Literal("abc");
  ASSERT_TRUE(caller.WaitFor("abc")) << caller.Screen();
  caller.Keys("Left Left");
  caller.Literal("X");
  EXPECT_TRUE(caller.WaitFor("aXc")) << caller.Screen();
  caller.Keys("Enter");
  EXPECT_TRUE(caller.WaitFor("Coding: pekko^qrb", 20)) << caller.Screen();
  EXPECT_EQ(door->Wait(10), 0) << door->Out();
  EXPECT_TRUE(b.WrittenBack());
}

// Standard input and output are the caller's line, as socat or inetd hand it over.
TEST(RemoteE2e, StdioLineFromSocat) {
  Board b;
  int port = e2e::FreePort();
  ASSERT_NE(port, 0);
  std::string door = "TAMRIX_COM1=stdio PCEXPRESS=" + b.dir + " TAMRIX_SPEAKER=none " +
                     e2e::BinaryPath("qrbpager") + " -N1";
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

}  // namespace

namespace {

// charset=auto: the caller's terminal says what it speaks. The pager's frame,
// "`---...---∩", is the code page 437 0xEF at its end.
const std::string kFrame = "`" + std::string(63, '-');

class CharsetProbe : public testing::TestWithParam<const char*> {};

TEST_P(CharsetProbe, Utf8TerminalInTmuxGetsUtf8AndNoTraceOfTheProbe) {
  Board b;
  auto door = StartDoor(b, std::string("listen:127.0.0.1:0,telnet,charset=auto") + GetParam());
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::Tmux caller("telnet 127.0.0.1 " + std::to_string(port), b.dir);
  ASSERT_TRUE(caller.WaitFor(kFrame + "\u2229")) << caller.Screen();
  std::string screen = caller.Screen();
  EXPECT_EQ(screen.find("\u00e9"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\u251c\u2310"), std::string::npos) << screen;
  // Typed in UTF-8, taken as code page 437's 82h, echoed in UTF-8.
  caller.Literal("caf\u00e9");
  ASSERT_TRUE(caller.WaitFor("caf\u00e9")) << caller.Screen();
}

// A terminal that speaks code page 437 (SyncTERM, NetRunner) answers as one: the
// two characters moved the cursor two columns. (What it types meanwhile the line
// keeps, and the pager drops as type-ahead when it shows its first file.)
TEST_P(CharsetProbe, CodePage437TerminalGetsCodePage437) {
  Board b;
  auto door = StartDoor(b, std::string("listen:127.0.0.1:0,telnet,charset=auto") + GetParam());
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  caller.telnet = true;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor("\x1b[6n"));
  caller.Send("\x1b[24;1R");
  ASSERT_TRUE(caller.WaitFor("\x1b[6n\xc3\xa9\x1b[6n"));
  caller.Send("\x1b[24;3R");
  ASSERT_TRUE(caller.WaitFor("\x1b[24;1H  \x1b[24;1H"));
  ASSERT_TRUE(caller.WaitFor(kFrame + "\xef")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor(kReasonPrompt)) << caller.Received();
  EXPECT_EQ(caller.Received().find("\xe2\x88\xa9"), std::string::npos);  // no UTF-8 ∩
  caller.Send("Hi\r");
  ASSERT_TRUE(caller.WaitFor(kReasonPrompt + "Hi"));
  EXPECT_TRUE(caller.WaitFor(Repeat("\xdb", 36), 20));
  EXPECT_EQ(door->Wait(20), 0);
}

// No answer within half a second: code page 437, the probe's two characters erased.
TEST_P(CharsetProbe, SilentTerminalGetsCodePage437) {
  Board b;
  auto door = StartDoor(b, std::string("listen:127.0.0.1:0,charset=auto") + GetParam());
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor("\x1b[6n\xc3\xa9\x1b[6n\b\b  \b\b"));
  ASSERT_TRUE(caller.WaitFor(kFrame + "\xef")) << caller.Received();
  caller.Close();
  EXPECT_EQ(door->Wait(10), 99);
}

INSTANTIATE_TEST_SUITE_P(RemoteE2e, CharsetProbe, testing::Values("", ",cps=2000"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param ? "paced" : "unpaced");
                         });

}  // namespace
