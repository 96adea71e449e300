// Hayes modem control bound to a port: commands from a table, sent with the pacing
// modems need; the answer read in words or digits and turned into a status, the
// connect speed and an error-correction flag. The door itself only hangs up by DTR.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "comm/port_record.h"

// Command table: entries of a length byte L, a flags byte, the text (L - 2
// characters) and the id, ended by a zero length byte.
constexpr uint8_t CmdPrefix = 0x01;       // put CommandPrefix before the text
constexpr uint8_t CmdTerminate = 0x02;    // append CommandTerminator unless the text has a CR
constexpr uint8_t CmdLongTimeout = 0x04;  // wait LongTimeout for the response
// Word-response table: a length byte L, the text (L - 1 characters), the id; a zero byte ends it.
// Result-code table: 4-byte entries (code, speed word high byte first, id); an entry
// with code 0 anywhere but first ends it.
extern const uint8_t* const DefaultCommandTable;
extern const uint8_t* const DefaultResponseTable;
extern const uint8_t* const DefaultResultCodeTable;

// Command ids of the built-in table.
constexpr int16_t ModemAnswer = 1, ModemRepeat = 2, ModemDial = 4, ModemHook = 7,
                  ModemEscapeCommand = 21;

struct ModemRecord {
  PortRecord* ModemPort = nullptr;
  Text ModemCommand;  // the command being sent; also where response lines are read
  bool Verbose = false;
  bool WaitResponse = true;
  uint8_t ResponseEnd = '\r';
  uint8_t LineEnd = '\n';
  uint8_t SpeedEnd = '/';
  uint16_t ShortTimeout = 182;  // 10 s
  uint16_t LongTimeout = 1092;  // 60 s, for answer and dial
  uint16_t GuardTicks = 2;
  Text CommandPrefix = "AT";  // at most 10
  uint8_t CommandTerminator = '\r';
  uint16_t CommandFlags = 0;
  Text LastResponse;
  int16_t LastResultCode = -1;
  Text ErrorCorrectionText;  // at most 10; empty: no CONNECT line counts as corrected
  bool ErrorCorrected = false;
  const uint8_t* CommandTable = DefaultCommandTable;
  const uint8_t* ResponseTable = DefaultResponseTable;
  const uint8_t* ResultCodeTable = DefaultResultCodeTable;
  int32_t ConnectSpeed = 0;
};

void InitModem(ModemRecord*& modem, PortRecord* port);
void DoneModem(ModemRecord*& modem);
// A command from the table; a parameter of 0 or more is appended in decimal.
void SendModemCommand(ModemRecord* modem, int16_t id, int16_t parameter);
// By DTR: DTR dropped for 8 ticks and raised again. Otherwise "+++" and ATH.
void ModemHangUp(ModemRecord* modem, int16_t parameter, bool by_dtr);
void ModemEscape(ModemRecord* modem);
void GetModemResponse(ModemRecord* modem, uint16_t ticks);
void SendModemString(ModemRecord* modem, const Text& text);

// The classification steps, on their own.
uint8_t ResponseId(const ModemRecord* modem, const Text& line);
int32_t ParseConnectSpeed(const ModemRecord* modem, const Text& line);
bool HasErrorCorrectionMark(const ModemRecord* modem, const Text& line);
// Result code to (id, speed word); not in the table: id 99, speed word 0.
void LookupResultCode(const ModemRecord* modem, int16_t code, uint8_t& id, uint16_t& speed_word);
int32_t ResultCodeSpeed(uint16_t speed_word);
uint16_t ResponseStatus(uint8_t id);
Text TrimBlanks(const Text& text);
