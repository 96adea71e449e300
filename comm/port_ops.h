// Port operations built on the driver slots, the same over every driver.
#pragma once

#include <bitset>
#include <cstdint>

#include "base/text.h"
#include "comm/port_record.h"
#include "comm/timers.h"

void FlushInput(PortRecord* port);
void FlushOutput(PortRecord* port);
uint16_t InputCount(PortRecord* port);
void DrainOutput(PortRecord* port, uint16_t ticks);
// Waits until what was sent has left for the line: the output buffer (or the resident
// driver's), then the transmitter's own registers (LSR TEMT). A slow line is waited
// for as long as it takes bytes; the wait ends once none has left for `ticks`, the
// carrier is gone, or a minute has passed.
void WaitForTransmitter(PortRecord* port, uint16_t ticks);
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

// A set of characters that end a delimited read; empty: no character does.
using CharSet = std::bitset<256>;
CharSet FoldCase(CharSet set);

// Timed reads wait up to `ticks` BIOS ticks, giving up the time slice meanwhile.
void ReadCharTimed(PortRecord* port, uint8_t& ch, uint16_t ticks);
void PeekCharTimed(PortRecord* port, uint8_t& ch, uint16_t position, uint16_t ticks);
bool DelimiterArrived(PortRecord* port, uint8_t limit, CharSet set);
void ReadDelimited(PortRecord* port, Text& text, uint8_t limit, CharSet set);
void ReadDelimitedTimed(PortRecord* port, Text& text, uint8_t limit, CharSet set, uint16_t ticks);
void WaitForString(PortRecord* port, const Text& text, uint16_t ticks);

void InitPortOps();
