// A door waiting for a key with nothing happening: its time-slice releases sleep
// longer once it has been quiet for a while, and whatever happens still ends the
// sleep at once. Counted on the fake clock, so nothing here depends on speed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/console/key_input.h"
#include "kit/kit_startup.h"
#include "kit/session/host_records.h"
#include "platform/pc/machine.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/uart_rig.h"

namespace {

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kEventAfter = 10 * kSecond + 12'345;  // inside a long sleep

std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A remote caller on COM1 through the UART, and a door waiting for its key.
struct IdleDoor {
  test::ScriptedLine line;
  test::TempDir dir;
  std::unique_ptr<test::TestHost> host;
  IdleDoor() {
    DropFileRecord d;
    d.SetLocalFlag(0);
    d.SetAnsiFlag(1);
    d.SetTimeLeft(60);
    d.SetCommPort(1);
    HostConfigRecord c;
    test::WriteFile(dir / "PCEDOOR.DA0", Bytes(d.data(), d.size()));
    test::WriteFile(dir / "EXPRESS.CF0", Bytes(c.data(), c.size()));
    host = std::make_unique<test::TestHost>(std::vector<std::string>{"QRBPAGER.EXE"},
                                            std::vector<std::string>{"PCEXPRESS=" + dir.path()},
                                            test::ConfigFor(&line, {}));
  }
};

IdleDoor* door = nullptr;
std::function<void(IdleDoor&)> happening;
int64_t wait_began = 0, wait_ended = 0;
KeyCode got = 0;

void WaitWhileSomethingHappens() {
  door->host->clock.ClearSleeps();
  wait_began = door->host->clock.LocalMicros();
  door->host->clock.At(wait_began + kEventAfter, [] { happening(*door); });
  got = WaitForKey();
  wait_ended = door->host->clock.LocalMicros();
}

struct Happening {
  const char* what;
  std::function<void(IdleDoor&)> make;
  int level;       // how the door ends: 0 with the key read, 99 for the carrier
  KeyCode key;     // the key the wait gave
  int64_t device;  // what the hardware adds: a lone byte waits for the FIFO's timeout
};

// Four character times of 10 bits at the host's 38400 baud, each a whole microsecond.
constexpr int64_t kFifoTimeout = 4 * ((10 * kSecond + 38399) / 38400);

TEST(IdleWait, SleepsLengthenWhenQuietAndAnEventEndsALongSleepAtOnce) {
  const Happening happenings[] = {
      {"a key", [](IdleDoor& d) { d.host->Type('k'); }, 0, 'k', 0},
      {"a line byte", [](IdleDoor& d) { d.line.Push("x"); }, 0, 'x', kFifoTimeout},
      {"a carrier drop", [](IdleDoor& d) { d.line.inputs.dcd = false; }, 99, 0, 0},
  };
  for (const Happening& h : happenings) {
    SCOPED_TRACE(h.what);
    IdleDoor d;
    door = &d;
    happening = h.make;
    got = 0;
    wait_ended = -1;
    int level = d.host->RunDoor(WaitWhileSomethingHappens);
    int64_t ended = wait_ended >= 0 ? wait_ended : d.host->clock.LocalMicros();
    EXPECT_EQ(level, h.level);
    EXPECT_EQ(got, h.key);
    // Seen at the moment it happened, not a slice later.
    EXPECT_GE(ended - wait_began, kEventAfter);
    EXPECT_LE(ended - wait_began, kEventAfter + h.device);

    int first_second = 0, quiet = 0;
    bool cut_short = false;
    for (const host::FakeClock::Sleep& s : d.host->clock.sleeps()) {
      int64_t at = s.at - wait_began;
      if (at >= kEventAfter) break;
      if (at + s.allowed > kEventAfter) {
        // The sleep the event fell into was cut short where it happened.
        EXPECT_EQ(at + s.slept, kEventAfter);
        EXPECT_EQ(s.allowed, pc::Machine::kQuietSlice);
        cut_short = true;
      } else if (at < kSecond) {
        ++first_second;
        EXPECT_LE(s.allowed, pc::Machine::kIdleSlice) << at;
      } else if (at >= 2 * kSecond) {
        ++quiet;
        EXPECT_EQ(s.allowed, pc::Machine::kQuietSlice) << at;
      }
    }
    EXPECT_GE(first_second, 20);  // awake while things may still follow
    // From the second quiet second to the event: at most four wake-ups a second.
    int64_t quiet_span = kEventAfter - 2 * kSecond;
    EXPECT_LE(quiet, 4 * quiet_span / kSecond + 1);
    EXPECT_GE(quiet, 4 * quiet_span / kSecond - 1);
    EXPECT_TRUE(cut_short);
  }
}

// The kit's timers read the BIOS ticks: a long wait ends within a quiet slice of its
// time, and a short one that follows an event is not slowed at all.
TEST(IdleWait, TimedWaitsEndNearTheirTime) {
  IdleDoor d;
  door = &d;
  static int32_t long_late, short_late;
  ASSERT_EQ(d.host->RunDoor([] {
    for (int32_t ticks : {5 * 18, 3}) {
      EventTimer t;
      StartTimer(t, ticks);
      DelayTicks(ticks);
      (ticks > 18 ? long_late : short_late) = ElapsedTicks(t) - ticks;
      pc::TheMachine().keyboard.Press('a', 0, 0);  // an event before the next wait
      pc::TheMachine().Idle();
    }
  }),
            0);
  EXPECT_GE(long_late, 1);
  EXPECT_LE(long_late, pc::Machine::kQuietSlice * 1675 / 92 / kSecond + 1);
  EXPECT_EQ(short_late, 1);  // the first tick past its expiry
}

}  // namespace
