#include "comm/modem.h"

#include <new>

#include "comm/port_ops.h"
#include "comm/timers.h"

ModemRecord* InitModem(PortRecord* port) {
  CommStatus = 0;
  auto* m = new (std::nothrow) ModemRecord;
  if (!m) {
    PortDriverTable.RaisePortError(port, 8);
    return nullptr;
  }
  m->Port = port;
  return m;
}

void DoneModem(ModemRecord*& modem) {
  delete modem;
  modem = nullptr;
}

void ModemHangUp(ModemRecord* modem, uint8_t, bool by_dtr) {
  CommStatus = 0;
  if (!modem) return;
  if (by_dtr) {
    SetDTR(modem->Port, false);
    DelayTicks(8);
    SetDTR(modem->Port, true);
  }
  modem->ConnectSpeed = 0;
}
