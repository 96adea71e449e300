// The UART driver: an 8250/16450/16550 programmed through its registers, served by
// the library's own interrupt handler. It also owns the COM address tables, the
// detection of the UART's type and the 16550 FIFO control.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port_record.h"

// Indexed by port number 0..7 (COM1..COM8); changed by SetPortAddress and Com34Mode.
extern std::array<uint16_t, 8> PortBaseTable;
extern std::array<uint8_t, 8> PortIrqTable;
extern std::array<uint8_t, 8> PortVectorTable;

// How COM3/COM4 get their rows at each open: 0 PS/2 values, 1 AT values, 2 by the
// machine (IsPs2Machine), 3 the tables as they are.
extern uint8_t Com34Mode;

// ClassifyUart's answers.
constexpr uint8_t UartNone = 0;
constexpr uint8_t Uart8250B = 1;
constexpr uint8_t Uart16450 = 2;  // also an 8250A
constexpr uint8_t Uart16550 = 3;
constexpr uint8_t Uart16550A = 4;

void InitUartDriver();
void SelectUartDriver();

uint8_t ClassifyUart(uint16_t base, bool check_presence);
void SetFifo(uint16_t base, bool enable, uint8_t trigger_level);
bool FifoEnabled(uint16_t base);
// FIFOs on, also a 16550's (IIR bits 7-6 10), which FifoEnabled does not count.
bool FifosOn(uint16_t base);
bool IsPs2Machine();
void SaveUart(uint16_t base, UartSaveBlock& block);
void RestoreUart(uint16_t base, const UartSaveBlock& block);

// The class of the UART at `base` without emptying it: FIFOs that are on tell it by
// IIR alone; otherwise ClassifyUart probes, once the transmitter is empty.
uint8_t UartClassOf(uint16_t base);
// The base address the next open of port n will use: for COM3 and COM4 Com34Mode is
// applied to the tables first, as the open applies it.
uint16_t OpenBaseAddress(uint8_t n);

// Polls of the line status register before a character is written anyway, so a
// transmitter that never empties cannot hang the door.
constexpr int LineStatusPolls = 30000;
