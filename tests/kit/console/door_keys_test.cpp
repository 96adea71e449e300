// The door's own sysop keys: offered on the local keyboard like the kit's, listed
// on their page of the status bar, and never taken from the caller.
#include <gtest/gtest.h>

#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/pc/machine.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// Registers the door's own sysop keys and checks which codes are accepted, how a key press is
// routed and how the keys are laid out on the status bar. Local presses go through the host's
// keyboard and caller bytes through the port, so one code can be tried from both sides. Actions
// that matter to a result bump a shared counter, which is zeroed before each test.
constexpr int64_t kSecond = 1'000'000;
// An extended key is its scan code plus 0x80: Alt-D has scan code 0x20 and becomes 0xA0.
constexpr KeyCode kAltD = 0xA0, kAltK = 0xA5, kShiftF3 = 0xD6, kF5 = 0xBF;
int deleted = 0;

class DoorKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    DoorSession.TimeLimitOn = false;
    deleted = 0;
  }
  test::TestHost host;
};

TEST_F(DoorKeys, OnlyFreeExtendedKeysUpToTen) {
  auto act = [] { ++deleted; };
  struct {
    const char* name;
    KeyCode key;
  } const refused[] = {{"letter", 'd'},
                       {"control", 8},
                       {"f1", keys::kF1},
                       {"f10", keys::kF10},
                       {"alt_c", keys::kAltC},
                       {"alt_h", keys::kAltH},
                       {"alt_z_on_page", keys::kAltZ},
                       {"up", keys::kUp},
                       {"del", keys::kDel}};
  for (const auto& r : refused) EXPECT_FALSE(AddSysopKey(r.key, "No", act)) << r.name;
  EXPECT_TRUE(AddSysopKey(kAltD, "Delete", act));
  EXPECT_FALSE(AddSysopKey(kAltD, "Again", act));  // taken
  EXPECT_FALSE(AddSysopKey(kAltK, "None", nullptr));
  const KeyCode more[] = {0x9E, 0xB0, 0xA1, 0xA5, 0xA7, 0x91, 0x92, 0x93, 0x95};
  // With Alt-D these nine make ten. 0xA5 is kAltK again, so the refusal for its null action must
  // not have left the key taken.
  for (KeyCode k : more) EXPECT_TRUE(AddSysopKey(k, "x", act)) << int(k);
  EXPECT_EQ(DoorKeyCount(), kMaxDoorKeys);
  EXPECT_FALSE(AddSysopKey(kShiftF3, "Eleventh", act));
  // An empty label with a null action removes the key. The count drops to nine, and the key
  // refused just before now fits.
  EXPECT_TRUE(AddSysopKey(kAltD, "", nullptr));  // removed: room again
  EXPECT_TRUE(AddSysopKey(kShiftF3, "Eleventh", act));
}

TEST_F(DoorKeys, TheSysopsKeyActsAndTheWaitGoesOn) {
  test::TestPort port;
  AddSysopKey(kAltD, "Delete", [] { ++deleted; });
  host.clock.After(kSecond, [&] { host.Type(0, 0x20); });  // Alt-D
  // The caller's byte of the same code is the caller's character.
  host.clock.After(2 * kSecond, [&] { port.Receive("\xa0"); });
  // The local Alt-D at 1 s runs its action inside the wait and is not returned. What comes back is
  // the caller's byte at 2 s, and since both have the value 0xA0, KeyFromRemote is what tells them
  // apart.
  EXPECT_EQ(DoorReadKey(), kAltD);
  EXPECT_TRUE(DoorSession.KeyFromRemote);
  EXPECT_EQ(deleted, 1);

  DoorSession.SysopKeysOff = true;  // then the door reads it as its key
  host.Type(0, 0x20);
  EXPECT_EQ(DoorReadKey(), kAltD);
  EXPECT_TRUE(DoorSession.KeyExtended);
  EXPECT_EQ(deleted, 1);
}

TEST_F(DoorKeys, AltPageLeadsToThePageOfTheDoorsKeys) {
  ShowStatusPage(BarPageAltKeys);
  EXPECT_EQ(host.Row(1).find("Door's keys"), std::string::npos);  // none yet

  AddSysopKey(kAltD, "Delete last line", [] {});
  AddSysopKey(kShiftF3, "Reload", [] {});
  ShowStatusPage(BarPageAltKeys);
  EXPECT_EQ(host.Row(1).substr(56), "     [F5] Door's keys" + std::string(3, ' '));
  EXPECT_TRUE(HandleSysopKey(kF5, true));
  EXPECT_EQ(DoorSession.StatusPage, BarPageDoorKeys);
  // Each key gets a cell of 15 columns and its label is cut to fit: " [Alt-D] " uses 9, leaving 6
  // for "Delete".
  EXPECT_EQ(host.Row(0), " [Alt-D] Delete [Shift-F3] Rel" + std::string(50, ' '));
  EXPECT_EQ(host.Row(1), std::string(80, ' '));
  // The mask keeps the foreground colour; column 2 is the "A" of "Alt-D" and column 9 the "D" of
  // "Delete".
  EXPECT_EQ(pc::TheMachine().video.Attr(0, 2) & 0x0F, DoorSession.StatusHighlightColor);  // "Alt-D"
  EXPECT_EQ(pc::TheMachine().video.Attr(0, 9) & 0x0F, DoorSession.StatusTextColor);  // "Delete"
  EXPECT_TRUE(HandleSysopKey(kF5, true));                                            // and back
  EXPECT_EQ(DoorSession.StatusPage, BarPageAltKeys);
}

TEST_F(DoorKeys, TenKeysFitTheBar) {
  for (KeyCode k = 0xD4; k <= 0xDD; ++k) AddSysopKey(k, "Something long", [] {});  // Shift-F1..F10
  ShowStatusPage(BarPageDoorKeys);
  EXPECT_EQ(host.Row(0).substr(0, 16), " [Shift-F1] Som ");
  // Five cells of 15 fill columns 0 to 74, so the tenth key starts at column 60 of the second row
  // and the longer "Shift-F10" leaves its label two letters.
  EXPECT_EQ(host.Row(1).substr(60, 16), " [Shift-F10] So ");
  EXPECT_EQ(host.Row(1).substr(76), "    ");
}

}  // namespace
