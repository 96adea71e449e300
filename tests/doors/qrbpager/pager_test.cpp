#include "doors/qrbpager/pager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/pc/host_clock.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

constexpr int64_t kMs = 1000;

// The pager run in-process as the door, a caller on the port, keys at given times.
class PagerRun : public ::testing::Test {
 protected:
  int Run() {
    return host.Run([] {
      InitializeModules();
      PagerMain();
    });
  }
  void LocalKeys(const std::string& keys, int64_t from_ms) {
    for (size_t i = 0; i < keys.size(); ++i)
      host.clock.After((from_ms + static_cast<int64_t>(i) * 100) * kMs, [c = keys[i]] {
        pc::TheMachine().keyboard.Press(static_cast<uint8_t>(c), c == 13 ? 0x1C : 0);
      });
  }
  test::TestHost host;
};

TEST_F(PagerRun, LocalPageEndToEnd) {
  LocalKeys("Need help\r", 500);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Reason, "Need help");
  // The tone: 1500 Hz from the Enter on, set again, then off after about 5.6 s.
  const auto& t = host.tones.changes;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].hz, 1500u);
  EXPECT_EQ(t[1].hz, 1500u);
  EXPECT_EQ(t[2].hz, 0u);
  EXPECT_EQ(t[2].at - t[0].at, 5'600'000);
  // The credits are the last screen.
  std::string screen;
  for (int r = 0; r < 25; ++r) screen += host.Row(r) + "\n";
  EXPECT_NE(screen.find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!.."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Coding: pekko^qrb"), std::string::npos);
  EXPECT_EQ(DoorSession.DoorTitle.size(), 85u);
}

TEST_F(PagerRun, PagerScreenCellsAndColours) {
  // The screen as the reason is asked for: below the two bar lines, rows count from 3.
  static std::vector<std::string> rows;
  static std::vector<std::vector<uint8_t>> attrs;
  rows.clear();
  attrs.clear();
  host.clock.After(400 * kMs, [this] {
    for (int r = 0; r < 25; ++r) {
      rows.push_back(host.Row(r));
      std::vector<uint8_t> a;
      for (int c = 0; c < 80; ++c) a.push_back(pc::TheMachine().video.Attr(r, c));
      attrs.push_back(a);
    }
  });
  LocalKeys("\x1b", 500);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(rows.size(), 25u);
  auto at = [](int row, int col) {
    return rows[static_cast<size_t>(row + 1)][static_cast<size_t>(col - 1)];
  };
  auto attr = [](int row, int col) {
    return attrs[static_cast<size_t>(row + 1)][static_cast<size_t>(col - 1)];
  };
  // Pager rows 1..15 are screen rows 3..17 (row + 2; zero-based row + 1).
  EXPECT_EQ(at(3, 9), '.');
  EXPECT_EQ(at(3, 73), '.');
  EXPECT_EQ(at(3, 10), '-');
  EXPECT_EQ(attr(3, 9), 0x08);
  for (int r = 4; r <= 13; ++r) {
    EXPECT_EQ(at(r, 9), '|') << r;
    EXPECT_EQ(at(r, 73), '|') << r;
  }
  EXPECT_EQ(rows[11].substr(19, 7), "Reason:");
  EXPECT_EQ(attr(10, 20), 0x07);
  for (int c = 27; c <= 62; ++c) {
    EXPECT_EQ(at(10, c), ' ') << c;     // the field painted with blanks
    EXPECT_EQ(attr(10, c), 0x38) << c;  // dark grey on cyan
  }
  EXPECT_EQ(rows[13].substr(15, 11), "Pageometer:");
  for (int c = 27; c <= 62; ++c) {
    EXPECT_EQ(static_cast<uint8_t>(at(12, c)), 219) << c;
    EXPECT_EQ(attr(12, c), 0x03) << c;  // cyan
  }
  EXPECT_EQ(at(14, 9), '`');
  EXPECT_EQ(static_cast<uint8_t>(at(14, 73)), 239);
  EXPECT_EQ(attr(2, 13), 0x04);  // the logo's top in red
  EXPECT_EQ(Reason, "");         // Esc: the old, empty text
}

TEST_F(PagerRun, TitleIsCentredWithItsBlanks) {
  Text title = PagerTitle();
  EXPECT_EQ(title.size(), 85u);
  EXPECT_EQ(title.substr(0, 15), Text::Of(' ', 15));
  EXPECT_EQ(title.substr(15, 56), " QRB pAGER v2.o fOR pC-eXPRESS by pekko of GLOBRUNE!    ");
}

struct Pages : pc::DoorStatus::Recorder {
  void PageRecorded(const pc::PageRecord& page) override { seen.push_back(page); }
  std::vector<pc::PageRecord> seen;
};

// Each run of the pager is one page on record, whatever ends it: its time, node,
// caller and reason, and how it ended.
TEST(PagerRecord, OneRecordPerPageWithHowItEnded) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, std::function<void(test::ScriptedLine&)>>> script;
    std::string reason, ending;
    int level;
  };
  auto key = [](uint8_t c, uint8_t scan = 0, uint8_t shift = 0) {
    return [=](test::ScriptedLine&) { pc::TheMachine().keyboard.Press(c, scan, shift); };
  };
  auto caller = [](const std::string& bytes) {
    return [=](test::ScriptedLine& l) { l.Push(bytes); };
  };
  auto hang_up = [](test::ScriptedLine& l) { l.inputs.dcd = false; };
  const Case cases[] = {
      {"pager ran out", {{500, caller("Help\r")}}, "Help", "pager ran out", 0},
      // Alt-C while the caller types, Esc ends the chat, then the reason.
      {"sysop chatted",
       {{500, key(0, 0x2E, pc::shift::kAlt)}, {900, key(27, 0x01)}, {1500, caller("Hi\r")}},
       "Hi",
       "sysop chatted",
       0},
      {"caller hung up", {{500, caller("Hel")}, {900, hang_up}}, "", "caller hung up", 99},
      {"caller hung up while paging",
       {{500, caller("Help\r")}, {1500, hang_up}},
       "Help",
       "caller hung up",
       99},
      {"sysop hung up", {{500, key(0, 0x23, pc::shift::kAlt)}}, "", "door ended with level 0", 0},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    DropFileRecord d;
    d.SetLocalFlag(0);
    d.SetAnsiFlag(1);
    d.SetTimeLeft(30);
    d.SetCommPort(1);
    d.SetUserName("JOHN \"Q\" DOE");
    HostConfigRecord config;
    test::WriteFile(dir / "PCEDOOR.DA3",
                    std::string(reinterpret_cast<const char*>(d.data()), d.size()));
    test::WriteFile(dir / "EXPRESS.CF3",
                    std::string(reinterpret_cast<const char*>(config.data()), config.size()));
    test::ScriptedLine line;
    line.inputs.dcd = line.inputs.dsr = line.inputs.cts = true;
    pc::MachineConfig machine;
    machine.com[0].line = &line;
    test::TestHost host({"QRBPAGER.EXE", "-N3"}, {"PCEXPRESS=" + dir.path()}, machine);
    host.clock.Set(pc::FromDateTime(2026, 12, 24, 22, 10, 5));
    Pages pages;
    pc::TheMachine().status.SetRecorder(&pages);
    for (const auto& [at_ms, act] : c.script)
      host.clock.After(at_ms * 1000, [&line, act] { act(line); });
    EXPECT_EQ(host.Run([] {
      InitializeModules();
      PagerMain();
    }),
              c.level)
        << c.name;
    ASSERT_EQ(pages.seen.size(), 1u) << c.name;
    const pc::PageRecord& p = pages.seen[0];
    EXPECT_EQ(p.time, "2026-12-24 22:10:05") << c.name;
    EXPECT_EQ(p.node, 3) << c.name;
    EXPECT_EQ(p.caller, "JOHN \"Q\" DOE") << c.name;
    EXPECT_EQ(p.reason, c.reason) << c.name;
    EXPECT_EQ(p.ending, c.ending) << c.name;
  }
}

// The intro comes from the door's current folder as on DOS; only a folder with no
// DEMO screen of its own at all shows the installed one.
Text installed_intro;
void ShowIntroOnly() {
  ShowIntro(installed_intro);
}

TEST(PagerIntro, CurrentFolderFirstThenTheInstalledScreens) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> here;  // files in the current folder
    bool installed;
    const char* shown;  // "" for an intro that shows nothing
  } cases[] = {
      // A local run without a drop file has no ANSI: the ASCII screens.
      {"none here: the installed one", {}, true, "INSTALLED ASCII"},
      {"its own screen", {{"DEMO.ASC", "OWN ASCII"}}, true, "OWN ASCII"},
      {"its own ANSI screen only: nothing for this caller, not the installed one",
       {{"DEMO.ANS", "OWN ANSI"}},
       true,
       ""},
      {"an empty DEMO shows nothing", {{"DEMO", ""}}, true, ""},
      {"not installed: nothing", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir here, share;
    for (const auto& [name, text] : c.here) std::ofstream(here / name) << text;
    std::ofstream(share / "DEMO.ANS") << "INSTALLED ANSI";
    std::ofstream(share / "DEMO.ASC") << "INSTALLED ASCII";
    std::string dos = "C:" + share.path() + "/";
    for (char& ch : dos)
      if (ch == '/') ch = '\\';
    installed_intro = c.installed ? Text(dos) : Text();
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(here.path().c_str()), 0);
    test::TestHost host;
    host.RunDoor(ShowIntroOnly);
    ASSERT_EQ(chdir(before), 0);
    std::string screen;
    for (int r = 0; r < 25; ++r) screen += host.Row(r) + "\n";
    std::string shown = c.shown;
    if (!shown.empty()) {
      EXPECT_NE(screen.find(shown), std::string::npos) << screen;
    }
    // Nothing of the other folder's screens.
    for (const char* word : {"INSTALLED", "OWN"}) {
      EXPECT_EQ(screen.find(word) != std::string::npos, shown.rfind(word, 0) == 0) << screen;
    }
  }
}

}  // namespace
