// Text macros: words between two "@" that a write replaces by values about the
// caller, the board, the clock and the write itself.
#pragma once

#include <cstdint>

#include "base/record.h"
#include "base/text.h"

// One record of the host's CONFER.CFG.
class ConferenceRecord : public Record<718> {
 public:
  Text Name() const { return TextAt(0).substr(0, 16); }
  Text Directory() const { return TextAt(17); }
  bool MessageBasePresent() const { return Byte(691) != 0; }
};

// The first record of the host's BBS.DAT.
class BbsStatsRecord : public Record<139> {
 public:
  int32_t TotalCalls() const { return Int32(0); }
  uint16_t CallsToday() const { return Word(17); }
};

// The conference record read last; all zero (an empty name) before the first read.
extern ConferenceRecord CurrentConference;

// What a macro shows when its value cannot be had (no such conference record,
// BBS.DAT unreadable, a computer type or ratio type the records do not hold).
extern const char* const UnknownMacroValue;

void ExpandMacros(Text& text);
// Reads conference n's record and sets MessageBaseDir; n above 200 changes nothing.
void LoadConference(uint8_t n);

// Module initialisation: no conference read yet.
void InitMacros();
