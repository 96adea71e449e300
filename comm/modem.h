// Hayes modem control bound to a port. The door uses it to hang up by DTR.
#pragma once

#include <cstdint>

#include "comm/port_record.h"

struct ModemRecord {
  PortRecord* Port = nullptr;
  int32_t ConnectSpeed = 0;
};

ModemRecord* InitModem(PortRecord* port);
void DoneModem(ModemRecord*& modem);
// By DTR: DTR dropped for 8 ticks and raised again.
void ModemHangUp(ModemRecord* modem, uint8_t parameter, bool by_dtr);
