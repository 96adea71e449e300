// A door waiting for a key until a deadline, and a door at long work that still
// answers the line, the sysop and the clock.
#include <gtest/gtest.h>

#include "kit/console/key_input.h"
#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

constexpr int64_t kSecond = 1'000'000;

class TimedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    DoorSession.TimeLimit = 24 * 60;
    DoorSession.AnsiOn = true;
    port_ = std::make_unique<test::TestPort>();
    the_host = &host;
  }
  int Door(void (*body)()) {
    static void (*b)();
    b = body;
    return host.Run([] {
      b();
      dos::Halt(-1 & 0xFF);
    });
  }
  test::TestPort& port() { return *port_; }

 public:
  // Seconds of work in twentieths, the kit served after each.
  static void Work(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      the_host->clock.Advance(kSecond / 20);
      DoorService();
    }
  }
  static test::TestHost* the_host;

 protected:
  test::TestHost host;
  std::unique_ptr<test::TestPort> port_;
};
test::TestHost* TimedWait::the_host = nullptr;

TEST_F(TimedWait, DeadlinePassesWithNoKey) {
  int64_t start = host.clock.LocalMicros();
  EXPECT_EQ(DoorReadKeyTimed(5000), 0);
  int64_t waited = host.clock.LocalMicros() - start;
  EXPECT_GE(waited, 5 * kSecond);
  EXPECT_LT(waited, 6 * kSecond);
  EXPECT_EQ(port().sent, "");
  // A short deadline still waits a tick rather than returning at once.
  start = host.clock.LocalMicros();
  EXPECT_EQ(DoorReadKeyTimed(1), 0);
  EXPECT_GT(host.clock.LocalMicros(), start);
}

TEST_F(TimedWait, KeysBeforeTheDeadlineAreDecodedAsDoorReadKeys) {
  host.clock.After(2 * kSecond, [this] { port().Receive("\x1b[A"); });
  EXPECT_EQ(DoorReadKeyTimed(10000), keys::kUp);
  EXPECT_TRUE(DoorSession.KeyExtended);
  host.clock.After(kSecond, [] { pc::TheMachine().keyboard.Press('q', 0x10); });
  EXPECT_EQ(DoorReadKeyTimed(10000), 'q');
  EXPECT_FALSE(DoorSession.KeyFromRemote);
}

// Asking again after every deadline must not keep an idle caller on the line.
TEST_F(TimedWait, PromptAskedAgainStillEndsAnIdleCall) {
  DoorSession.TimeLimitOn = false;
  int64_t start = host.clock.LocalMicros();
  int level = Door([] {
    for (;;) DoorReadKeyTimed(30000);
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(port().sent.find("\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec."), 0u)
      << port().sent;
  EXPECT_NE(port().sent.find("TAMRIX: Inactivity occured at 17:47:59"), std::string::npos);
  EXPECT_LT(host.clock.LocalMicros() - start, 181 * kSecond);
  EXPECT_EQ(port().dtr_log, "01");
}

TEST_F(TimedWait, SysopsHangUpKeyEndsATimedWait) {
  host.clock.After(kSecond, [] { pc::TheMachine().keyboard.Press(0, 0x23); });  // Alt-H
  EXPECT_EQ(Door([] { DoorReadKeyTimed(60000); }), 0);
  EXPECT_EQ(port().dtr_log, "01");
}

// A hot key during long work is carried out; the door's own keys wait for it.
TEST_F(TimedWait, WorkTakesTheSysopsKeysAndLeavesOthers) {
  pc::TheMachine().keyboard.Press(0, 0x3C);  // F2
  pc::TheMachine().keyboard.Press('x', 0x2D);
  Work(2);
  EXPECT_TRUE(DoorSession.StatusBarShown);
  EXPECT_EQ(DoorSession.StatusPage, BarPageCounters);
  EXPECT_EQ(DoorReadKey(), 'x');
}

// What the host brings in (here the clock's events; on a real machine the sysop's
// terminal and consoles) is looked at during the work too, not only in waits.
TEST_F(TimedWait, WorkLooksAtTheHostsSources) {
  host.clock.After(kSecond, [] { pc::TheMachine().keyboard.Press(0, 0x23); });  // Alt-H
  EXPECT_EQ(Door([] { Work(5); }), 0);
  EXPECT_EQ(port().dtr_log, "01");
}

TEST(TimedWorkEnds, LostCarrierHangUpKeyAndTimeLimit) {
  struct {
    const char* name;
    void (*meanwhile)(test::TestPort&);
    int level;
    const char* seen;
  } const cases[] = {
      {"carrier_lost", [](test::TestPort& p) { p.carrier = false; }, 99, nullptr},
      {"sysop_hangs_up",
       [](test::TestPort&) { pc::TheMachine().keyboard.Press(0, 0x23); },  // Alt-H
       0, nullptr},
      {"time_limit", [](test::TestPort&) { DoorSession.TimeLimit = 1; }, 0,
       "Your time limit has expired, please call back tomorrow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHost host;
    TimedWait::the_host = &host;
    InitializeModules();
    DoorSession.TimeLimit = 24 * 60;
    DoorSession.StartTime = {17, 45, 0, 0};
    test::TestPort port;
    c.meanwhile(port);
    int level = host.Run([] {
      TimedWait::Work(120);
      dos::Halt(-1 & 0xFF);
    });
    EXPECT_EQ(level, c.level);
    if (c.seen) {
      EXPECT_NE(port.sent.find(c.seen), std::string::npos) << port.sent;
    }
  }
}

}  // namespace
