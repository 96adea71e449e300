/*
 * Drives a modem over an open port: sends command strings and turns the answer, a word line or a
 * number, into an outcome in CommStatus. A command is looked up by id in a byte table, sent by
 * SendModemString and answered through GetModemResponse, which maps the reply to a response id and
 * that to a status. The ModemRecord carries the state between these steps: port, tables, timeouts,
 * the flags of the command under way and the last reply. InitModem has to make that record first.
 */
#include "comm/modem.h"

#include <array>
#include <new>
#include <string>
#include <string_view>

#include "comm/port_ops.h"
#include "comm/timers.h"

namespace {

// ---- The built-in tables, laid out byte for byte as a table a caller could supply.

struct CommandEntry {
  uint8_t id;
  std::string_view text;
  uint8_t flags;
};
constexpr CommandEntry kCommands[] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},   {4, "D", 0x0F},   {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},   {9, "O", 0x03},   {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03},  {14, "V", 0x03},  {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

struct ResponseEntry {
  std::string_view text;
  uint8_t id;
};
// ResponseId takes the longest match, so the order matters only between texts of equal length.
constexpr ResponseEntry kResponses[] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};

constexpr size_t CommandTableSize() {
  size_t n = 1;
  for (const CommandEntry& c : kCommands) n += 3 + c.text.size();
  return n;
}
// An entry is length, flags, text and id, and the length counts what follows it. "&C" is 4, 03h,
// '&', 'C', 19, so e[e[0]] is the id and e + e[0] + 1 the next entry. A length of 0 ends the
// table.
constexpr std::array<uint8_t, CommandTableSize()> BuildCommandTable() {
  std::array<uint8_t, CommandTableSize()> t{};
  size_t i = 0;
  for (const CommandEntry& c : kCommands) {
    t[i++] = static_cast<uint8_t>(c.text.size() + 2);
    t[i++] = c.flags;
    for (char ch : c.text) t[i++] = static_cast<uint8_t>(ch);
    t[i++] = c.id;
  }
  t[i] = 0;
  return t;
}

constexpr size_t ResponseTableSize() {
  size_t n = 1;
  for (const ResponseEntry& r : kResponses) n += 2 + r.text.size();
  return n;
}
// As the command table but without flags: "OK" is 3, 'O', 'K', 0.
constexpr std::array<uint8_t, ResponseTableSize()> BuildResponseTable() {
  std::array<uint8_t, ResponseTableSize()> t{};
  size_t i = 0;
  for (const ResponseEntry& r : kResponses) {
    t[i++] = static_cast<uint8_t>(r.text.size() + 1);
    for (char ch : r.text) t[i++] = static_cast<uint8_t>(ch);
    t[i++] = r.id;
  }
  t[i] = 0;
  return t;
}

constexpr auto kCommandTable = BuildCommandTable();
constexpr auto kResponseTable = BuildResponseTable();
// Rows of result code, speed word high byte, speed word low byte and response id. Code 5 has speed
// word 0008h and id 1, so it reads as CONNECT at 1200.
constexpr uint8_t kResultCodeTable[] = {
    0,   0x00, 0x00, 0,   //
    1,   0x00, 0x02, 1,   //
    2,   0x00, 0x00, 2,   //
    3,   0x00, 0x00, 3,   //
    4,   0x00, 0x00, 4,   //
    5,   0x00, 0x08, 1,   //
    6,   0x00, 0x00, 6,   //
    7,   0x00, 0x00, 7,   //
    8,   0x00, 0x00, 8,   //
    9,   0x00, 0x00, 99,  //
    10,  0x00, 0x10, 1,   //
    255, 0x00, 0x00, 0,   //
    0,   0x00, 0x00, 0,   // end
};

CharSet SetOf(uint8_t ch) {
  CharSet s;
  s.set(ch);
  return s;
}

void Raise(PortRecord* port, uint16_t code) {
  PortDriverTable.RaisePortError(port, code);
}

// ---- Numbers as the modem writes them.

bool ParseNumber(const Text& t, int64_t max, int64_t& value) {
  if (t.empty()) return false;
  value = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    value = value * 10 + (t[i] - '0');
    // Tested at each digit, so value cannot overflow however long the text is.
    if (value > max) return false;
  }
  return true;
}

const uint8_t* FindCommand(const ModemRecord* modem, int16_t id) {
  for (const uint8_t* e = modem->CommandTable; e && e[0] != 0; e += e[0] + 1)
    if (e[e[0]] == id) return e;
  return nullptr;
}

void ReadLine(ModemRecord* m, Text& text, uint8_t end, uint16_t ticks) {
  ReadDelimitedTimed(m->ModemPort, text, 0, SetOf(end), ticks);
}

// One answer from the modem: a word line, or a result code (code >= 0).
void ReadModemResponse(ModemRecord* m, Text& line, int16_t& code, uint16_t ticks) {
  PortRecord* port = m->ModemPort;
  line.clear();
  code = -1;
  // The command must be out before the answer is waited for. ticks bounds each wait by itself, so
  // the whole may take longer.
  DrainOutput(port, ticks);
  if (CommStatus != CommOk) return;
  for (;;) {
    uint8_t ch = 0;
    // Only looks, so the branch that is chosen still reads its line from the first character.
    PeekCharTimed(port, ch, 1, ticks);
    if (CommStatus != CommOk) return;
    if (!m->CommandPrefix.empty() && ch == m->CommandPrefix.byte(0)) {
      ReadLine(m, m->ModemCommand, m->ResponseEnd, ticks);  // the modem echoing the command
      if (CommStatus != CommOk) return;
      continue;
    }
    Text text;
    // With CR and LF as the two end characters, a word answer is CR LF, text, CR LF: the first
    // read takes the blank line, the second the text.
    if (ch == m->ResponseEnd) {
      m->Verbose = true;
      for (int lines = 0; lines < 2; ++lines) {
        ReadLine(m, text, m->LineEnd, ticks);
        if (CommStatus != CommOk) return;
      }
      // A blank line before the text; kept delimiters make it CR LF rather than a lone CR.
      if (text == "\r" || text == "\r\n") {
        ReadLine(m, text, m->LineEnd, ticks);
        if (CommStatus != CommOk) return;
      }
      line = TrimBlanks(text);
      return;
    }
    if (ch >= '0' && ch <= '9') {
      m->Verbose = false;
      ReadLine(m, text, m->ResponseEnd, ticks);
      if (CommStatus != CommOk) return;
      int64_t value = 0;
      if (!ParseNumber(TrimBlanks(text), 32767, value)) {
        Raise(port, CommModemNotResponseError);
        return;
      }
      code = static_cast<int16_t>(value);
      return;
    }
    Raise(port, CommModemNotResponseError);
    FlushInput(port);
    // Set again, so the caller sees this error whatever the flush left in CommStatus.
    CommStatus = CommModemNotResponseError;
    return;
  }
}

// Old input goes first, or a stale reply would be taken for this command's. text may be
// ModemCommand itself, which an echo overwrites during the wait, so it must not be relied on after
// the send.
void SendCommandAndWait(ModemRecord* m, const Text& text) {
  FlushInput(m->ModemPort);
  SendModemString(m, text);
  if (CommStatus == CommOk && m->WaitResponse)
    GetModemResponse(m, (m->CommandFlags & CmdLongTimeout) ? m->LongTimeout : m->ShortTimeout);
  // The flags belong to one command; a string sent later on its own must not inherit its
  // terminator.
  m->CommandFlags = 0;
}

}  // namespace

const uint8_t* const DefaultCommandTable = kCommandTable.data();
const uint8_t* const DefaultResponseTable = kResponseTable.data();
const uint8_t* const DefaultResultCodeTable = kResultCodeTable;

Text TrimBlanks(const Text& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text.byte(begin) <= 0x20) ++begin;
  while (end > begin && text.byte(end - 1) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// Finds the longest table text anywhere in the line, without regard to case: "CONNECT 2400 ERROR"
// gives 1, since the 7 letters of CONNECT beat the 5 of ERROR. 99 means no match.
uint8_t ResponseId(const ModemRecord* modem, const Text& line) {
  Text upper = UpperCopy(line);
  uint8_t id = 99;
  size_t longest = 0;
  for (const uint8_t* e = modem->ResponseTable; e && e[0] != 0; e += e[0] + 1) {
    std::string_view text(reinterpret_cast<const char*>(e + 1), e[0] - 1u);
    if (upper.find(text) == Text::npos) continue;
    if (text.size() > longest) {
      longest = text.size();
      id = e[e[0]];
    }
    if (text.size() == upper.size()) break;
  }
  return id;
}

// Reads what follows CONNECT up to ResponseEnd or SpeedEnd: with '/' as SpeedEnd, "CONNECT
// 9600/ARQ" gives 9600. A bare CONNECT, or a rest that is not a number, gives 0.
int32_t ParseConnectSpeed(const ModemRecord* modem, const Text& line) {
  Text upper = UpperCopy(line);
  size_t at = upper.find("CONNECT");
  if (at == Text::npos) return 0;
  Text rest = upper.substr(at + 7);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest.byte(i) == modem->ResponseEnd || rest.byte(i) == modem->SpeedEnd) {
      rest.resize(i);
      break;
    }
  }
  int64_t value = 0;
  return ParseNumber(TrimBlanks(rest), INT32_MAX, value) ? static_cast<int32_t>(value) : 0;
}

// An empty mark would be found in every line, so it counts as absent. The match keeps case, unlike
// ResponseId.
bool HasErrorCorrectionMark(const ModemRecord* modem, const Text& line) {
  return !modem->ErrorCorrectionText.empty() &&
         line.find(modem->ErrorCorrectionText.view()) != Text::npos;
}

void LookupResultCode(const ModemRecord* modem, int16_t code, uint8_t& id, uint16_t& speed_word) {
  id = 99;
  speed_word = 0;
  uint8_t low = static_cast<uint8_t>(code & 0xFF);
  for (const uint8_t* e = modem->ResultCodeTable; e; e += 4) {
    // Code 0 in the first row is a real entry; from the second row on it ends the table.
    if (e != modem->ResultCodeTable && e[0] == 0) return;
    if (e[0] == low) {
      speed_word = static_cast<uint16_t>(e[1] << 8 | e[2]);
      id = e[3];
      return;
    }
  }
}

// Bit 0 marks error correction and is masked off: 0011h becomes 0010h, so 2400. Two speed bits at
// once, or none, give 0.
int32_t ResultCodeSpeed(uint16_t speed_word) {
  switch (speed_word & 0x3FE) {
    case 0x004:
      return 600;
    case 0x008:
      return 1200;
    case 0x010:
      return 2400;
    case 0x020:
      return 4800;
    case 0x040:
      return 7200;
    case 0x080:
      return 9600;
    case 0x100:
      return 12000;
    case 0x200:
      return 14400;
    default:
      return 0;
  }
}

// Ids without a case, such as 9 for VOICE and 99 for no match, come out as unknown.
uint16_t ResponseStatus(uint8_t id) {
  switch (id) {
    case 0:
      return CommOk;
    case 1:
      return CommModemConnect;
    case 2:
      return CommModemRing;
    case 3:
      return CommModemNoCarrier;
    case 4:
      return CommModemErrorReply;
    case 6:
      return CommModemNoDialTone;
    case 7:
      return CommModemBusy;
    case 8:
      return CommModemNoAnswer;
    default:
      return CommModemUnknown;
  }
}

void InitModem(ModemRecord*& modem, PortRecord* port) {
  CommStatus = CommOk;
  modem = new (std::nothrow) ModemRecord;
  if (!modem) {
    Raise(port, CommNoMemory);
    return;
  }
  modem->ModemPort = port;
}

void DoneModem(ModemRecord*& modem) {
  delete modem;
  modem = nullptr;
}

void SendModemString(ModemRecord* m, const Text& text) {
  PortRecord* port = m->ModemPort;
  CommStatus = CommOk;
  if (m->GuardTicks != 0) {
    EventTimer timer;
    StartTimer(timer, m->GuardTicks);
    while (!WaitCheck(port, timer)) ReleaseTimeSlice();
    if (CommStatus == CommAborted) {
      Raise(port, CommAbortedError);
      return;
    }
    CommStatus = CommOk;  // the pause ran its course
  }
  Text s = text;
  // The terminator is added only for a command flagged for it, when no CR is there yet and the
  // string is shorter than 255 characters.
  if ((m->CommandFlags & CmdTerminate) && !s.contains('\r') && s.size() < 255)
    s += static_cast<char>(m->CommandTerminator);
  for (size_t i = 0; i < s.size(); ++i) {
    DelayMilliseconds(10);
    PortDriverTable.WriteChar(port, s.byte(i));
  }
}

void SendModemCommand(ModemRecord* m, int16_t id, int16_t parameter) {
  const uint8_t* e = FindCommand(m, id);
  if (!e) {
    Raise(m->ModemPort, CommNoModemCommandError);
    return;
  }
  m->CommandFlags = e[1];
  m->ModemCommand = std::string_view(reinterpret_cast<const char*>(e + 2), e[0] - 2u);
  if (m->CommandFlags & CmdPrefix) m->ModemCommand = m->CommandPrefix + m->ModemCommand;
  // A negative parameter adds no number: with the prefix AT, H and 0 give ATH0, while H and -1
  // give ATH.
  if (parameter >= 0) m->ModemCommand += std::to_string(parameter);
  SendCommandAndWait(m, m->ModemCommand);
}

void GetModemResponse(ModemRecord* m, uint16_t ticks) {
  m->LastResponse.clear();
  m->LastResultCode = -1;
  Text line;
  int16_t code = -1;
  ReadModemResponse(m, line, code, ticks);
  if (CommStatus != CommOk) return;
  uint8_t id = 99;
  if (code < 0) {
    // Only the first 30 characters count, also for the speed and the error correction mark.
    line.resize(std::min<size_t>(line.size(), 30));
    id = ResponseId(m, line);
    if (id == 1) {
      m->ConnectSpeed = ParseConnectSpeed(m, line);
      m->ErrorCorrected = HasErrorCorrectionMark(m, line);
    }
    m->LastResponse = TrimBlanks(line);
  } else {
    m->LastResultCode = code;
    uint16_t speed_word = 0;
    LookupResultCode(m, code, id, speed_word);
    if (id == 1) {
      m->ConnectSpeed = ResultCodeSpeed(speed_word);
      m->ErrorCorrected = (speed_word & 1) != 0;
    }
  }
  uint16_t status = ResponseStatus(id);
  if (status == CommModemUnknown) Raise(m->ModemPort, CommModemNotResponseError);
  CommStatus = status;
  // These replies are failures, so they are raised as errors too, with the offset added; OK,
  // CONNECT and RING only show in CommStatus.
  if (status == CommModemNoCarrier || status == CommModemNoDialTone || status == CommModemBusy ||
      status == CommModemNoAnswer || status == CommModemErrorReply)
    Raise(m->ModemPort, static_cast<uint16_t>(status + CommErrorOffset));
}

void ModemEscape(ModemRecord* m) {
  bool wait_response = m->WaitResponse;
  // Off, so that SendCommandAndWait sends without reading: the silence after the escape has to
  // pass before an answer is fetched. The old value is put back on both ways out.
  m->WaitResponse = false;
  const uint8_t* e = FindCommand(m, ModemEscapeCommand);
  if (!e) {
    Raise(m->ModemPort, CommNoModemCommandError);
    m->WaitResponse = wait_response;
    return;
  }
  m->CommandFlags = e[1];
  m->ModemCommand = std::string_view(reinterpret_cast<const char*>(e + 2), e[0] - 2u);
  DelayTicks(27);  // about 1.5 s of silence on each side
  SendCommandAndWait(m, m->ModemCommand);
  DelayTicks(27);
  WaitForString(m->ModemPort, m->ModemCommand, m->GuardTicks);
  GetModemResponse(m, m->GuardTicks);
  m->WaitResponse = wait_response;
}

// With by_dtr the line drops for 8 ticks, about 0.44 s, and no command is sent; otherwise the
// escape comes first, so that the modem listens to the hook command. A null modem does nothing.
void ModemHangUp(ModemRecord* m, int16_t parameter, bool by_dtr) {
  CommStatus = CommOk;
  if (!m) return;
  if (by_dtr) {
    SetDTR(m->ModemPort, false);
    DelayTicks(8);
    SetDTR(m->ModemPort, true);
  } else {
    ModemEscape(m);
    SendModemCommand(m, ModemHook, parameter);
  }
  m->ConnectSpeed = 0;
}
