/*
 * Measures time with the BIOS day-tick counter, which starts again from zero at midnight, and
 * waits by polling it or by a BIOS call. A timer keeps its start and end as tick values, and a
 * current tick below the start is read as a passed midnight. Waits in ticks give up the time slice
 * between polls.
 */
#include "comm/timers.h"

#include "platform/pc/machine.h"

void ReleaseTimeSlice() {
  pc::Registers r;
  r.ax = 0x1000;
  pc::TheMachine().cpu.Intr(0x15, r);
}

int32_t TicksToSeconds(int32_t ticks) {
  // Adding 9, about half a second, rounds to the nearest second: 9 ticks give 0 and 10 give 1.
  return static_cast<int32_t>((static_cast<int64_t>(ticks) + 9) * 92 / 1675);
}

int32_t SecondsToTicks(int32_t seconds) {
  return static_cast<int32_t>(static_cast<int64_t>(seconds) * 1675 / 92);
}

int32_t TickCount() {
  pc::Machine& m = pc::TheMachine();
  // The timer interrupt must not change the counter between its two halves.
  pc::InterruptGuard guard(m.cpu);
  return static_cast<int32_t>(m.memory.PeekLong(0x40, pc::bda::kTickCount));
}

void StartTimer(EventTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTicks = TickCount();
  timer.ExpireTicks = timer.StartTicks + ticks;
}

void StartTimerSeconds(EventTimer& timer, int32_t seconds) {
  StartTimer(timer, SecondsToTicks(seconds));
}

bool TimerExpired(EventTimer timer) {
  int32_t now = TickCount();
  if (now > timer.ExpireTicks) return true;
  // With a start of 1573000 and an end of 1573100, tick 61 of the new day counts as 1573101 and
  // the timer is over.
  if (now < timer.StartTicks) return now + TicksPerDay > timer.ExpireTicks;
  return false;
}

int32_t ElapsedTicks(EventTimer timer) {
  int32_t now = TickCount();
  if (now >= timer.StartTicks) return now - timer.StartTicks;
  return TicksPerDay - timer.StartTicks + now;
}

int32_t ElapsedSeconds(EventTimer timer) {
  return TicksToSeconds(ElapsedTicks(timer));
}

void DelayTicks(int32_t ticks) {
  if (ticks <= 0) return;
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  EventTimer t;
  StartTimer(t, ticks);
  while (!TimerExpired(t)) ReleaseTimeSlice();
}

void DelayMilliseconds(uint16_t milliseconds) {
  if (milliseconds == 0) return;
  // The BIOS wait service keeps the millisecond meaning on any processor speed,
  // where a calibrated count loop would not fit 16 bits on a fast one.
  uint32_t micros = static_cast<uint32_t>(milliseconds) * 1000;
  // CX:DX takes the microseconds: 1500 ms is 0x16E360, so CX is 0x16 and DX 0xE360.
  pc::Registers r;
  r.set_ah(0x86);
  r.cx = static_cast<uint16_t>(micros >> 16);
  r.dx = static_cast<uint16_t>(micros);
  pc::TheMachine().cpu.Intr(0x15, r);
}

void InitTimers() {}
