// Event timers in BIOS clock ticks (about 18.2 a second) and millisecond delays.
#pragma once

#include <cstdint>

struct EventTimer {
  int32_t StartTicks = 0;
  int32_t ExpireTicks = 0;  // may pass the day's end; not reduced modulo a day
};

constexpr int32_t TicksPerDay = 1573040;

int32_t TicksToSeconds(int32_t ticks);
int32_t SecondsToTicks(int32_t seconds);
int32_t TickCount();  // the BIOS day-tick counter
void StartTimer(EventTimer& timer, int32_t ticks);
void StartTimerSeconds(EventTimer& timer, int32_t seconds);
bool TimerExpired(EventTimer timer);
int32_t ElapsedTicks(EventTimer timer);
int32_t ElapsedSeconds(EventTimer timer);
void DelayTicks(int32_t ticks);
// The multitasker's time-slice release: a wait costs no CPU, and the machine's
// devices (the port's interrupt handler among them) keep running.
void ReleaseTimeSlice();
void DelayMilliseconds(uint16_t milliseconds);

void InitTimers();
