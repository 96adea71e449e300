/*
 * Keeps a stack of the hooks now running, so different hooks may nest while one that leads back to
 * itself returns at once.
 */
#include "kit/session/door_hooks.h"

#include <vector>

DoorHooksRecord DoorHooks;

namespace {
std::vector<DoorHook> running;
}

void RunDoorHook(DoorHook hook) {
  if (hook == nullptr) return;
  for (DoorHook h : running)
    if (h == hook) return;
  running.push_back(hook);
  struct Done {
    ~Done() { running.pop_back(); }  // also when the hook ends the program
  } done;
  hook();
}

void InitDoorHooks() {
  DoorHooks = DoorHooksRecord{};
  running.clear();
}
