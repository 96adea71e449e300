/*
 * Runs a door on a test host without host files and checks the session record that the startup
 * fills in, then what the exit handler puts back. RunDoor covers startup and exit in one call and
 * returns the exit level; Run takes a body that calls InitializeModules and KitStartup itself,
 * which leaves room for work before them. DoorSession and the machine are globals, so they can
 * still be read after the run has ended.
 */
#include "kit/kit_startup.h"

#include <gtest/gtest.h>

#include "kit/console/key_input.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "tests/support/test_host.h"

namespace {

TEST(KitStartup, LocalRunWithoutHostFilesHasTheDefaults) {
  test::TestHost host;
  ASSERT_EQ(host.RunDoor(), 0);
  const DoorSessionRecord& s = DoorSession;
  EXPECT_TRUE(s.LocalMode);
  EXPECT_FALSE(s.AnsiOn);
  EXPECT_FALSE(s.CarrierCheck);
  EXPECT_FALSE(s.QuietMode);
  EXPECT_TRUE(s.DirectScreenWrites);
  EXPECT_FALSE(s.Monochrome);
  EXPECT_FALSE(s.TimeLimitOn);  // no caller's record, no limit
  EXPECT_TRUE(s.ShowErrorScreen);
  EXPECT_TRUE(s.MacroCodesOn && s.PipeCodesOn && s.ColorCodesOn);
  EXPECT_EQ(s.NodeNumber, 0);
  EXPECT_FALSE(s.DropFileLoaded || s.ConfigLoaded);
  EXPECT_EQ(s.StatusTextColor, 0);
  EXPECT_EQ(s.StatusHighlightColor, 4);
  EXPECT_EQ(s.StatusBackColor, 15);
  EXPECT_EQ(s.InactivityTimeout, 180);
  EXPECT_EQ(s.InactivityWarning, 120);
  EXPECT_EQ(s.PortInBufferSize, 5000);
  EXPECT_EQ(s.PortOutBufferSize, 5000);
  EXPECT_EQ(s.Port, nullptr);
  EXPECT_EQ(s.StartVideoMode, 3);
  EXPECT_EQ(s.StartTextAttr, 0x07);
  EXPECT_EQ(host.out(), "");

  // Without a configuration the colour strings are complete ANSI sequences.
  const HostConfigRecord& c = s.HostConfig;
  EXPECT_EQ(c.ThemeColor(1), "\x1b[0;37m");
  EXPECT_EQ(c.ThemeColor(2), "\x1b[0;1;34m");
  EXPECT_EQ(c.ThemeColor(3), "\x1b[0;1;37m");
  EXPECT_EQ(c.ThemeColor(4), "\x1b[0;34m");
  EXPECT_EQ(c.SysopChatColor(), "\x1b[0;1;33m");
  EXPECT_EQ(c.CallerChatColor(), "\x1b[0;1;36m");
}

TEST(KitStartup, MonochromeStartForcesBarColours) {
  pc::MachineConfig mono;
  // Mode 7 is the monochrome text mode. The highlight colour becomes 0 here, where a colour start
  // gives 4.
  mono.start_mode = 7;
  test::TestHost host({"QRBPAGER.EXE"}, {}, mono);
  ASSERT_EQ(host.RunDoor(), 0);
  EXPECT_TRUE(DoorSession.Monochrome);
  EXPECT_EQ(DoorSession.StartVideoMode, 7);
  EXPECT_EQ(DoorSession.StatusTextColor, 0);
  EXPECT_EQ(DoorSession.StatusHighlightColor, 0);
  EXPECT_EQ(DoorSession.StatusBackColor, 15);
}

TEST(KitStartup, ExitHandlerRestoresStartModeAndChainsToItsPredecessor) {
  // Static storage lets the lambdas below use the flag without a capture.
  static bool predecessor_ran;
  predecessor_ran = false;
  test::TestHost host;
  int level = host.Run([] {
    // Set before the startup, so that the kit's exit handler finds it in place and has a
    // predecessor to chain to.
    dos::Program().exit_proc = [] { predecessor_ran = true; };
    InitializeModules();
    KitStartup();
    pc::TheMachine().console.TallMode();
    pc::TheMachine().console.text_attr = 0x1E;
    dos::Halt(5);
  });
  EXPECT_EQ(level, 5);
  EXPECT_TRUE(predecessor_ran);
  EXPECT_EQ(pc::TheMachine().video.rows(), 25);
  EXPECT_EQ(pc::TheMachine().video.mode(), 3);
  EXPECT_EQ(pc::TheMachine().console.text_attr, 0x07);
}

}  // namespace

namespace {

TEST(KitStartup, ARunJustAfterMidnightWithoutHostFilesIsNotTimedOut) {
  test::TestHost host;
  host.clock.Set(pc::FromDateTime(2001, 1, 1, 0, 0, 30));
  // Times are in microseconds: the key comes at 00:00:31, well inside the 180 second inactivity
  // limit.
  host.clock.After(1'000'000, [] { pc::TheMachine().keyboard.Press('k', 0x25); });
  static KeyCode key;
  int level = host.RunDoor([] { key = DoorReadKey(); });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(host.out(), "");
}

}  // namespace
