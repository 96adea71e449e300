/*
 * Exercises the helpers layered on a port: timed reads and peeks, reads up to a delimiter, waiting
 * for a string, draining output and control-line shortcuts. Most tests open COM1 on a simulated
 * UART rig, feed it bytes at once or at a later point of the fake clock, call one helper, then
 * compare CommStatus, the returned text and what is left in the input. Timeouts are given in timer
 * ticks, about 18 to the second, while arrivals are scheduled in microseconds. One test swaps the
 * rig for an in-memory port that cannot peek.
 */
#include "comm/port_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/kit_startup.h"
#include "tests/support/test_port.h"
#include "tests/support/uart_rig.h"

namespace {

using test::UartRig;

constexpr int64_t kSecond = 1'000'000;

// The cast keeps bytes from 0x80 up from turning into negative positions where char is signed. An
// empty string gives an empty set, which the delimited reads take as no terminator.
CharSet Set(std::string chars) {
  CharSet s;
  for (char c : chars) s.set(static_cast<uint8_t>(c));
  return s;
}

// A rig with COM1 open and the caller's bytes, some now and some later on the clock.
struct OpsRig : UartRig {
  OpsRig() { Open(); }
  // The pump moves the bytes on into the port, so they can be read without waiting once this
  // returns.
  void Arrive(const std::string& now) {
    line.Push(now);
    PumpAll();
  }
  // The bytes are copied into the callback because it runs after this call has returned. It also
  // holds the rig's address, so the rig must still exist when the clock gets there.
  void ArriveAfter(int64_t micros, std::string bytes) {
    host.clock.After(micros, [this, bytes] { line.Push(bytes); });
  }
};

// Folding flips bit 0x20 for characters from 0x40 up, not just for letters: @ (0x40) pairs with
// the backquote (0x60), and ~ (0x7E) with ^ (0x5E). A carriage return (0x0D) lies below that range
// and stays alone.
TEST(PortOps, FoldCaseAddsTheOtherCase) {
  EXPECT_EQ(FoldCase(Set("g")), Set("gG"));
  EXPECT_EQ(FoldCase(Set("@")), Set("@`"));
  EXPECT_EQ(FoldCase(Set("Z~")), Set("Zz~^"));
  EXPECT_EQ(FoldCase(Set("\r")), Set("\r"));
}

TEST(PortOps, TimedReadWaitsForALateCharacter) {
  OpsRig rig;
  rig.ArriveAfter(kSecond / 2, "K");
  EventTimer t;
  // Used only as a stopwatch, so its length of 0 does not matter. The character comes after half a
  // second, about 9 ticks, well inside the 36 allowed.
  StartTimer(t, 0);
  uint8_t ch = 0;
  ReadCharTimed(rig.port, ch, 36);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(ch, 'K');
  EXPECT_LT(ElapsedTicks(t), 36);
}

TEST(PortOps, TimedReadsRunOutOnTheClock) {
  OpsRig rig;
  EventTimer t;
  StartTimer(t, 0);
  uint8_t ch = 0;
  ReadCharTimed(rig.port, ch, 18);
  EXPECT_EQ(CommStatus, CommTimeoutError);
  // A timed read that fails stores 0xFF, unlike the peek below, which leaves the caller's variable
  // as it was.
  EXPECT_EQ(ch, 0xFF);
  EXPECT_GE(ElapsedTicks(t), 18);

  rig.Arrive("ab");
  ch = 0x55;
  // Positions count from 1, so with "ab" waiting the third character is the one still missing.
  PeekCharTimed(rig.port, ch, 3, 18);
  EXPECT_EQ(CommStatus, CommTimeoutError);
  EXPECT_EQ(ch, 0x55) << "not written on a timeout";
  rig.ArriveAfter(kSecond / 4, "c");
  PeekCharTimed(rig.port, ch, 3, 18);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(ch, 'c');
  EXPECT_EQ(InputCount(rig.port), 3) << "peeking takes nothing";
}

// The check is true from the start, so these calls must return the abort code instead of sitting
// out 1000 ticks, close to 55 seconds.
TEST(PortOps, AbortCheckEndsAWait) {
  OpsRig rig;
  rig.port->AbortCheck = [](PortRecord*) { return true; };
  uint8_t ch = 0;
  ReadCharTimed(rig.port, ch, 1000);
  EXPECT_EQ(CommStatus, CommAbortedError);
  Text text;
  ReadDelimitedTimed(rig.port, text, 0, Set("\r"), 1000);
  EXPECT_EQ(CommStatus, CommAbortedError);
  WaitForString(rig.port, "OK", 1000);
  EXPECT_EQ(CommStatus, CommAbortedError);
  rig.Write("x");
  // Stops the line from taking more, so "yz" stays queued and DrainOutput has something to wait
  // for.
  rig.line.transmit_limit = 0;
  rig.Write("yz");
  DrainOutput(rig.port, 1000);
  EXPECT_EQ(CommStatus, CommAbortedError);
}

TEST(PortOps, DelimitedReads) {
  constexpr uint16_t kDefault = OptUartDefaults;  // partial reads on, delimiter kept
  constexpr uint16_t kWhole = kDefault & ~OptPartialRead;
  constexpr uint16_t kDrop = kDefault & ~OptKeepDelimiter;
  // A limit of 0 means no length limit and an empty set means no terminator; having neither is
  // refused and takes nothing. Whichever comes first ends the read: in "HI\rTHERE" the terminator
  // beats the limit of 5, three bytes are consumed and five remain. Without a terminator, partial
  // mode hands over "AB" and reports it cut short, while whole mode leaves both bytes in place.
  // Text stops at 255 characters, so 300 waiting bytes leave 45.
  struct Case {
    const char* name;
    std::string input;
    uint8_t limit;
    std::string set;
    uint16_t options;
    std::string text;
    uint16_t status;
    size_t left;
  } cases[] = {
      {"kept terminator", "OK\rrest", 0, "\r", kDefault, "OK\r", 0, 4},
      {"dropped terminator", "OK\r", 0, "\r", kDrop, "OK", 0, 0},
      {"partial", "AB", 0, "\r", kDefault, "AB", CommCutShortError, 0},
      {"whole string not there", "AB", 0, "\r", kWhole, "", CommNoCharError, 2},
      {"whole string there", "AB\rC", 0, "\r", kWhole, "AB\r", 0, 1},
      {"nothing waiting", "", 3, "", kDefault, "", CommNoCharError, 0},
      {"length limit", "HELLO", 3, "", kWhole, "HEL", 0, 2},
      {"limit or terminator", "HI\rTHERE", 5, "\r", kDrop, "HI", 0, 5},
      {"no limit, no set", "HELLO", 0, "", kDefault, "", CommBadArgumentsError, 5},
      {"folded set", "abcXdef", 0, "x", kDefault | OptIgnoreCase, "abcX", 0, 3},
      {"case kept", "abcXdef", 0, "x", kDefault, "abcXdef", CommCutShortError, 0},
      {"too long", std::string(300, 'x'), 0, "\r", kDefault, std::string(255, 'x'),
       CommTooLongError, 45},
  };
  for (const Case& c : cases) {
    OpsRig rig;
    rig.Arrive(c.input);
    rig.port->PortOptions = c.options;
    // Old content shows that the text is emptied even when the call fails without reading.
    Text text = "junk";
    ReadDelimited(rig.port, text, c.limit, Set(c.set));
    EXPECT_EQ(text.str(), c.text) << c.name;
    EXPECT_EQ(CommStatus, c.status) << c.name;
    EXPECT_EQ(InputCount(rig.port), c.left) << c.name;
  }
}

// On a timeout, whole-string mode leaves the two bytes in the input, and partial mode returns
// them; both report CommTimeoutError rather than the cut-short code of the untimed read.
TEST(PortOps, TimedDelimitedReads) {
  constexpr uint16_t kDrop = OptUartDefaults & ~OptKeepDelimiter;
  constexpr uint16_t kWholeDrop = kDrop & ~OptPartialRead;
  struct Case {
    const char* name;
    std::string now, later;
    uint16_t options;
    std::string text;
    uint16_t status;
    size_t left;
  } cases[] = {
      {"completes in time", "AT", "Z\r", kDrop, "ATZ", CommOk, 0},
      {"whole string times out", "AT", "", kWholeDrop, "", CommTimeoutError, 2},
      {"partial string times out", "AT", "", kDrop, "AT", CommTimeoutError, 0},
      {"arrives too late", "AT", "Z\r", kWholeDrop, "", CommTimeoutError, 2},
  };
  for (const Case& c : cases) {
    OpsRig rig;
    rig.Arrive(c.now);
    // The wait is 36 ticks, about 2 seconds, so 1 second arrives in time and 5 seconds does not.
    int64_t delay = c.name == std::string("arrives too late") ? 5 * kSecond : kSecond;
    if (!c.later.empty()) rig.ArriveAfter(delay, c.later);
    rig.port->PortOptions = c.options;
    Text text;
    ReadDelimitedTimed(rig.port, text, 0, Set("\r"), 36);
    EXPECT_EQ(text.str(), c.text) << c.name;
    EXPECT_EQ(CommStatus, c.status) << c.name;
    EXPECT_EQ(InputCount(rig.port), c.left) << c.name;
  }
}

// With no view into the buffer, characters must be taken one at a time, and the limit applies to
// each of them. The gaps of 1.5 seconds both fit in 36 ticks although the string takes 3 seconds.
// When time runs out, what was already taken is returned with the timeout code.
TEST(PortOps, TimedDelimitedReadCharacterByCharacterWithoutPeeking) {
  struct Case {
    std::string now;
    std::vector<std::pair<int64_t, std::string>> later;  // microseconds from the start
    std::string text;
    uint16_t status;
  } cases[] = {
      {"AB\rC", {}, "AB", 0},
      // Each character gets the whole 36 ticks (about 2 s), the string as a whole more.
      {"A", {{3 * kSecond / 2, "B"}, {3 * kSecond, "\r"}}, "AB", 0},
      {"AB", {}, "AB", CommTimeoutError},
  };
  for (const Case& c : cases) {
    test::TestHost host;
    InitializeModules();
    test::TestPort port;
    port.record.CanPeek = false;  // a driver that cannot look into its buffer
    port.record.PortOptions = OptUartDefaults & ~OptKeepDelimiter;
    port.Receive(c.now);
    for (const auto& [at, bytes] : c.later)
      host.clock.After(at, [&port, chunk = bytes] { port.Receive(chunk); });
    Text text;
    ReadDelimitedTimed(&port.record, text, 0, Set("\r"), 36);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(CommStatus, c.status);
  }
}

// Input is consumed through the end of the match and the rest stays. A mismatch must fall back to
// the longest part that can still match: searching "abababc." for "ababc", the fifth character
// breaks "abab" but keeps "aba", and the next two complete it. A failed search uses up the input,
// and an empty string never matches.
TEST(PortOps, WaitForString) {
  struct Case {
    std::string input, wanted;
    bool ignore_case;
    uint16_t status;
    std::string left;
  } cases[] = {
      {"XCONCONNECT 2400\r", "CONNECT", false, 0, " 2400\r"},
      {"aaab!", "aab", false, 0, "!"},
      {"abababc.", "ababc", false, 0, "."},
      {"xconnect", "CONNECT", true, 0, ""},
      {"xconnect", "Connect", true, 0, ""},
      {"xconnect", "CONNECT", false, CommTimeoutError, ""},
      {"anything", "", false, CommTimeoutError, ""},
  };
  for (const Case& c : cases) {
    OpsRig rig;
    rig.Arrive(c.input);
    if (c.ignore_case) SetPortOption(rig.port, OptIgnoreCase);
    WaitForString(rig.port, c.wanted, 18);
    EXPECT_EQ(CommStatus, c.status) << c.input << " / " << c.wanted;
    EXPECT_EQ(rig.ReadAll(), c.left) << c.input << " / " << c.wanted;
  }
}

// The word is split over two arrivals, CONN after 1 second and ECT after 2, so the partial match
// has to survive the wait between them.
TEST(PortOps, WaitForStringFindsTextArrivingLater) {
  OpsRig rig;
  rig.ArriveAfter(kSecond, "RING\r\nCONN");
  rig.ArriveAfter(2 * kSecond, "ECT 9600\r");
  WaitForString(rig.port, "CONNECT", 5 * 18);
  EXPECT_EQ(CommStatus, CommOk);
}

TEST(PortOps, DrainOutputEndsWhenSentOrWhenTimeIsUp) {
  OpsRig rig;
  rig.line.transmit_limit = 0;  // a caller that takes nothing
  rig.Write("abc");
  EventTimer t;
  StartTimer(t, 0);
  DrainOutput(rig.port, 18);
  EXPECT_EQ(CommStatus, CommTimeoutError);
  EXPECT_GE(ElapsedTicks(t), 18);
  EXPECT_GT(rig.port->OutUsed, 0);
  EXPECT_FALSE(TransmitterEmpty(rig.port));

  // The largest size_t value, which in effect lifts the limit.
  rig.line.transmit_limit = static_cast<size_t>(-1);
  DrainOutput(rig.port, 18);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(rig.port->OutUsed, 0);
  // An empty output buffer does not mean the last byte has left the UART, so the line is pumped
  // before checking what was sent.
  UartRig::Pump();
  EXPECT_EQ(rig.line.sent, "abc");
  EXPECT_TRUE(TransmitterEmpty(rig.port));
}

// The two lines are set to opposite values and then swapped, so a shortcut that moved the wrong
// line would show.
TEST(PortOps, ShortcutsReachTheLine) {
  OpsRig rig;
  SetDTR(rig.port, true);
  SetRTS(rig.port, false);
  EXPECT_TRUE(rig.line.dtr);
  EXPECT_FALSE(rig.line.rts);
  SetRTS(rig.port, true);
  SetDTR(rig.port, false);
  EXPECT_FALSE(rig.line.dtr);
  EXPECT_TRUE(rig.line.rts);
  rig.Arrive("old input");
  FlushInput(rig.port);
  EXPECT_EQ(InputCount(rig.port), 0);
  rig.Arrive("new");
  EXPECT_EQ(rig.ReadAll(), "new");
}

}  // namespace
