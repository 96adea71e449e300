// The one-liners door, the tree's second door on the kit: its wall shown and
// added to by callers on every kind of line, nodes writing at once, its menu with
// a deadline, the sysop's key that deletes a line, the note of a call cut short in
// the door's log, and the program naming itself rather than the pager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/holder.h"
#include "tests/e2e/poll.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

// The menu's last words, after its colours.
const char kMenu[] = "uit (Enter: add) ";
const char kPrompt[] = "Your line (Enter for none): ";

struct Folder {
  std::string dir = e2e::TempDir();
  ~Folder() { fs::remove_all(dir); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  std::string Wall() const { return e2e::FileBytes(dir + "/ONELINER.TXT"); }
  std::string Log() const { return e2e::FileBytes(dir + "/DOOR.LOG"); }
  std::string LogSetting() const { return "TAMRIX_DOOR_LOG=" + dir + "/DOOR.LOG"; }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The events of the door's log, without their time, node and caller.
std::vector<std::string> LogEvents(const std::string& log) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(log)) {
    size_t at = line.find("\" ");
    events.push_back(at == std::string::npos ? "?" + line : line.substr(at + 2));
  }
  return events;
}

TEST(OnelinersE2e, NodesAddingLinesAtOnceLoseNone) {
  Folder f;
  f.Put("ONELINER.TXT", "SAM: the first\r\n");
  constexpr int kNodes = 8;
  std::vector<std::unique_ptr<e2e::Process>> doors;
  {
    // A reader denying writers holds every door back at its append; let go, they
    // all write at once.
    e2e::Holder reader(f.dir + "/ONELINER.TXT", "0x20");
    ASSERT_TRUE(reader.held());
    for (int n = 1; n <= kNodes; ++n)
      doors.push_back(std::make_unique<e2e::Process>(
          std::vector<std::string>{"oneliners", "-L", "-N" + std::to_string(n)},
          std::vector<std::string>{"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none"}, f.dir));
    for (int n = 0; n < kNodes; ++n)
      doors[n]->Input("\rline of node " + std::to_string(n + 1) + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (auto& d : doors) EXPECT_EQ(d->Wait(), 0) << d->Out() << d->Err() << f.Wall();
  std::vector<std::string> lines = Lines(f.Wall());
  ASSERT_EQ(lines.size(), kNodes + 1u) << f.Wall();
  EXPECT_EQ(lines[0], "SAM: the first");
  for (int n = 1; n <= kNodes; ++n) {
    std::string want = ": line of node " + std::to_string(n);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.size() > want.size() &&
                                     l.compare(l.size() - want.size(), want.size(), want) == 0;
                            }),
              1)
        << f.Wall();
  }
}

TEST(OnelinersE2e, LocalCallerIsTheSysopsLoginAndEnterLeavesNoLine) {
  Folder f;
  e2e::Result r = e2e::Run({"oneliners", "-L"}, {"TAMRIX_CONSOLE=none"}, f.dir, "\r\r");
  EXPECT_EQ(r.level, 0) << r.err;
  EXPECT_EQ(f.Wall(), "");
  r = e2e::Run({"oneliners", "-L"}, {"TAMRIX_CONSOLE=none", f.LogSetting()}, f.dir, "\rmine\r");
  EXPECT_EQ(r.level, 0) << r.err;
  std::string wall = f.Wall();
  EXPECT_EQ(wall.substr(wall.find(':')), ": mine\r\n");
  EXPECT_GT(wall.find(':'), 0u) << "a local line names its sysop: " << wall;
  // Every line of the log names them, the call's first one too.
  std::string named = "caller \"" + wall.substr(0, wall.find(':')) + "\" ";
  std::vector<std::string> log = Lines(f.Log());
  ASSERT_EQ(log.size(), 3u) << f.Log();
  for (const std::string& line : log) EXPECT_NE(line.find(named), std::string::npos) << line;
}

// A telnet caller on node 1 of a wall of two lines, at the menu.
struct TelnetCall {
  // `line_options` after telnet: "" or ",cps=2400"; `words`: the door's arguments.
  ::testing::AssertionResult Start(const std::string& line_options,
                                   std::vector<std::string> words = {}) {
    ::testing::AssertionResult connected = Connect(",telnet" + line_options, std::move(words));
    if (!connected) return connected;
    if (!caller.WaitFor(kMenu, 20)) return ::testing::AssertionFailure() << caller.Received();
    return ::testing::AssertionSuccess();
  }
  // The caller connected, the door at its start; `line` is the line's options.
  ::testing::AssertionResult Connect(
      const std::string& line, std::vector<std::string> words = {},
      const std::string& wall = "SAM: older line\r\nANN: newest line\r\n") {
    int port = Listen(line, std::move(words), wall);
    if (port == 0) return ::testing::AssertionFailure() << door->Err();
    caller.telnet = line.find("telnet") != std::string::npos;
    if (!caller.Connect(port)) return ::testing::AssertionFailure() << "no connection";
    return ::testing::AssertionSuccess();
  }
  // The door listening for its caller: the port, or 0.
  int Listen(const std::string& line, std::vector<std::string> words, const std::string& wall) {
    b.File("ONELINER.TXT", wall);
    words.insert(words.begin(), {"oneliners", "-N1"});
    door = std::make_unique<e2e::Process>(
        words,
        std::vector<std::string>{"PCEXPRESS=" + b.dir, "TAMRIX_COM1=listen:127.0.0.1:0" + line,
                                 "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none",
                                 "TAMRIX_DOOR_LOG=" + b.dir + "/DOOR.LOG"},
        b.dir);
    return e2e::ListeningPort(*door);
  }
  std::string Wall() const { return e2e::FileBytes(b.dir + "/ONELINER.TXT"); }
  std::vector<std::string> Log() const { return LogEvents(e2e::FileBytes(b.dir + "/DOOR.LOG")); }

  e2e::Board b;
  std::unique_ptr<e2e::Process> door;
  e2e::TcpCaller caller;
};

class OnelinersTelnet : public ::testing::TestWithParam<const char*> {};

// The caller reads the wall again, then lets the menu's deadline pass: it takes
// Enter's choice, Add, and the line the caller writes is on the wall and in the log.
TEST_P(OnelinersTelnet, MenuTakesAddAtItsDeadline) {
  TelnetCall call;
  ASSERT_TRUE(call.Start(GetParam(), {"1"}));
  const std::string first = call.caller.Received();
  EXPECT_LT(first.find("SAM: older line\r\n"), first.find("ANN: newest line\r\n")) << first;
  call.caller.Send("x");  // not a choice: ignored
  call.caller.Send("r");
  ASSERT_TRUE(call.caller.WaitFor(std::string(kMenu) + "R\r\n", 20)) << call.caller.Received();
  ASSERT_TRUE(call.caller.WaitFor(std::string(kMenu) + "A\r\n", 20)) << call.caller.Received();
  ASSERT_TRUE(call.caller.WaitFor(kPrompt, 20)) << call.caller.Received();
  EXPECT_EQ(call.caller.Received().find(std::string(kMenu) + "X"), std::string::npos);
  call.caller.Send("hello \"wall\"\r");
  ASSERT_TRUE(call.caller.WaitFor("Saved.", 20)) << call.caller.Received();
  EXPECT_EQ(call.door->Wait(20), 0) << call.door->Err();
  EXPECT_EQ(call.Wall(), "SAM: older line\r\nANN: newest line\r\nJOHN CALLER: hello \"wall\"\r\n");
  EXPECT_EQ(call.Log(),
            (std::vector<std::string>{"call started, 30 minutes left",
                                      "added a line: hello \\\"wall\\\"", "call ended, level 0"}));
  EXPECT_EQ(call.door->Err().find("TAMRIX_DOOR_LOG"), std::string::npos) << call.door->Err();
  // It records no pages: no word of where they would go.
  EXPECT_EQ(call.door->Err().find("TAMRIX_PAGE_LOG"), std::string::npos) << call.door->Err();
}

// A caller who hangs up is noted in the log by the door's last hook, with where
// they were; what they had half typed is not put on the wall.
TEST_P(OnelinersTelnet, HangUpIsNotedWithWhereTheCallerWas) {
  struct Case {
    const char* keys;
    const char* seen;
    const char* note;
  };
  for (const Case& c : {Case{"", kMenu, "left at the menu"},
                        Case{"ahalf a li", "half a li", "left while writing a line, none saved"}}) {
    SCOPED_TRACE(c.note);
    TelnetCall call;
    ASSERT_TRUE(call.Start(GetParam()));
    call.caller.Send(c.keys);
    ASSERT_TRUE(call.caller.WaitFor(c.seen, 20)) << call.caller.Received();
    call.caller.Close();
    EXPECT_EQ(call.door->Wait(20), 99) << call.door->Err();
    EXPECT_EQ(call.Wall(), "SAM: older line\r\nANN: newest line\r\n");
    EXPECT_EQ(call.Log(), (std::vector<std::string>{"call started, 30 minutes left", c.note,
                                                    "call ended, level 99"}));
  }
}

// A wall of eight lines, L1 to L8.
std::string EightLines() {
  std::string wall;
  for (int n = 1; n <= 8; ++n)
    wall += "L" + std::to_string(n) + ": line " + std::to_string(n) + "\r\n";
  return wall;
}

// The wall's lines in the last drawing of it the caller has, by their numbers.
std::string LastWallShown(const std::string& seen) {
  size_t from = seen.rfind("The one-liners wall");
  std::string shown;
  for (size_t at = seen.find("\r\nL", from); at != std::string::npos && from != std::string::npos;
       at = seen.find("\r\nL", at + 2))
    shown += seen[at + 3];
  return shown;
}

std::string WindowReport(int columns, int rows) {
  std::string size{static_cast<char>(columns >> 8), static_cast<char>(columns & 0xff),
                   static_cast<char>(rows >> 8), static_cast<char>(rows & 0xff)};
  return "\xff\xfa\x1f" + size + "\xff\xf0";
}

// The caller's client reports its window (telnet's NAWS, as Debian telnet does):
// the wall shows as many of its last lines as the screen has room for, and is drawn
// again to fit, at the menu, when the caller resizes.
TEST_P(OnelinersTelnet, WallFitsTheCallersWindowAndFollowsAResize) {
  TelnetCall call;
  ASSERT_TRUE(call.Connect(std::string(",telnet") + GetParam(), {}, EightLines()));
  call.caller.Send("\xff\xfb\x1f" + WindowReport(80, 8));
  ASSERT_TRUE(call.caller.WaitFor(kMenu, 20)) << call.caller.Received();
  EXPECT_EQ(LastWallShown(call.caller.Received()), "678");  // 8 rows: 3 beside the rest
  call.caller.Send(WindowReport(100, 11));
  auto menus = [&] {
    const std::string& seen = call.caller.Received();
    size_t count = 0;
    for (size_t at = seen.find(kMenu); at != std::string::npos; at = seen.find(kMenu, at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(e2e::Poll(20, [&] { return menus() == 2; })) << call.caller.Received();
  EXPECT_EQ(LastWallShown(call.caller.Received()), "345678");
  call.caller.Send("q");
  EXPECT_EQ(call.door->Wait(20), 0) << call.door->Err();
}

// Debian telnet in a terminal of 12 rows, then made 20 and 8: the wall follows.
TEST_P(OnelinersTelnet, DebianTelnetsWindowAndItsResizes) {
  TelnetCall call;
  int port = call.Listen(std::string(",telnet,charset=auto") + GetParam(), {}, EightLines());
  ASSERT_NE(port, 0) << call.door->Err();
  e2e::Tmux telnet("telnet 127.0.0.1 " + std::to_string(port), call.b.dir, 80, 12);
  auto shown = [&] {
    std::istringstream screen(telnet.Screen());
    std::string numbers;
    for (std::string row; std::getline(screen, row);)
      if (row.size() > 2 && row[0] == 'L' && row[2] == ':') numbers += row[1];
    return numbers;
  };
  struct Step {
    int rows;
    const char* lines;
  };
  for (const Step& s : {Step{12, "2345678"}, Step{20, "12345678"}, Step{8, "678"}}) {
    SCOPED_TRACE(s.rows);
    telnet.Resize(80, s.rows);
    EXPECT_TRUE(e2e::Poll(20, [&] { return shown() == s.lines; })) << telnet.Screen();
  }
  telnet.Keys("q");
  EXPECT_EQ(call.door->Wait(20), 0) << call.door->Err();
}

// Without telnet, a terminal that answers the character-set probe is asked its
// screen's size too; one that does not gets the drop file's 24 lines.
TEST_P(OnelinersTelnet, WallFitsTheScreenTheTerminalAnswers) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers" : "silent");
    TelnetCall call;
    ASSERT_TRUE(call.Connect(std::string(",charset=auto") + GetParam(), {}, EightLines()));
    if (answers) {
      ASSERT_TRUE(call.caller.WaitFor("\x1b[6n\xc3\xa9\x1b[6n", 20)) << call.caller.Received();
      call.caller.Send("\x1b[1;1R\x1b[1;2R");
      ASSERT_TRUE(call.caller.WaitFor("\x1b[999;999H\x1b[6n", 20)) << call.caller.Received();
      call.caller.Send("\x1b[7;80R");
    }
    ASSERT_TRUE(call.caller.WaitFor(kMenu, 20)) << call.caller.Received();
    EXPECT_EQ(LastWallShown(call.caller.Received()), answers ? "78" : "12345678");
    call.caller.Send("q");
    EXPECT_EQ(call.door->Wait(20), 0) << call.door->Err();
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, OnelinersTelnet, ::testing::Values("", ",cps=2400"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).empty() ? std::string("unpaced")
                                                               : std::string("paced");
                         });

TEST(OnelinersE2e, Door32CallerOnStandardIo) {
  Folder f;
  f.Put("door32.sys",
        "2\r\n-1\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJohnny\r\n100\r\n30\r\n1\r\n1\r\n");
  // The caller types at the prompt: what came before it the door clears away.
  e2e::Process door({"oneliners"}, {"TAMRIX_DROPFILE=door32:" + f.dir + "/door32.sys"}, f.dir);
  ASSERT_TRUE(door.WaitOut(kMenu)) << door.Out() << door.Err();
  door.Input("a");
  ASSERT_TRUE(door.WaitOut(kPrompt)) << door.Out() << door.Err();
  door.Input("from stdio\r");
  EXPECT_EQ(door.Wait(), 0) << door.Err();
  EXPECT_NE(door.Out().find("Saved."), std::string::npos) << door.Out();
  EXPECT_EQ(f.Wall(), "Johnny: from stdio\r\n");
}

TEST(OnelinersE2e, AttachedConsoleTypesTheLine) {
  Folder f;
  std::string socks = f.dir + "/consoles";
  e2e::Process door({"oneliners", "-L", "-N2"},
                    {"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH_DIR=" + socks},
                    f.dir);
  ASSERT_TRUE(e2e::WaitForFile(socks + "/node2")) << door.Err();
  e2e::Result list = e2e::Run({"oneliners", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_NE(list.out.find("   2  "), std::string::npos) << list.out << list.err;
  e2e::Tmux console("env -u XDG_RUNTIME_DIR TAMRIX_ATTACH_DIR=" + socks + " TAMRIX_SPEAKER=none " +
                        e2e::BinaryPath("oneliners") + " --attach 2",
                    f.dir);
  ASSERT_TRUE(console.WaitFor("(Enter: add)")) << console.Screen();
  console.Keys("Enter");
  ASSERT_TRUE(console.WaitFor("Your line")) << console.Screen();
  console.Literal("typed by the sysop");
  console.Keys("Enter");
  EXPECT_EQ(door.Wait(), 0) << door.Err();
  EXPECT_EQ(console.WaitExit(), 0);
  EXPECT_NE(console.Screen().find("oneliners: the door on node 2 has ended"), std::string::npos)
      << console.Screen();
  std::string wall = f.Wall();
  EXPECT_NE(wall.find(": typed by the sysop\r\n"), std::string::npos) << wall;
}

// The sysop's Alt-D takes the wall's last line off while the caller is at the
// menu, each press one more, and the bar's page of the door's keys lists it.
TEST(OnelinersE2e, SysopsAltDDeletesTheLastLine) {
  Folder f;
  f.Put("ONELINER.TXT", "SAM: one\r\nANN: two\r\n");
  e2e::Tmux tmux(
      "TAMRIX_SPEAKER=none " + f.LogSetting() + " " + e2e::BinaryPath("oneliners") + " -L", f.dir);
  ASSERT_TRUE(tmux.WaitFor("(Enter: add)")) << tmux.Screen();
  tmux.Keys("F5");
  ASSERT_TRUE(tmux.WaitFor("[F5] Door's keys")) << tmux.Screen();
  tmux.Keys("F5");
  ASSERT_TRUE(tmux.WaitFor("[Alt-D] Delete")) << tmux.Screen();
  struct Press {
    const char* wall;
    const char* deleted;
  };
  for (const Press& p : {Press{"SAM: one\r\n", "ANN: two"}, Press{"", "SAM: one"}}) {
    tmux.Keys("M-d");
    EXPECT_TRUE(e2e::Poll(10, [&] { return f.Wall() == p.wall; })) << f.Wall();
    EXPECT_NE(f.Log().find(std::string("sysop deleted the last line: ") + p.deleted + "\r\n"),
              std::string::npos)
        << f.Log();
  }
  tmux.Keys("M-d");  // an empty wall: nothing to delete
  tmux.Keys("q");
  EXPECT_EQ(tmux.WaitExit(), 0) << tmux.Screen();
  EXPECT_EQ(f.Wall(), "");
  std::vector<std::string> events = LogEvents(f.Log());
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("sysop deleted", 0) == 0; }),
            2)
      << f.Log();
}

// The door's log, checked at start, is put back during the call by someone who may
// write its folder: a link to a file of the sysop's, or a file others may write.
// The door's next lines are not written there, and the sysop is told once.
TEST(OnelinersE2e, ADoorLogPutBackDuringTheCallIsNotWritten) {
  struct Swap {
    const char* name;
    void (*put)(const std::string& log, const std::string& target);
  };
  const Swap swaps[] = {
      {"link",
       [](const std::string& log, const std::string& target) {
         std::string made = log + ".new";
         ASSERT_EQ(symlink(target.c_str(), made.c_str()), 0);
         ASSERT_EQ(rename(made.c_str(), log.c_str()), 0);
       }},
      {"writable by others",
       [](const std::string& log, const std::string&) { ASSERT_EQ(chmod(log.c_str(), 0666), 0); }},
  };
  for (const Swap& s : swaps) {
    SCOPED_TRACE(s.name);
    TelnetCall call;
    ASSERT_TRUE(call.Start(""));
    std::string log = call.b.dir + "/DOOR.LOG", target = call.b.dir + "/private.txt";
    std::ofstream(target) << "mine\n";
    std::string before = e2e::FileBytes(log);
    ASSERT_NE(before.find("call started"), std::string::npos) << before;
    s.put(log, target);
    call.caller.Send("a");
    ASSERT_TRUE(call.caller.WaitFor(kPrompt, 20)) << call.caller.Received();
    call.caller.Send("a line\r");
    ASSERT_TRUE(call.caller.WaitFor("Saved.", 20)) << call.caller.Received();
    EXPECT_EQ(call.door->Wait(20), 0) << call.door->Err();
    EXPECT_EQ(e2e::FileBytes(target), "mine\n");
    if (std::string(s.name) != "link") {
      EXPECT_EQ(e2e::FileBytes(log), before);
    }
    EXPECT_NE(call.door->Err().find("oneliners: TAMRIX_DOOR_LOG: " + log + ": access denied\n"),
              std::string::npos)
        << call.door->Err();
    EXPECT_NE(call.Wall().find(": a line"), std::string::npos)
        << "the door goes on: " << call.Wall();
  }
}

TEST(OnelinersE2e, MenuSecondsMustBeANumber) {
  for (const char* bad : {"x", "0", "3601", "5s"}) {
    e2e::Result r = e2e::Run({"oneliners", "-L", bad}, {"TAMRIX_CONSOLE=none"});
    EXPECT_EQ(r.level, 1) << bad;
    EXPECT_NE(r.err.find("oneliners: SECONDS must be one number, 1..3600, not \"" +
                         std::string(bad) + "\""),
              std::string::npos)
        << r.err;
  }
}

// Each door's --help, --version and messages name that door.
struct Naming {
  const char* door;
  const char* title;
};

class DoorNaming : public ::testing::TestWithParam<Naming> {};

TEST_P(DoorNaming, HelpVersionAndMessagesNameTheDoor) {
  const std::string name = GetParam().door;
  e2e::Result version = e2e::Run({name, "--version"});
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), name + " 1.0.0");
  EXPECT_NE(version.out.find(GetParam().title), std::string::npos) << version.out;
  e2e::Result help = e2e::Run({name, "--help"});
  EXPECT_EQ(help.out.rfind("Usage: " + name + " [SWITCH ...]", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("man " + name + "."), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find(name == "qrbpager" ? "oneliners" : "qrbpager"), std::string::npos);
  e2e::Result slip = e2e::Run({name, "--verison"});
  EXPECT_EQ(slip.level, 1);
  EXPECT_EQ(slip.err, name + ": unknown option --verison (did you mean --version?); " + name +
                          " --help lists the options\n");
  e2e::Result bad = e2e::Run({name, "-L"}, {"TAMRIX_CONSOLE=paper"});
  EXPECT_EQ(bad.level, 3);
  EXPECT_EQ(bad.err.rfind(name + ": TAMRIX_CONSOLE must be", 0), 0u) << bad.err;
  e2e::Result kit_help = e2e::Run({name, "-?"}, {"TAMRIX_CONSOLE=none"});
  EXPECT_NE(kit_help.out.find(std::string("[ ") + GetParam().title + " for Linux hosts ]"),
            std::string::npos)
      << kit_help.out;
}

INSTANTIATE_TEST_SUITE_P(Doors, DoorNaming,
                         ::testing::Values(Naming{"qrbpager", "QRB pAGER"},
                                           Naming{"oneliners", "One-liners"}),
                         [](const ::testing::TestParamInfo<Naming>& p) {
                           return std::string(p.param.door);
                         });

}  // namespace
