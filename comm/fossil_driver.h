// The FOSSIL driver: ports served by a resident FOSSIL driver through interrupt
// 14h. The resident driver owns the line and its buffers; this one only turns the
// slots into its calls.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"

// The register block every call goes through, shared by all FOSSIL ports.
extern pc::Registers FossilRegs;

// The driver-information block asked for: this many bytes, in the door's heap.
constexpr uint16_t FossilInfoLength = 21;

// Bits 7-5 of the line settings for a rate; false when the rate has none.
bool FossilBaudCode(int32_t baud, uint8_t& code);

void InitFossilDriver();
void SelectFossilDriver();
