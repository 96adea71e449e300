#include "kit/session/door_session.h"

#include "comm/modem.h"

DoorSessionRecord DoorSession;

uint8_t IrqVector(uint8_t irq) {
  if (irq >= 2 && irq <= 7) return static_cast<uint8_t>(8 + irq);
  if (irq >= 8 && irq <= 15) return static_cast<uint8_t>(0x68 + irq);
  return 0;
}

void ResetDoorSession() {
  // A new program in the same process (the tests) must not lose the last one's record.
  if (DoorSession.Modem) DoneModem(DoorSession.Modem);
  DoorSession = DoorSessionRecord{};
}
