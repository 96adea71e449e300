// The door's hooks: told around the sysop's chat, at the warnings, and once before
// the program ends by whatever path, with the kit's texts where they always were.
#include "kit/session/door_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

constexpr int64_t kSecond = 1'000'000;
std::vector<std::string> told;
test::TestPort* the_port = nullptr;

// What the caller had been sent when the hook ran.
std::string SentSoFar() {
  return the_port ? the_port->sent : std::string();
}

TEST(DoorHooks, ChatIsAnnouncedBeforeAndTheDoorRedrawsAfter) {
  test::TestHost host;
  InitializeModules();
  DoorSession.TimeLimitOn = false;
  told.clear();
  DoorHooks.BeforeChat = [] {
    told.push_back("before, keys waiting: " + std::to_string(pc::TheMachine().keyboard.HasKey()));
  };
  DoorHooks.AfterChat = [] {
    told.push_back("after");
    DoorWrite("REDRAWN");
  };
  host.Type('h');
  // Local type-ahead is dropped after each key: the sysop's Esc comes a second later.
  host.clock.After(kSecond, [&] { host.Type(27); });
  EXPECT_TRUE(HandleSysopKey(keys::kAltC, true));
  EXPECT_EQ(told, (std::vector<std::string>{"before, keys waiting: 1", "after"}));
  EXPECT_NE(host.Row(0).find("hREDRAWN"), std::string::npos) << host.Row(0);
}

TEST(DoorHooks, WarningsAreToldAfterTheirTexts) {
  test::TestHost host;
  InitializeModules();
  test::TestPort port;
  the_port = &port;
  told.clear();
  DoorSession.TimeLimit = 3;
  DoorSession.StartTime = {17, 45, 0, 0};
  DoorHooks.TimeWarning = [] { told.push_back("time: " + SentSoFar()); };
  DoorHooks.InactivityWarning = [] { told.push_back("idle: " + SentSoFar()); };
  host.clock.After(130 * kSecond, [&] { port.Receive("a"); });
  EXPECT_EQ(DoorReadKey(), 'a');
  the_port = nullptr;
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0],
            "time: \x1b[1A\x07\x07Warning: Less then 2 minutes remaining for this call."
            "\x1b[1B\x1b[53D");
  EXPECT_EQ(told[1].substr(told[0].size()),
            "\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D");
}

// Every way out runs the hook once, and the kit's own end after it: the door's
// log has the call's end at the level the program ends with.
TEST(DoorHooks, BeforeExitRunsOnceOnEveryPathAndTheKitStillEnds) {
  struct {
    const char* name;
    void (*body)();
    void (*hook)();
    int level;
  } const cases[] = {
      {"halt", [] { dos::Halt(3); }, [] { told.push_back("saved"); }, 3},
      {"hang_up_key", [] { HandleSysopKey(keys::kAltH, true); }, [] { told.push_back("saved"); },
       0},
      {"hook_ends_itself", [] { dos::Halt(3); },
       [] {
         told.push_back("saved");
         dos::Halt(7);
       },
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::TestHost host({"QRBPAGER.EXE"}, {"TAMRIX_DOOR_LOG=C:\\DOOR.LOG"});
    dos::AttachFileSystem(&host.files, {{'C', dir.path()}});
    told.clear();
    static void (*body)();
    static void (*hook)();
    body = c.body;
    hook = c.hook;
    int level = host.RunDoor([] {
      DoorHooks.BeforeExit = hook;
      body();
    });
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(told, std::vector<std::string>{"saved"});
    std::string log = test::ReadFile(dir / "DOOR.LOG");
    EXPECT_NE(log.find("call ended, level " + std::to_string(c.level) + "\r\n"), std::string::npos)
        << log;
  }
}

}  // namespace
