// What a caller receives does not depend on the line's speed. Every way the pager
// ends, through each UART class and through the resident FOSSIL, a line paced at 300
// and at 2000 characters a second gets the very bytes an unpaced line gets: only a
// paced line still holds bytes in the UART and the drivers' buffers when the door
// moves on. The sysop sits at a real terminal, the caller is a socket. A sysop key
// pressed while a long display file is still going out lands between two whole
// sequences of it, on the caller's terminal as on the sysop's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#ifdef QRB_HAVE_VTERM
#include <vterm.h>
#endif

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

const char kReminder[] = "Type \"EXIT\" to return to TAMRIX Version 2.67";
using e2e::kReasonPrompt;

struct Driver {
  const char* name;
  const char* line_options;
  bool fossil;
};
const Driver kDrivers[] = {
    {"Uart8250B", ",uart=8250b", false},
    {"Uart16450", ",uart=16450", false},
    {"Uart16550", ",uart=16550", false},
    {"Uart16550A", ",uart=16550a", false},
    {"Fossil", "", true},
};

enum class End { kNormal, kQuit, kHangUp, kTimeUp, kShellAndBack };
struct Ending {
  const char* name;
  End end;
  int level;
  const char* last_words;  // what the unpaced caller's bytes end with
};
const Ending kEndings[] = {
    {"Normal", End::kNormal, 0, "Coding: pekko^qrb                       \r\n\x1b[0;37m\r\n"},
    {"AltQ", End::kQuit, 1, "1 Poff!"},
    {"AltH", End::kHangUp, 0, nullptr},
    {"TimeUp", End::kTimeUp, 0, "Your time limit has expired, please call back tomorrow."},
    {"AltJAndBack", End::kShellAndBack, 0,
     "Coding: pekko^qrb                       \r\n\x1b[0;37m\r\n"},
};

void PrintTo(const Driver& d, std::ostream* os) {
  *os << d.name;
}
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

struct Call {
  std::string received;
  int level = -1;
};

// One call from the start to the end given, on a line paced at `cps` (0: unpaced).
Call RunCall(const Driver& driver, const Ending& ending, int cps) {
  Call call;
  std::string dir = e2e::TempDir();
  e2e::Result r = e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                            "AnsiFlag=1", ending.end == End::kTimeUp ? "TimeLeft=0" : "TimeLeft=30",
                            "CommPort=1", "ScreenLength=25", "UserName=JOHN CALLER",
                            driver.fossil ? "CommType=3" : "CommType=1"});
  EXPECT_EQ(r.level, 0) << r.err;
  r = e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config", "BoardName=Test Board"});
  EXPECT_EQ(r.level, 0) << r.err;
  int port = e2e::FreePort();
  std::string line = "listen:127.0.0.1:" + std::to_string(port) + driver.line_options;
  if (cps > 0) line += ",cps=" + std::to_string(cps);
  e2e::Tmux sysop(std::string("SHELL=/bin/sh TAMRIX_FOSSIL=") + (driver.fossil ? "on" : "off") +
                      " TAMRIX_COM1=" + line + " PCEXPRESS=. TAMRIX_SPEAKER=none " +
                      e2e::BinaryPath("qrbpager") + " -N1",
                  dir);
  e2e::TcpCaller caller;
  if (!caller.Connect(port)) {
    ADD_FAILURE() << "no door listening\n" << sysop.Screen();
    return call;
  }
  const double slow = 120;  // seconds: the pager's screens at 300 characters a second
  if (ending.end != End::kTimeUp) {
    EXPECT_TRUE(caller.WaitFor(kReasonPrompt, slow)) << sysop.Screen();
  }
  switch (ending.end) {
    case End::kNormal:
      caller.Send("x\r");
      break;
    case End::kQuit:
      sysop.Keys("M-q");
      break;
    case End::kHangUp:
      sysop.Keys("M-h");
      break;
    case End::kTimeUp:
      break;
    case End::kShellAndBack:
      sysop.Keys("M-j");
      EXPECT_TRUE(sysop.WaitFor(kReminder, 20)) << sysop.Screen();
      sysop.Literal("EXIT");
      sysop.Keys("Enter");
      EXPECT_TRUE(caller.WaitFor("Thnx for waiting.", slow)) << caller.Received();
      caller.Send("x\r");
      break;
  }
  EXPECT_TRUE(caller.WaitClosed(slow)) << sysop.Screen();
  call.received = caller.Received();
  call.level = sysop.WaitExit(30);
  return call;
}

// The first place two byte strings differ, with what each has there.
std::string Difference(const std::string& want, const std::string& got) {
  size_t at = static_cast<size_t>(
      std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
  auto around = [at](const std::string& s) {
    return testing::PrintToString(s.substr(at < 20 ? 0 : at - 20, 60));
  };
  return "lengths " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ", first difference at byte " + std::to_string(at) + ":\n  unpaced " + around(want) +
         "\n  paced   " + around(got);
}

class PacedLine : public testing::TestWithParam<std::tuple<Driver, Ending>> {};

TEST_P(PacedLine, CallerGetsWhatAnUnpacedLineGets) {
  const auto& [driver, ending] = GetParam();
  Call unpaced = RunCall(driver, ending, 0);
  ASSERT_EQ(unpaced.level, ending.level);
  ASSERT_NE(unpaced.received.find(kReasonPrompt), std::string::npos) << unpaced.received;
  if (ending.last_words) {
    const std::string last = ending.last_words;
    ASSERT_GE(unpaced.received.size(), last.size());
    ASSERT_EQ(unpaced.received.substr(unpaced.received.size() - last.size()), last);
  }
  for (int cps : {2000, 300}) {
    SCOPED_TRACE(std::to_string(cps) + " characters a second");
    Call paced = RunCall(driver, ending, cps);
    EXPECT_EQ(paced.level, ending.level);
    EXPECT_TRUE(paced.received == unpaced.received) << Difference(unpaced.received, paced.received);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, PacedLine,
                         testing::Combine(testing::ValuesIn(kDrivers), testing::ValuesIn(kEndings)),
                         [](const testing::TestParamInfo<PacedLine::ParamType>& case_info) {
                           return std::string(std::get<0>(case_info.param).name) + "_" +
                                  std::get<1>(case_info.param).name;
                         });

// ---- a sysop key while a display file is going out ----

// Where a stream stands between escape sequences, as a terminal parses it; `cut` once
// an ESC came while a sequence was still open.
struct Sequences {
  int state = 0;  // 0 text, 1 after ESC, 2 in ESC [, 3 in ESC and intermediates
  bool cut = false;
  void Feed(const std::string& s) {
    for (unsigned char c : s) Feed(c);
  }
  void Feed(unsigned char c) {
    if (c == 0x1b) {
      cut = cut || state != 0;
      state = 1;
      return;
    }
    if (state == 1)
      state = c == '[' ? 2 : (c >= 0x20 && c <= 0x2f) ? 3 : 0;
    else if (state == 2 && c >= 0x40 && c <= 0x7e)
      state = 0;
    else if (state == 3 && c >= 0x30 && c <= 0x7e)
      state = 0;
  }
  bool Whole() const { return state == 0 && !cut; }
};

// A display file coloured letter by letter, lines of 70: no clear in it, and no digit,
// ";" or "[" outside its sequences, so a cut sequence shows on the screen.
std::string ColouredFile(size_t bytes) {
  std::string f;
  for (int n = 0; f.size() < bytes; ++n) {
    f += std::string("\x1b[") + (n % 2 ? "1" : "0") + ";3" + std::to_string(1 + n % 7) + "m";
    f += static_cast<char>('A' + n % 26);
    if (n % 70 == 69) f += "\r\n";
  }
  return f;
}

// A cut sequence as a terminal shows it: its tail as text ("34mX", ";36S...").
bool ShowsARemnant(const std::string& screen) {
  for (size_t i = 0; i < screen.size(); ++i) {
    char c = screen[i];
    if (c == '[' || c == ';') return true;
    if (c >= '0' && c <= '9' && i + 1 < screen.size() && screen[i + 1] == 'm') return true;
  }
  return false;
}

#ifdef QRB_HAVE_VTERM
// The caller's terminal after the bytes: its rows as text.
std::string TerminalScreen(const std::string& bytes) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::string rows;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      uint32_t c = cell.chars[0];
      rows += c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?';
    }
    rows += '\n';
  }
  vterm_free(vt);
  return rows;
}
#endif

enum class Key { kClear, kChat, kQuit, kShell, kTime };
struct HotKey {
  const char* name;
  Key key;
  const char* shows;  // on the caller's screen afterwards, whole
};
const HotKey kAltS{"AltS", Key::kClear, ""};
const HotKey kAltC{"AltC", Key::kChat, "hi"};
const HotKey kAltQ{"AltQ", Key::kQuit, "The Sysop is throwing you out of the door!"};
const HotKey kAltJ{"AltJ", Key::kShell, "SysOp has left the building...Thnx for waiting."};
const HotKey kShiftUp{"ShiftUp", Key::kTime, nullptr};  // nothing to the caller

struct HotKeyCase {
  const Driver* driver;
  const HotKey* key;
  int cps;
  size_t file_bytes;
};

void PrintTo(const HotKeyCase& c, std::ostream* os) {
  *os << c.driver->name << "_" << c.key->name << "_" << c.cps << "cps_" << c.file_bytes / 1000
      << "KB";
}

std::string MakeBoard(const Driver& driver, const std::string& file) {
  std::string dir = e2e::TempDir();
  e2e::Result r = e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                            "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "ScreenLength=25",
                            "UserName=JOHN CALLER", driver.fossil ? "CommType=3" : "CommType=1"});
  EXPECT_EQ(r.level, 0) << r.err;
  r = e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config", "BoardName=Test Board",
                "SysopChatColor=\\e[1;33m"});
  EXPECT_EQ(r.level, 0) << r.err;
  std::ofstream(dir + "/DEMO.ANS", std::ios::binary) << file;
  return dir;
}

std::string DoorCommand(const Driver& driver, int port, int cps) {
  return std::string("SHELL=/bin/sh TAMRIX_FOSSIL=") + (driver.fossil ? "on" : "off") +
         " TAMRIX_COM1=listen:127.0.0.1:" + std::to_string(port) + ",telnet,utf8" +
         driver.line_options + ",cps=" + std::to_string(cps) + " PCEXPRESS=. TAMRIX_SPEAKER=none " +
         e2e::BinaryPath("qrbpager") + " -N1";
}

// Reads on until `text` has come after `from`, and `more` bytes after it.
size_t WaitAfter(e2e::TcpCaller& caller, size_t from, const std::string& text, size_t more,
                 double seconds) {
  const std::string never = "\x01never\x02";
  for (double waited = 0; waited < seconds; waited += 0.1) {
    size_t at = caller.Received().find(text, from);
    if (at != std::string::npos && caller.Received().size() >= at + text.size() + more) return at;
    if (caller.WaitFor(never, 0.1)) break;
  }
  return std::string::npos;
}

class HotKeyWhileSending : public testing::TestWithParam<HotKeyCase> {};

TEST_P(HotKeyWhileSending, LandsBetweenWholeSequences) {
  const HotKeyCase& c = GetParam();
  const std::string file = ColouredFile(c.file_bytes);
  const std::string dir = MakeBoard(*c.driver, file);
  const int port = e2e::FreePort();
  e2e::Tmux sysop(DoorCommand(*c.driver, port, c.cps), dir);
  e2e::TcpCaller caller;
  caller.telnet = true;
  ASSERT_TRUE(caller.Connect(port)) << sysop.Screen();
  // The output buffers are long full when the file's first bytes reach the caller.
  const double slow = 8000.0 / c.cps + 30;
  ASSERT_TRUE(caller.WaitFor(file.substr(0, 300), slow)) << sysop.Screen();
  const size_t start = caller.Received().find(file.substr(0, 64));
  const size_t pressed = caller.Received().size();
  switch (c.key->key) {
    case Key::kClear:
      sysop.Keys("M-s");
      EXPECT_NE(WaitAfter(caller, start, "\x1b[2J", 200, slow), std::string::npos);
      break;
    case Key::kChat:
      sysop.Keys("M-c");
      sysop.Literal("hi");
      sysop.Keys("Escape");
      EXPECT_NE(WaitAfter(caller, pressed, "\x1b[1;33mi", 200, slow), std::string::npos);
      break;
    case Key::kQuit:
      sysop.Keys("M-q");
      EXPECT_TRUE(caller.WaitClosed(slow));
      break;
    case Key::kShell:
      sysop.Keys("M-j");
      EXPECT_TRUE(sysop.WaitFor(kReminder, slow)) << sysop.Screen();
      sysop.Literal("EXIT");
      sysop.Keys("Enter");
      EXPECT_NE(WaitAfter(caller, start, "Thnx for waiting.", 200, slow), std::string::npos);
      break;
    case Key::kTime:
      sysop.Keys("S-Up");
      EXPECT_NE(WaitAfter(caller, pressed, "\r\n", 6000, slow), std::string::npos);
      break;
  }
  const std::string got = caller.Received();
  caller.Close();
  int level = sysop.WaitExit(30);
  EXPECT_EQ(level, c.key->key == Key::kQuit ? 1 : 99);

  Sequences all;
  all.Feed(got);
  EXPECT_FALSE(all.cut) << "an escape sequence cut by another";
  // The file up to the key's first byte, the key's bytes, then the file going on.
  const std::string sent = got.substr(start);
  const size_t at = static_cast<size_t>(
      std::mismatch(sent.begin(), sent.end(), file.begin(), file.end()).first - sent.begin());
  if (!c.key->shows) {
    EXPECT_EQ(at, sent.size()) << Difference(file.substr(0, sent.size()), sent);
    return;
  }
  ASSERT_LT(at, sent.size());
  // The key's bytes may begin as the file's next sequence does: they start at the last
  // boundary of the file before the first difference, and the file must go on there.
  size_t from = 0;
  Sequences file_so_far;
  for (size_t i = 0; i < at; ++i) {
    if (file_so_far.state == 0) from = i;
    file_so_far.Feed(file[i]);
  }
  if (file_so_far.state == 0) from = at;
  size_t resumed = std::string::npos;
  if (c.key->key != Key::kQuit) {
    resumed = sent.find(file.substr(from, 40), from);
    ASSERT_NE(resumed, std::string::npos)
        << "the file does not go on whole after the key: "
        << testing::PrintToString(sent.substr(from < 12 ? 0 : from - 12, 120));
  }
  const std::string inserted =
      sent.substr(from, resumed == std::string::npos ? resumed : resumed - from);
  Sequences own;
  own.Feed(inserted);
  EXPECT_TRUE(own.Whole()) << testing::PrintToString(inserted);
  if (c.key->key == Key::kClear) {
    EXPECT_EQ(inserted.find("\x1b[2J"), 0u) << testing::PrintToString(inserted);
  }
  if (resumed != std::string::npos) {
    const std::string rest = sent.substr(resumed);
    EXPECT_EQ(rest, file.substr(from, rest.size())) << "nothing of the file lost or moved";
  }
#ifdef QRB_HAVE_VTERM
  // The caller's screen once the key's work is done and some of the file has followed.
  size_t shown = resumed == std::string::npos ? sent.size() : std::min(sent.size(), resumed + 200);
  std::string screen = TerminalScreen(got.substr(0, start + shown));
  std::string plain;
  for (char ch : screen) plain += ch == '\n' ? "" : std::string(1, ch);
  EXPECT_NE(plain.find(c.key->shows), std::string::npos) << screen;
  if (c.key->key == Key::kClear || c.key->key == Key::kQuit) {
    EXPECT_FALSE(ShowsARemnant(screen)) << screen;
  }
#endif
}

const HotKeyCase kHotKeyCases[] = {
    // Every key that writes, on the UART and on the FOSSIL, at 2000 a second.
    {&kDrivers[3], &kAltS, 2000, 20'000},
    {&kDrivers[3], &kAltC, 2000, 20'000},
    {&kDrivers[3], &kAltQ, 2000, 20'000},
    {&kDrivers[3], &kAltJ, 2000, 20'000},
    {&kDrivers[3], &kShiftUp, 2000, 20'000},
    {&kDrivers[4], &kAltS, 2000, 20'000},
    {&kDrivers[4], &kAltC, 2000, 20'000},
    {&kDrivers[4], &kAltQ, 2000, 20'000},
    {&kDrivers[4], &kAltJ, 2000, 20'000},
    {&kDrivers[4], &kShiftUp, 2000, 20'000},
    // A file of a megabyte, and a modem's 240 a second (a UART without FIFOs).
    {&kDrivers[3], &kAltQ, 2000, 1'000'000},
    {&kDrivers[4], &kAltS, 2000, 1'000'000},
    {&kDrivers[0], &kAltS, 240, 20'000},
    {&kDrivers[4], &kAltC, 240, 20'000},
};

INSTANTIATE_TEST_SUITE_P(PacedFile, HotKeyWhileSending, testing::ValuesIn(kHotKeyCases),
                         [](const testing::TestParamInfo<HotKeyCase>& case_info) {
                           return testing::PrintToString(case_info.param);
                         });

// Debian telnet in a terminal as the caller, a modem's speed, Alt-S a few seconds into
// a long coloured file: the pane shows the file going on from its top left corner, no
// tail of a sequence as text.
TEST(HotKeyWhileSending, TelnetInATerminalShowsTheClearWhole) {
  const std::string file = ColouredFile(20'000);
  const std::string dir = MakeBoard(kDrivers[3], file);
  const int port = e2e::FreePort();
  e2e::Tmux sysop(DoorCommand(kDrivers[3], port, 240), dir);
  ASSERT_TRUE(sysop.WaitFor("listening", 20)) << sysop.Screen();
  const std::string log = dir + "/telnet.out";
  e2e::Tmux telnet("telnet 127.0.0.1 " + std::to_string(port), dir);
  telnet.Record(log);
  auto seen_after = [&log](size_t from, const std::string& text, size_t more, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.1) {
      std::string out = e2e::FileBytes(log);
      size_t at = from == std::string::npos ? std::string::npos : out.find(text, from);
      if (at != std::string::npos && out.size() >= at + text.size() + more) return at;
      usleep(100'000);
    }
    return std::string::npos;
  };
  size_t start = seen_after(0, file.substr(0, 200), 0, 60);
  ASSERT_NE(start, std::string::npos) << telnet.Screen();
  sysop.Keys("M-s");
  size_t cleared = seen_after(start, "\x1b[2J", 300, 60);
  ASSERT_NE(cleared, std::string::npos) << telnet.Screen();
  std::string screen = telnet.Screen();
  EXPECT_FALSE(ShowsARemnant(screen)) << screen;
  EXPECT_TRUE(screen[0] >= 'A' && screen[0] <= 'Z') << screen;
  EXPECT_EQ(screen.find("Connected to"), std::string::npos) << screen;
}

}  // namespace
