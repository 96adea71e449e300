#include "kit/console/minutes_left.h"

#include "kit/session/door_session.h"
#include "platform/dos/clock.h"

int16_t MinutesLeft() {
  dos::Time now = dos::GetTime();
  int start_hour = DoorSession.StartTime.hour;
  int hour = now.hour;
  // Only the one passage of midnight that a call started in the last hour can see.
  if (start_hour == 23 && hour == 0) hour = 24;
  int left =
      DoorSession.TimeLimit + DoorSession.StartTime.minute - now.minute - (hour - start_hour) * 60;
  return static_cast<int16_t>(left);
}
