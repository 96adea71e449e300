#include "comm/timers.h"

#include <gtest/gtest.h>

#include "platform/pc/host_clock.h"
#include "tests/support/test_host.h"

namespace {

// Puts the fake clock at a given BIOS tick of 1 January 2001, or of a later day.
void AtTick(test::TestHost& host, int64_t tick, int day = 1) {
  int64_t midnight = pc::FromDateTime(2001, 1, day, 0, 0, 0);
  // The first microsecond at which the counter reads `tick`.
  int64_t micros = (tick * pc::kMicrosPerDay + pc::kTicksPerDay - 1) / pc::kTicksPerDay;
  host.clock.Set(midnight + micros);
}

TEST(Timers, TickSecondConversions) {
  EXPECT_EQ(TicksToSeconds(0), 0);
  EXPECT_EQ(TicksToSeconds(9), 0);
  EXPECT_EQ(TicksToSeconds(10), 1);
  EXPECT_EQ(SecondsToTicks(1), 18);
  EXPECT_EQ(SecondsToTicks(60), 1092);
  EXPECT_EQ(TicksToSeconds(SecondsToTicks(180)), 180);
}

TEST(Timers, ExpiryAcrossMidnight) {
  test::TestHost host;
  AtTick(host, TicksPerDay - 100);
  EventTimer t;
  StartTimer(t, 200);
  EXPECT_EQ(t.ExpireTicks, 1573140);
  struct {
    int64_t tick;
    int day;
    bool expired;
  } steps[] = {{TicksPerDay - 1, 1, false}, {50, 2, false}, {100, 2, false}, {101, 2, true}};
  for (const auto& s : steps) {
    AtTick(host, s.tick, s.day);
    EXPECT_EQ(TimerExpired(t), s.expired) << s.tick;
  }
}

TEST(Timers, ExpiryWithoutWrap) {
  test::TestHost host;
  AtTick(host, 0);
  EventTimer t;
  StartTimer(t, 10);
  AtTick(host, 10);
  EXPECT_FALSE(TimerExpired(t));
  AtTick(host, 11);
  EXPECT_TRUE(TimerExpired(t));
  StartTimer(t, -5);
  EXPECT_TRUE(TimerExpired(t));
}

TEST(Timers, ElapsedAcrossMidnightAndTheOneDayClamp) {
  test::TestHost host;
  AtTick(host, 1573000);
  EventTimer t;
  StartTimer(t, 10'000'000);
  EXPECT_EQ(t.ExpireTicks - t.StartTicks, TicksPerDay);
  AtTick(host, 40, 2);
  EXPECT_EQ(ElapsedTicks(t), 80);
  EXPECT_EQ(ElapsedSeconds(t), 4);
}

TEST(Timers, DelaysWaitOnTheClock) {
  test::TestHost host;
  int64_t start = host.clock.LocalMicros();
  DelayMilliseconds(0);
  DelayTicks(0);
  DelayTicks(-3);
  EXPECT_EQ(host.clock.LocalMicros(), start);
  DelayMilliseconds(250);
  EXPECT_EQ(host.clock.LocalMicros() - start, 250'000);
  EventTimer t;
  StartTimer(t, 9);
  DelayTicks(9);
  EXPECT_TRUE(TimerExpired(t));
  EXPECT_EQ(ElapsedTicks(t), 10);  // a short wait ends on the first tick past the expiry
}

// The host clock runs on while the counter is read byte by byte. A timer started
// just as the low byte rolls over must still start at that tick, never about 255
// ticks ahead (which reads as a day gone by).
TEST(Timers, ATimerStartedAtAnyLowByteEdgeStartsAtThatEdge) {
  test::TestHost host;
  host.clock.SetReadStep(1);
  int64_t midnight = pc::FromDateTime(2001, 1, 1, 0, 0, 0);
  int torn = 0;
  for (int64_t edge = 256; edge < TicksPerDay; edge += 256) {
    int64_t at = midnight + (edge * pc::kMicrosPerDay + pc::kTicksPerDay - 1) / pc::kTicksPerDay;
    for (int64_t before = 0; before < 24; ++before) {
      host.clock.Set(at - before);
      EventTimer t;
      StartTimer(t, 10);
      int32_t elapsed = ElapsedTicks(t);
      bool consistent = (t.StartTicks == edge - 1 || t.StartTicks == edge) && elapsed >= 0 &&
                        elapsed <= 1 && !TimerExpired(t);
      if (!consistent && ++torn <= 3)
        ADD_FAILURE() << "edge " << edge << " - " << before << " us: started at " << t.StartTicks
                      << ", elapsed " << elapsed;
    }
  }
  EXPECT_EQ(torn, 0);
}

}  // namespace
