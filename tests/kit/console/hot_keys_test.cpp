/*
 * Presses sysop keys on a simulated PC and checks what each leaves behind: the session's fields,
 * the status bar rows, the speaker's tone changes, the bytes sent to the caller and the door's
 * exit level. Most tests put the shift state in BIOS memory and call HandleSysopKey directly; the
 * chat tests schedule key presses and caller bytes on the fake clock and let DoorReadKey run
 * through them. DoorSession is global state, so a test host is built and InitializeModules is
 * called before it is touched. The last test checks the screen-erase sequences on taller screens.
 */
#include "kit/console/hot_keys.h"

#include <gtest/gtest.h>

#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "platform/pc/keyboard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

using pc::shift::kLeftShift;

// The host member is constructed before SetUp runs, so the simulated machine exists when the
// modules initialise. The session fields are set last, where startup can no longer overwrite them.
class HotKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    KitStartup();
    DoorSession.DropFileLoaded = true;  // the caller's minutes count
    // The fake clock also starts at about 17:45, so no minutes have elapsed and the minutes shown
    // equal TimeLimit.
    DoorSession.StartTime = {17, 45, 0, 0};
  }
  // Replaces the whole flag byte; 2 is the left Shift bit, so no other modifier stays on from an
  // earlier press.
  void SetShift(bool on) { pc::TheMachine().memory.SetBda(pc::bda::kShiftFlags, on ? 2 : 0); }
  // True means the key was consumed as a hot key, false that it is left for the door to read.
  bool Press(KeyCode key, bool shift) {
    SetShift(shift);
    return HandleSysopKey(key, true);
  }
  DropFileRecord& drop() { return DoorSession.DropFile; }
  test::TestHost host;
};

TEST_F(HotKeys, SecurityAndTimeKeysClamp) {
  // Levels move by 5 within 0 to 255, minutes by 1 or 5 within 0 to 999. PgDn on a level that is
  // still above 255 after the step gives 0: 300 - 5 = 295 becomes 0, while 258 - 5 = 253 stays.
  struct {
    const char* name;
    KeyCode key;
    int before, after;
    bool time;  // TimeLimit, else SecurityLevel
  } cases[] = {
      {"pgup", keys::kPgUp, 100, 105, false},
      {"pgup_to_255", keys::kPgUp, 253, 255, false},
      {"pgup_over_255", keys::kPgUp, 300, 255, false},
      {"pgdn", keys::kPgDn, 100, 95, false},
      {"pgdn_floor", keys::kPgDn, 3, 0, false},
      {"pgdn_still_high", keys::kPgDn, 300, 0, false},
      {"pgdn_258", keys::kPgDn, 258, 253, false},
      {"up", keys::kUp, 10, 11, true},
      {"up_at_999", keys::kUp, 999, 999, true},
      {"down", keys::kDown, 10, 9, true},
      {"down_at_0", keys::kDown, 0, 0, true},
      {"right", keys::kRight, 996, 999, true},
      {"left", keys::kLeft, 3, 0, true},
      {"left_5", keys::kLeft, 30, 25, true},
  };
  for (const auto& c : cases) {
    if (c.time)
      DoorSession.TimeLimit = static_cast<int16_t>(c.before);
    else
      drop().SetSecurityLevel(static_cast<uint16_t>(c.before));
    // Dropped for each case, so that the count below covers this one press.
    host.tones.changes.clear();
    EXPECT_TRUE(Press(c.key, true)) << c.name;
    EXPECT_EQ(c.time ? DoorSession.TimeLimit : drop().SecurityLevel(), c.after) << c.name;
    // An ASSERT because the next lines index both entries: the 200 Hz tone and the change that
    // follows it 5000 clock units later.
    ASSERT_EQ(host.tones.changes.size(), 2u) << c.name;  // the sysop beep
    EXPECT_EQ(host.tones.changes[0].hz, 200u);
    EXPECT_EQ(host.tones.changes[1].at - host.tones.changes[0].at, 5000);
  }
}

TEST_F(HotKeys, KeysThatNeedShiftGoToTheDoorWithoutIt) {
  for (KeyCode k : {keys::kIns, keys::kDel, keys::kHome, keys::kEnd, keys::kPgUp, keys::kPgDn,
                    keys::kUp, keys::kDown, keys::kLeft, keys::kRight})
    EXPECT_FALSE(Press(k, false)) << int(k);
  EXPECT_FALSE(Press(keys::kAltZ, false));  // listed on the help page, but no key
  EXPECT_FALSE(Press('a', true));
  // Shift+Ins flips Vip, so a zero here shows that the unshifted Ins had no side effect besides
  // returning false.
  EXPECT_EQ(drop().Vip(), 0);
}

TEST_F(HotKeys, StatusEditsAreDrawnOnTheirPageOnly) {
  ShowStatusPage(BarPageCounters);
  drop().SetSecurityLevel(100);
  EXPECT_TRUE(Press(keys::kPgUp, true));
  EXPECT_EQ(host.Row(0).substr(0, 10), " LvL [105]");
  // Assigning the field draws nothing; the bar catches up on the key press, when 20 + 5 is written
  // padded to three columns.
  DoorSession.TimeLimit = 20;
  EXPECT_TRUE(Press(keys::kRight, true));
  EXPECT_EQ(host.Row(1).substr(0, 10), " Min [ 25]");

  ShowStatusPage(BarPageTransfers);
  // Kept to prove that an edit made while another page is up leaves that page's row alone.
  const std::string page3 = host.Row(0);
  EXPECT_TRUE(Press(keys::kIns, true));  // page 3: changes Vip, draws nothing
  EXPECT_EQ(drop().Vip(), 1);
  EXPECT_EQ(host.Row(0), page3);
  ShowStatusPage(BarPageCaller);
  // Character 4 in column 77, counted from 0, marks a set Vip; clearing it must put a blank there.
  EXPECT_EQ(host.Row(0)[77], 4);  // drawn with the page
  EXPECT_TRUE(Press(keys::kIns, true));
  EXPECT_EQ(drop().Vip(), 0);
  EXPECT_EQ(host.Row(0)[77], ' ');
}

// A level or minute count wider than 3 columns moves the rest of page 2's line: an
// edit writes the new value in the columns the page gave the old one, and a value
// too wide for them has the page drawn again. No stale digit either way.
TEST_F(HotKeys, EditsOfWideValuesLeaveNoStaleDigits) {
  // The field keeps the width it was drawn with: 1000 fills four columns, so 255 is written as "[
  // 255]". In the last case 100 minutes have passed since 16:05, so a limit of 1 shows -99; one
  // minute less gives -100, which needs a fourth column and forces the redraw.
  struct {
    const char* name;
    int level, limit, start_hour, start_minute;
    KeyCode key;
    int row;
    const char* field;  // columns 6.. after the edit; empty: as a fresh drawing
  } cases[] = {{"level_1000_up", 1000, 20, 17, 45, keys::kPgUp, 0, "[ 255]"},
               {"level_1000_down", 1000, 20, 17, 45, keys::kPgDn, 0, "[   0]"},
               {"level_3_wide", 300, 20, 17, 45, keys::kPgUp, 0, "[255]"},
               {"minutes_1000_down", 100, 1000, 17, 45, keys::kDown, 1, "[ 999]"},
               {"minutes_widen", 100, 1, 16, 5, keys::kDown, 1, ""}};
  for (const auto& c : cases) {
    drop().SetSecurityLevel(static_cast<uint16_t>(c.level));
    DoorSession.TimeLimit = static_cast<int16_t>(c.limit);
    DoorSession.StartTime = {static_cast<uint16_t>(c.start_hour),
                             static_cast<uint16_t>(c.start_minute), 0, 0};
    // Must come after the values are set, since this drawing fixes the column widths that the edit
    // has to respect.
    ShowStatusPage(BarPageCounters);
    std::string before = host.Row(c.row);
    EXPECT_TRUE(Press(c.key, true)) << c.name;
    std::string edited = host.Row(c.row);
    std::string field = c.field;
    // With no fixed text to expect, the page is drawn afresh and the edited row must already equal
    // it.
    if (field.empty()) {
      ShowStatusPage(BarPageCounters);
      EXPECT_EQ(edited, host.Row(c.row)) << c.name;
      EXPECT_EQ(edited.substr(5, 6), "[-100]") << c.name;
    } else {
      // Everything outside the brackets must be identical to the row before the key, which catches
      // both leftover digits and shifted text.
      EXPECT_EQ(edited, before.substr(0, 5) + field + before.substr(5 + field.size())) << c.name;
    }
  }
}

// Built without the fixture, which would set DropFileLoaded. The minutes stay at 0 even after
// Shift+Up.
TEST(HotKeysBare, NoDropFileShowsZeroMinutes) {
  test::TestHost host;
  InitializeModules();
  KitStartup();
  ASSERT_FALSE(DoorSession.DropFileLoaded);
  ShowStatusPage(BarPageCounters);
  EXPECT_EQ(host.Row(1).substr(0, 10), " Min [  0]");
  pc::TheMachine().memory.SetBda(pc::bda::kShiftFlags, kLeftShift);
  HandleSysopKey(keys::kUp, true);
  EXPECT_EQ(host.Row(1).substr(0, 10), " Min [  0]");
}

TEST_F(HotKeys, KillUserSweepsDownWhenSetAndUpWhenCleared) {
  ShowStatusPage(BarPageCounters);
  host.tones.changes.clear();
  EXPECT_TRUE(Press(keys::kDel, true));
  EXPECT_EQ(drop().KillUser(), 1);
  // 2001 tones, enough for every whole Hz from 4000 down to 2000 with both ends included, plus the
  // final change to 0 that silences the speaker. Index 2000 is therefore the last audible tone.
  ASSERT_EQ(host.tones.changes.size(), 2002u);
  EXPECT_EQ(host.tones.changes.front().hz, 4000u);
  EXPECT_EQ(host.tones.changes[2000].hz, 2000u);
  EXPECT_EQ(host.tones.changes.back().hz, 0u);
  EXPECT_EQ(host.Row(1)[61], 4);
  host.tones.changes.clear();
  EXPECT_TRUE(Press(keys::kDel, true));
  EXPECT_EQ(drop().KillUser(), 0);
  EXPECT_EQ(host.tones.changes.front().hz, 2000u);
  EXPECT_EQ(host.tones.changes[2000].hz, 4000u);
  EXPECT_EQ(host.Row(1)[61], ' ');
}

TEST_F(HotKeys, ScreenLinesToggleKeepsTheBarAndAttribute) {
  ShowStatusPage(BarPageAltKeys);
  // An attribute set by the door, which must survive the switch of screen height.
  pc::TheMachine().console.text_attr = 0x1F;
  EXPECT_TRUE(Press(keys::kEnd, true));
  EXPECT_TRUE(DoorSession.TallScreen);
  EXPECT_EQ(pc::TheMachine().video.rows(), 50);
  // The bar holds the top two rows, so the door's window begins at row 3 and grows down to the new
  // last row.
  EXPECT_EQ(pc::TheMachine().console.win_top(), 3);
  EXPECT_EQ(pc::TheMachine().console.win_bottom(), 50);
  EXPECT_EQ(host.Row(0).substr(0, 5), " Alt:");
  EXPECT_EQ(pc::TheMachine().console.text_attr, 0x1F);
  EXPECT_TRUE(Press(keys::kEnd, true));
  EXPECT_FALSE(DoorSession.TallScreen);
  EXPECT_EQ(pc::TheMachine().video.rows(), 25);
  EXPECT_EQ(pc::TheMachine().video.mode(), 3);
}

// The key is still consumed on an adapter without tall text modes, but the mode, the row count and
// TallScreen keep their values.
TEST(HotKeysMono, ScreenLinesOnAMonochromeAdapterStayAt25) {
  pc::MachineConfig mda;
  mda.adapter = pc::Adapter::kMda;
  test::TestHost host({"QRBPAGER.EXE"}, {}, mda);
  InitializeModules();
  KitStartup();
  EXPECT_FALSE(HasEgaVga());
  pc::TheMachine().memory.SetBda(pc::bda::kShiftFlags, kLeftShift);
  EXPECT_TRUE(HandleSysopKey(keys::kEnd, true));
  EXPECT_FALSE(DoorSession.TallScreen);
  EXPECT_EQ(pc::TheMachine().video.mode(), 7);
  EXPECT_EQ(pc::TheMachine().video.rows(), 25);
}

TEST(HotKeysExit, ThrowOutShowsTheCountdownAndEndsWithLevelOne) {
  test::TestHost host;
  test::TestPort caller;
  // The lambda captures nothing, so it reaches the port through CurrentTestPort. Run returns the
  // exit level once the key has ended the door.
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    test::CurrentTestPort()->Attach();
    DoorSession.AnsiOn = true;
    DoorSession.HostConfig.SetTextAt(501, 31, "Globrune BBS");
    HandleSysopKey(keys::kAltQ, true);
  });
  EXPECT_EQ(level, 1);
  EXPECT_EQ(caller.sent,
            "\x1b[0;1;37m\x1b[40m\x1b[2J\x07\r\nThe Sysop is throwing you out of the door!\r\n"
            "Standby as control returns to Globrune BBS\r\n5 4 3 2 1 Poff!");
  EXPECT_EQ(caller.dtr_log, "");  // no hang-up
}

// Unlike the throw-out, this ends with level 0 and toggles DTR, which drops the call.
TEST(HotKeysExit, LockOutZeroesTheLevelAndHangsUp) {
  test::TestHost host;
  test::TestPort caller;
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    test::CurrentTestPort()->Attach();
    DoorSession.DropFile.SetSecurityLevel(50);
    HandleSysopKey(keys::kAltL, true);
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(DoorSession.DropFile.SecurityLevel(), 0);
  EXPECT_EQ(caller.dtr_log, "01");
}

// Each run builds a new host and port and initialises the modules again, after which the noise
// must repeat byte for byte.
TEST(HotKeysExit, GarbageIsTheSameLineNoiseEveryRun) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    test::TestHost host;
    test::TestPort caller;
    InitializeModules();
    caller.Attach();
    EXPECT_TRUE(HandleSysopKey(keys::kAltG, true));
    EXPECT_GE(caller.sent.size(), 8u);
    EXPECT_LE(caller.sent.size(), 22u);
    for (char c : caller.sent) {
      // The cast is needed because char may be signed, which would make bytes above 127 negative.
      // The lower bound of 33 also keeps ESC (27) and the other control codes out of the noise.
      EXPECT_GE(static_cast<uint8_t>(c), 33);
      EXPECT_LE(static_cast<uint8_t>(c), 254);
    }
    if (run == 0)
      first = caller.sent;
    else
      EXPECT_EQ(caller.sent, first);
  }
}

// Every ESC the caller is sent starts a whole sequence (ESC [ parameters and a
// final letter), so the caller's next key never joins one.
std::string LoneEscape(const std::string& sent) {
  // Returns an empty string when all is well, otherwise a description of the first offender. "ESC
  // c" fails at the bracket test, and a sequence cut off before its final letter fails too,
  // because j has then reached the end.
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != '\x1b') continue;
    size_t j = i + 1;
    if (j < sent.size() && sent[j] == '[') {
      ++j;
      while (j < sent.size() && ((sent[j] >= '0' && sent[j] <= '9') || sent[j] == ';')) ++j;
      if (j < sent.size() && sent[j] >= 0x40 && sent[j] <= 0x7E) continue;
    }
    return "a lone ESC at " + std::to_string(i) + " of " + testing::PrintToString(sent);
  }
  return "";
}

TEST(Chat, CallerAndSysopInTheirColoursAndTheClosingEscStaysHome) {
  struct {
    const char* name;
    bool caller_ends;  // else the sysop's Esc
  } cases[] = {{"sysop ends", false}, {"caller ends", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHost host;
    test::TestPort caller;
    InitializeModules();
    KitStartup();
    caller.Attach();
    DoorSession.TimeLimitOn = false;
    // Alt-C from the sysop, then "Hi" Enter from the caller, "Yo" from the sysop, Esc,
    // then the caller's "c" for the door: after a lone ESC it would be ESC c, which
    // resets the caller's terminal.
    auto at = [&](int tenth, auto fn) { host.clock.After(tenth * 100'000, fn); };
    // Character 0 with scan code 0x2E is how an extended key arrives, unlike the typed letters
    // below, which carry a character.
    at(1, [] { pc::TheMachine().keyboard.Press(0, 0x2E, pc::shift::kAlt); });
    at(2, [&] { caller.Receive("H"); });
    at(3, [&] { caller.Receive("i"); });
    at(4, [&] { caller.Receive("\r"); });
    at(5, [] { pc::TheMachine().keyboard.Press('Y', 0x15); });
    at(6, [] { pc::TheMachine().keyboard.Press('o', 0x18); });
    if (c.caller_ends)
      at(7, [&] { caller.Receive("\x1b"); });
    else
      at(7, [] { pc::TheMachine().keyboard.Press(27, 0x01); });
    at(8, [&] { caller.Receive("c"); });
    // The wait itself advances the clock through the events above, so the whole chat happens
    // inside this call and only the byte after it comes back.
    EXPECT_EQ(DoorReadKey(), 'c');
    DoorWrite("c");
    const std::string you = "\x1b[0;1;36m", me = "\x1b[0;1;33m";
    // Each typed character is preceded by its author's colour. The closing Esc leaves only the
    // colour of whoever pressed it, never the ESC byte, so the door's "c" follows directly.
    EXPECT_EQ(caller.sent, you + "H" + you + "i" + "\r\n" + you + "\r" + me + "Y" + me + "o" +
                               (c.caller_ends ? you : me) + "c");
    EXPECT_EQ(LoneEscape(caller.sent), "");
    // The sysop's screen shows the same, nothing swallowed by a sequence.
    EXPECT_EQ(host.Row(0).substr(0, 3), "Hi ");
    EXPECT_EQ(host.Row(1).substr(0, 4), "Yoc ");
  }
}

TEST(Chat, AltCInsideAChatStartsNoOtherAndOneEscEndsIt) {
  test::TestHost host;
  test::TempDir dir;
  test::WriteFile(dir / "CHATSTART.ASC", "[start]\r\n");
  test::WriteFile(dir / "CHATEND.ASC", "[end]\r\n");
  test::TestPort caller;
  InitializeModules();
  KitStartup();
  caller.Attach();
  DoorSession.TimeLimitOn = false;
  // The directory needs its trailing slash for the two chat files to be found in it.
  DoorSession.HostConfig.SetTextAt(1798, 80, dir.path() + "/");
  auto at = [&](int tenth, auto fn) { host.clock.After(tenth * 100'000, fn); };
  at(1, [] { pc::TheMachine().keyboard.Press(0, 0x2E, pc::shift::kAlt); });
  at(2, [] { pc::TheMachine().keyboard.Press(0, 0x2E, pc::shift::kAlt); });  // handled, nothing
  at(3, [&] { caller.Receive("a"); });
  at(4, [&] { caller.Receive("\x1b"); });  // ends the one chat
  at(5, [&] { caller.Receive("z"); });
  // Had the second Alt-C opened a nested chat, the one Esc would have closed only that, and "z"
  // would have been taken as chat text.
  EXPECT_EQ(DoorReadKey(), 'z');
  const std::string you = "\x1b[0;1;36m";
  EXPECT_EQ(caller.sent, "[start]\r\n" + you + "a" + you + "[end]\r\n");
  EXPECT_EQ(LoneEscape(caller.sent), "");
}

}  // namespace

namespace {

// The erase-in-display sequences after Shift+End: on every screen height, with and
// without the bar, they blank exactly the rows of the window they name.
TEST(HotKeysScreenLines, EraseInDisplayOnEveryHeight) {
  struct {
    const char* name;
    pc::Adapter adapter;
    bool tall, bar;
    int rows;
  } heights[] = {{"25_bar", pc::Adapter::kVga, false, true, 25},
                 {"43_plain", pc::Adapter::kEga, true, false, 43},
                 {"43_bar", pc::Adapter::kEga, true, true, 43},
                 {"50_bar", pc::Adapter::kVga, true, true, 50}};
  const char* sequences[] = {"\x1b[0J", "\x1b[1J", "\x1b[2J"};
  for (const auto& h : heights) {
    for (const char* seq : sequences) {
      // A new machine for each sequence, so no erased rows or screen mode carry over.
      pc::MachineConfig config;
      config.adapter = h.adapter;
      test::TestHost host({"QRBPAGER.EXE"}, {}, config);
      InitializeModules();
      KitStartup();
      if (h.bar) ShowStatusPage(BarPageFunctionKeys);
      if (h.tall) {
        pc::TheMachine().memory.SetBda(pc::bda::kShiftFlags, kLeftShift);
        HandleSysopKey(keys::kEnd, true);
      }
      pc::Console& con = pc::TheMachine().console;
      ASSERT_EQ(pc::TheMachine().video.rows(), h.rows) << h.name;
      // GotoXY counts from the window's top, so screen row r is window row r - top + 1.
      const int top = h.bar ? 3 : 1;
      for (int r = top; r <= h.rows; ++r) {
        con.GotoXY(1, r - top + 1);
        // Stops at 79 columns, because a character in column 80 of the last row could wrap and
        // scroll the window.
        con.Write(std::string(79, 'X'));
      }
      const int row = h.rows - 10, col = 5;  // screen row of the cursor
      con.GotoXY(col, row - top + 1);
      DoorWrite(seq);
      // Skips the ESC, so a failure message does not send a control sequence to the terminal.
      std::string tag = std::string(h.name) + " " + (seq + 1);
      for (int r = top; r <= h.rows; ++r) {
        std::string got = host.Row(r - 1).substr(0, 79);
        std::string want(79, 'X');
        // seq[2] is the sequence's parameter digit. The cursor's own cell is erased by both 0 and
        // 1: with col 5, 0J blanks columns 5 to 79 of that row and 1J blanks columns 1 to 5.
        if (seq[2] == '0') {
          if (r == row) want.replace(col - 1, 79 - col + 1, 79 - col + 1, ' ');
          if (r > row) want.assign(79, ' ');
        } else if (seq[2] == '1') {
          if (r == row) want.replace(0, col, col, ' ');
          if (r < row) want.assign(79, ' ');
        } else {
          want.assign(79, ' ');
        }
        EXPECT_EQ(got, want) << tag << " row " << r;
      }
      if (h.bar) {
        // The bar lies outside the window, so even a full erase must leave its text.
        EXPECT_NE(host.Row(0).find("F1"), std::string::npos) << tag;
      }
      // 2J also homes the cursor to the window's first row; the other two leave it where it was.
      EXPECT_EQ(con.WhereY(), seq[2] == '2' ? 1 : row - top + 1) << tag;
    }
  }
}

}  // namespace
