// Port operations built on the driver slots, the same over every driver.
#pragma once

#include <cstdint>

#include "comm/port_record.h"
#include "comm/timers.h"

void FlushInput(PortRecord* port);
void FlushOutput(PortRecord* port);
uint16_t InputCount(PortRecord* port);
void DrainOutput(PortRecord* port, uint16_t ticks);
void EnableHardwareFlow(PortRecord* port, uint16_t full, uint16_t resume, uint16_t options);
void SetDTR(PortRecord* port, bool on);
void SetRTS(PortRecord* port, bool on);
uint8_t ModemStatusBits(PortRecord* port, uint8_t keep_mask);
bool CarrierDetect(PortRecord* port);
bool TransmitterEmpty(PortRecord* port);
void SetPortOption(PortRecord* port, uint16_t bits);
void ClearPortOption(PortRecord* port, uint16_t bits);
bool PortOptionOn(PortRecord* port, uint16_t bits);
bool WaitCheck(PortRecord* port, EventTimer timer);

void InitPortOps();
