#include "kit/console/hot_keys.h"

#include "kit/console/status_bar.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"

bool ShiftHeld() {
  uint8_t flags = pc::TheMachine().memory.Bda(pc::bda::kShiftFlags);
  return (flags & (pc::shift::kLeftShift | pc::shift::kRightShift)) != 0;
}

bool HandleSysopKey(KeyCode key) {
  if (key >= keys::kF1 && key <= keys::kF10) {
    ShowStatusPage(static_cast<uint8_t>(key - keys::kF1 + 1));
    return true;
  }
  return false;
}
