// The door's own procedures the kit calls at its turns: around the sysop's chat
// and shell, at the time and inactivity warnings, and once before the program ends
// by any path. Each is null (nothing called) until the door sets it.
#pragma once

using DoorHook = void (*)();

struct DoorHooksRecord {
  DoorHook BeforeChat = nullptr;
  DoorHook AfterChat = nullptr;  // after CHATEND: the door redraws its screen
  DoorHook BeforeShell = nullptr;
  DoorHook AfterShell = nullptr;  // after "Thnx for waiting."
  DoorHook TimeWarning = nullptr;
  DoorHook InactivityWarning = nullptr;
  // The caller resized its screen (DoorSession's ScreenRows and ScreenColumns hold
  // the new size), seen in a key wait or DoorService: the door may redraw.
  DoorHook ScreenResized = nullptr;
  // First in the exit handler, before the host files are written back; the door
  // may still write to the caller when the carrier is there.
  DoorHook BeforeExit = nullptr;
};

extern DoorHooksRecord DoorHooks;

// Calls the hook when it is set. A hook the kit is already inside is not entered
// again (a warning that comes while the door's warning hook waits for a key).
void RunDoorHook(DoorHook hook);

void InitDoorHooks();
