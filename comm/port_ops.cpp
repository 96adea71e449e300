/*
 * Builds flushes, line control and timed or delimited reads on the slots of PortDriverTable, so
 * callers use one set of functions whatever driver filled it. Results travel through the global
 * CommStatus: a read sets it to CommOk on entry, then polls the port, calls WaitCheck and gives up
 * its time slice between looks. WaitCheck stores a bare base code, and the waiting function adds
 * CommErrorOffset and hands the sum to RaisePortError. A driver must have filled the table before
 * any of this runs, since that slot has no stub.
 */
#include "comm/port_ops.h"

#include "platform/pc/machine.h"

void FlushInput(PortRecord* port) {
  PortDriverTable.FlushBuffers(port, true, false);
}
void FlushOutput(PortRecord* port) {
  PortDriverTable.FlushBuffers(port, false, true);
}

uint16_t InputCount(PortRecord* port) {
  // Zeroed first because a stub slot returns without writing to the references; the count is then
  // 0.
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
  return in_used;
}

// Raises nothing itself, and when both endings apply the timeout wins. The timer is a copy, so
// only the caller can restart it.
bool WaitCheck(PortRecord* port, EventTimer timer) {
  if (TimerExpired(timer)) {
    CommStatus = CommTimeout;
    return true;
  }
  if (port->AbortCheck && port->AbortCheck(port)) {
    CommStatus = CommAborted;
    return true;
  }
  return false;
}

void DrainOutput(PortRecord* port, uint16_t ticks) {
  CommStatus = CommOk;
  EventTimer timer;
  StartTimer(timer, ticks);
  // A caller who hangs up meanwhile reads no more: the wait ends with the carrier. A
  // line that had none to begin with (a null modem) is drained all the same.
  bool first = true, carrier = false;
  while (CommStatus == CommOk && port->OutUsed != 0 && !WaitCheck(port, timer)) {
    bool now = CarrierDetect(port);
    if (first) carrier = now;
    if (carrier && !now) break;
    first = false;
    ReleaseTimeSlice();
  }
  // A lost carrier raises nothing, but a timeout does: 2923 + 10000 gives CommTimeoutError, 12923.
  uint16_t base = CommBaseCode(CommStatus);
  if (base == CommTimeout || base == CommAborted)
    PortDriverTable.RaisePortError(port, base + CommErrorOffset);
}

namespace {
uint16_t OutputUsed(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
  return out_used;
}
}  // namespace

void WaitForTransmitter(PortRecord* port, uint16_t ticks) {
  constexpr int32_t kMostSeconds = 60;
  EventTimer quiet, most;
  StartTimer(quiet, ticks);
  StartTimerSeconds(most, kMostSeconds);
  uint16_t left = OutputUsed(port);
  while (CarrierDetect(port) && !TimerExpired(quiet) && !TimerExpired(most)) {
    uint16_t used = OutputUsed(port);
    if (used == 0 && TransmitterEmpty(port)) break;
    // With ticks at 18, a fall from 300 to 299 bytes buys another 18 ticks, though never past the
    // limit in most.
    if (used < left) StartTimer(quiet, ticks);
    left = used;
    ReleaseTimeSlice();
  }
  // Lost carrier and expired timers end as CommOk too, so the caller cannot tell them from a
  // completed send.
  CommStatus = CommOk;
}

void EnableHardwareFlow(PortRecord* port, uint16_t full, uint16_t resume, uint16_t options) {
  PortDriverTable.SetHardwareFlow(port, true, full, resume, options);
}

// The slot sets both lines at once, so RTS is passed on as bit 1 of McrImage has it; otherwise a
// DTR change would disturb it.
void SetDTR(PortRecord* port, bool on) {
  PortDriverTable.SetModemLines(port, on, (port->McrImage & 0x02) != 0);
}

void SetRTS(PortRecord* port, bool on) {
  PortDriverTable.SetModemLines(port, (port->McrImage & 0x01) != 0, on);
}

uint8_t ModemStatusBits(PortRecord* port, uint8_t keep_mask) {
  pc::Cpu& cpu = pc::TheMachine().cpu;
  uint8_t status;
  {
    pc::InterruptGuard guard(cpu);
    status = PortDriverTable.ReadModemStatus(port);
  }
  pc::InterruptGuard guard(cpu);
  // Clears the stored bits outside keep_mask; the returned status was read before this and is not
  // masked.
  port->ModemStatus &= keep_mask;
  return status;
}

bool CarrierDetect(PortRecord* port) {
  // Bit 7 of the modem status register is carrier detect. The mask 0xFF leaves the stored
  // ModemStatus as it is.
  return (ModemStatusBits(port, 0xFF) & 0x80) != 0;
}

bool TransmitterEmpty(PortRecord* port) {
  port->LineStatus = PortDriverTable.ReadLineStatus(port);
  return (port->LineStatus & 0x40) != 0;
}

void SetPortOption(PortRecord* port, uint16_t bits) {
  // OptInternal is filtered out: passing 0x1008 sets only 0x0008. ClearPortOption filters it
  // likewise.
  port->PortOptions |= static_cast<uint16_t>(bits & ~OptInternal);
}

void ClearPortOption(PortRecord* port, uint16_t bits) {
  port->PortOptions &= static_cast<uint16_t>(~(bits & ~OptInternal));
}

bool PortOptionOn(PortRecord* port, uint16_t bits) {
  // Every given bit must be on: asking for 0x0003 while only 0x0001 is set gives false.
  return (port->PortOptions & bits) == bits;
}

namespace {

void ReportWaitEnd(PortRecord* port) {
  uint16_t base = CommBaseCode(CommStatus);
  if (base == CommTimeout || base == CommAborted)
    PortDriverTable.RaisePortError(port, base + CommErrorOffset);
}

bool Enough(PortRecord* port, uint16_t n) {
  return n == 1 ? PortDriverTable.CharAvailable(port) : InputCount(port) >= n;
}

// Stores ch as character i of the text; true when it ends the string.
bool EndsString(Text& text, uint8_t ch, size_t i, uint8_t limit, const CharSet& set,
                bool& on_terminator) {
  text += static_cast<char>(ch);
  on_terminator = set.test(ch);
  // i counts from 1, and a limit of 0 means no limit. The character is already stored, even when
  // it is a terminator.
  return on_terminator || (limit > 0 && i >= limit);
}

void DropTerminator(PortRecord* port, Text& text, bool on_terminator) {
  // A read ended by the limit alone loses nothing: with limit 3 and CR in the set, "ab" plus CR
  // becomes "ab", while "abc" stays whole.
  if (on_terminator && !PortOptionOn(port, OptKeepDelimiter)) text.resize(text.size() - 1);
}

}  // namespace

CharSet FoldCase(CharSet set) {
  const CharSet given = set;
  // Tests the given set, not the growing one, so 64 adds 96 without 96 then adding 128. The range
  // is wider than the letters: '[' (91) also brings in '{' (123).
  for (int x = 64; x <= 96; ++x)
    if (given.test(static_cast<size_t>(x))) set.set(static_cast<size_t>(x + 32));
  for (int y = 96; y <= 128; ++y)
    if (set.test(static_cast<size_t>(y))) set.set(static_cast<size_t>(y - 32));
  return set;
}

void ReadCharTimed(PortRecord* port, uint8_t& ch, uint16_t ticks) {
  CommStatus = CommOk;
  // The value the caller finds in ch when the wait fails.
  ch = 0xFF;
  if (PortDriverTable.CharAvailable(port)) {
    PortDriverTable.ReadChar(port, ch);
    return;
  }
  EventTimer timer;
  StartTimer(timer, ticks);
  bool got;
  while (!(got = PortDriverTable.CharAvailable(port)) && !WaitCheck(port, timer))
    ReleaseTimeSlice();
  if (got)
    PortDriverTable.ReadChar(port, ch);
  else
    ReportWaitEnd(port);
}

void PeekCharTimed(PortRecord* port, uint8_t& ch, uint16_t position, uint16_t ticks) {
  CommStatus = CommOk;
  if (Enough(port, position)) {
    PortDriverTable.PeekChar(port, ch, position);
    return;
  }
  EventTimer timer;
  StartTimer(timer, ticks);
  bool enough;
  while (!(enough = Enough(port, position)) && !WaitCheck(port, timer)) ReleaseTimeSlice();
  if (enough)
    PortDriverTable.PeekChar(port, ch, position);
  else
    ReportWaitEnd(port);
}

// Only peeks, so nothing is consumed; positions count from 1. Reaching the limit counts as arrival
// even without a delimiter.
bool DelimiterArrived(PortRecord* port, uint8_t limit, CharSet set) {
  uint16_t n = InputCount(port);
  if (limit > 0 && n >= limit) return true;
  if (set.none()) return false;
  if (PortOptionOn(port, OptIgnoreCase)) set = FoldCase(set);
  for (uint16_t i = 1; i <= n; ++i) {
    uint8_t ch = 0;
    PortDriverTable.PeekChar(port, ch, i);
    if (set.test(ch)) return true;
  }
  return false;
}

void ReadDelimited(PortRecord* port, Text& text, uint8_t limit, CharSet set) {
  CommStatus = CommOk;
  text.clear();
  if (limit == 0 && set.none()) {
    PortDriverTable.RaisePortError(port, CommBadArgumentsError);
    return;
  }
  if (PortOptionOn(port, OptIgnoreCase)) set = FoldCase(set);
  // Without OptPartialRead an incomplete string stays in the buffer for a later call. A port that
  // cannot peek skips this test and may be cut short below.
  if (!PortOptionOn(port, OptPartialRead) && port->CanPeek && !DelimiterArrived(port, limit, set)) {
    PortDriverTable.RaisePortError(port, CommNoCharError);
    return;
  }
  bool on_terminator = false;
  for (size_t i = 1;; ++i) {
    if (!PortDriverTable.CharAvailable(port)) {
      PortDriverTable.RaisePortError(port, i == 1 ? CommNoCharError : CommCutShortError);
      return;
    }
    uint8_t ch = 0;
    PortDriverTable.ReadChar(port, ch);
    if (CommStatus != CommOk) return;  // the driver reported the error
    if (EndsString(text, ch, i, limit, set, on_terminator)) break;
    // EndsString has already tested the limit, so a read with limit 255 succeeds at its last
    // character.
    if (i == Text::kMax) {
      PortDriverTable.RaisePortError(port, CommTooLongError);
      return;
    }
  }
  DropTerminator(port, text, on_terminator);
}

void ReadDelimitedTimed(PortRecord* port, Text& text, uint8_t limit, CharSet set, uint16_t ticks) {
  CommStatus = CommOk;
  text.clear();
  EventTimer timer;
  StartTimer(timer, ticks);
  if (PortOptionOn(port, OptIgnoreCase)) set = FoldCase(set);
  if (port->CanPeek) {
    // Keeps the reason the wait ended, because ReadDelimited resets CommStatus.
    uint16_t s = CommOk;
    while (!DelimiterArrived(port, limit, set)) {
      if (WaitCheck(port, timer)) {
        s = CommStatus;
        break;
      }
      ReleaseTimeSlice();
    }
    if (s != CommOk && !PortOptionOn(port, OptPartialRead)) {
      PortDriverTable.RaisePortError(port, static_cast<uint16_t>(s + CommErrorOffset));
      return;
    }
    ReadDelimited(port, text, limit, set);
    uint16_t read = CommBaseCode(CommStatus);
    // After a partial read the end of the wait replaces a mere shortage, so CommCutShortError
    // turns into the timeout or abort error; other errors stand. The text read so far is kept.
    if (s != CommOk && (CommStatus == CommOk || read == CommNoChar || read == CommCutShort))
      PortDriverTable.RaisePortError(port, static_cast<uint16_t>(s + CommErrorOffset));
    return;
  }
  // Without a look into the buffer: character by character, each with the full time.
  bool on_terminator = false;
  for (size_t i = 1;; ++i) {
    uint8_t ch = 0;
    ReadCharTimed(port, ch, ticks);
    if (CommStatus != CommOk) {
      if (CommBaseCode(CommStatus) == CommNoChar)
        PortDriverTable.RaisePortError(port, CommCutShortError);
      return;
    }
    if (EndsString(text, ch, i, limit, set, on_terminator)) break;
    if (i == Text::kMax) {
      PortDriverTable.RaisePortError(port, CommTooLongError);
      return;
    }
  }
  DropTerminator(port, text, on_terminator);
}

// Consumes input up to and including the match. An empty text never matches, so input is discarded
// until the timeout, an abort or a read error.
void WaitForString(PortRecord* port, const Text& text, uint16_t ticks) {
  CommStatus = CommOk;
  bool fold = PortOptionOn(port, OptIgnoreCase);
  Text wanted = fold ? UpperCopy(text) : text;
  // For each matched length, the longest proper prefix that is also a suffix: after a
  // mismatch the match goes on from there, so "aab" is found in "aaab".
  uint8_t fallback[Text::kMax] = {};
  for (size_t i = 1, k = 0; i < wanted.size(); ++i) {
    while (k > 0 && wanted[i] != wanted[k]) k = fallback[k - 1];
    if (wanted[i] == wanted[k]) ++k;
    fallback[i] = static_cast<uint8_t>(k);
  }
  EventTimer timer;
  StartTimer(timer, ticks);
  // Characters matched so far. For "aab" fallback is 0, 1, 0: on input "aaab" the third 'a' drops
  // m from 2 to 1, matches there and makes it 2 again, and 'b' completes it.
  size_t m = 0;
  for (;;) {
    bool got = PortDriverTable.CharAvailable(port);
    if (got) {
      uint8_t ch = 0;
      PortDriverTable.ReadChar(port, ch);
      if (fold && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
      if (!wanted.empty()) {
        while (m > 0 && ch != wanted.byte(m)) m = fallback[m - 1];
        if (ch == wanted.byte(m)) ++m;
        if (m == wanted.size()) return;
      }
      if (CommStatus != CommOk) break;
    }
    // Checked even while characters keep coming, so a steady stream without the wanted text still
    // times out.
    if (WaitCheck(port, timer)) break;
    if (!got) ReleaseTimeSlice();
  }
  ReportWaitEnd(port);
}

// Nothing to prepare: the operations keep no state between calls.
void InitPortOps() {}
