// The UART model answering register traffic, as transcripts per behaviour. The
// port is COM1 (3F8h, IRQ 4) with the caller's line behind it, the host's 38400
// 8N1 in the chip and DCD, DSR and CTS up.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/pc/serial/transcript.h"

namespace {

using pc::UartClass;

struct Case {
  const char* name;
  UartClass cls;
  const char* script;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class UartTranscript : public ::testing::TestWithParam<Case> {};

TEST_P(UartTranscript, Answers) {
  // Declared before the transcript, whose machine holds a pointer to it, so that it is destroyed
  // later.
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(1, line, GetParam().cls));
  t.Run(GetParam().script, &line);
}

// GoogleTest needs these names unique within a suite and free of spaces and punctuation; they go
// through unchanged.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// The divisor divides 115200: 3 gives the host's 38400, and 0Ch, which is 12, gives 9600. Bit 80h
// of 3FB opens the latch, so 83 and 9A are the formats 03 and 1A with it set. The line hears of
// the new rate and format together, once, when the latch closes; opening and closing it unchanged
// adds nothing to FORMATS. Break is bit 40h.
const Case kDivisorLatch[] = {
    {"HostSettingsReadBack", UartClass::k16550A, R"(
      IN 3FB -> 03
      OUT 3FB 83
      IN 3F8 -> 03
      IN 3F9 -> 00
      OUT 3FB 03
      FORMATS 0
    )"},
    {"NewRateReachesTheLineWhenTheLatchCloses", UartClass::k16550A, R"(
      OUT 3FB 80
      OUT 3F8 0C
      OUT 3F9 00
      FORMATS 0
      OUT 3FB 1A
      FORMAT 9600 1A
      FORMATS 1
      # the latch registers are apart from the data and IER
      IN 3F9 -> 00
      OUT 3F9 FF
      IN 3F9 -> 0F
      OUT 3FB 9A
      IN 3F8 -> 0C
      IN 3F9 -> 00
      OUT 3FB 1A
      FORMATS 1
    )"},
    {"BreakBitIsPartOfTheFormat", UartClass::k16450, R"(
      OUT 3FB 43
      FORMAT 38400 43
      OUT 3FB 03
      FORMAT 38400 03
      FORMATS 2
    )"},
};
INSTANTIATE_TEST_SUITE_P(DivisorLatch, UartTranscript, ::testing::ValuesIn(kDivisorLatch),
                         CaseName);

// A read of 3FA names the highest cause pending: 06 line status, 04 data, 02 transmitter empty, 00
// modem status, 01 none. Each is ended by its own access: reading 3FD, 3F8, 3FA itself or 3FE. In
// the first case 3FD reads 69, which is 60h transmitter empty, 08h framing error and 01h data
// ready. Masking a cause through 3F9 hides it without clearing it, so unmasking raises the line
// again.
const Case kInterruptIdentification[] = {
    {"PrioritiesPeeledOneByOne", UartClass::k16450, R"(
      OUT 3FC 0B
      OUT 3F9 0F
      DCD 0
      CALLER 41 ERR 08
      WINDOW
      IRQ 4 raised
      IN 3FA -> 06
      IN 3FD -> 69
      IN 3FA -> 04
      IN 3F8 -> 41
      IN 3FA -> 02
      IN 3FA -> 00
      IN 3FE -> 38
      IN 3FA -> 01
      IRQ 4 low
    )"},
    {"TransmitterEmptyClearedByWritingTheRegister", UartClass::k16450, R"(
      OUT 3FC 0B
      OUT 3F9 02
      IRQ 4 raised
      HOLD 0
      OUT 3F8 41
      IN 3FA -> 01
      IN 3FD -> 00
      IRQ 4 low
      HOLD -
      WINDOW
      SENT "A"
      IN 3FD -> 60
      IRQ 4 raised
      IN 3FA -> 02
    )"},
    {"TransmitterEmptyRaisedAgainByReenablingIt", UartClass::k16550A, R"(
      OUT 3FC 0B
      OUT 3F9 02
      IN 3FA -> 02
      IN 3FA -> 01
      IRQ 4 low
      OUT 3F9 00
      OUT 3F9 02
      IRQ 4 raised
      IN 3FA -> 02
    )"},
    {"DataWaitsWhileTheLineStatusIsPending", UartClass::k16450, R"(
      OUT 3F9 05
      CALLER 00 ERR 18
      WINDOW
      IN 3FA -> 06
      IN 3FD -> 79
      IN 3FA -> 04
      IN 3F8 -> 00
      IN 3FA -> 01
    )"},
    {"MaskingAStandingCauseLowersTheLineAndUnmaskingRaisesIt", UartClass::k16550A, R"(
      OUT 3FC 0B
      OUT 3F9 02
      IRQ 4 raised
      OUT 3F9 00
      IRQ 4 low
      IN 3FA -> 01
      # masking what has nothing to say changes nothing
      OUT 3F9 08
      IN 3FA -> 01
      DCD 0
      WINDOW
      IRQ 4 raised
      OUT 3F9 00
      IRQ 4 low
      OUT 3F9 08
      IRQ 4 raised
      IN 3FA -> 00
      IN 3FE -> 38
      CALLER "x"
      WINDOW
      OUT 3F9 01
      IRQ 4 raised
      IN 3FA -> 04
      OUT 3F9 00
      IRQ 4 low
      IN 3FA -> 01
      OUT 3F9 01
      IRQ 4 raised
      IN 3F8 -> 78
      IRQ 4 low
      CALLER 41 ERR 08
      WINDOW
      OUT 3F9 04
      IN 3FA -> 06
      OUT 3F9 00
      IRQ 4 low
      OUT 3F9 04
      IRQ 4 raised
      IN 3FA -> 06
    )"},
    {"DisabledCausesStayQuiet", UartClass::k16450, R"(
      OUT 3FC 0B
      OUT 3F9 00
      CALLER "x"
      DCD 0
      WINDOW
      IN 3FA -> 01
      IRQ 4 low
      IN 3FD -> 61
    )"},
};
INSTANTIATE_TEST_SUITE_P(InterruptIdentification, UartTranscript,
                         ::testing::ValuesIn(kInterruptIdentification), CaseName);

// Reading 3FD clears the error bits but not data ready: 65 (60h + 04h parity + 01h) becomes 61
// until the byte is read. An overrun sets 02h, and what survives differs: the holding register
// gives the later byte 42, while the full FIFO drops the seventeenth, 40, and still gives 30
// first. 80h stands while a faulty byte is queued, but its 08h shows only once that byte is next
// to be read, hence E1, then E9.
const Case kLineStatus[] = {
    {"ParityErrorClearedByReading", UartClass::k16450, R"(
      CALLER 41 ERR 04
      WINDOW
      IN 3FD -> 65
      IN 3FD -> 61
      IN 3F8 -> 41
      IN 3FD -> 60
    )"},
    {"OverrunOverwritesTheHoldingRegister", UartClass::k16450, R"(
      OUT 3FC 13
      OUT 3F8 41
      OUT 3F8 42
      IN 3FD -> 63
      IN 3FD -> 61
      IN 3F8 -> 42
      IN 3FD -> 60
    )"},
    {"OverrunKeepsAFullFifo", UartClass::k16550A, R"(
      OUT 3FA 07
      OUT 3FC 13
      OUT 3F8 30
      OUT 3F8 31
      OUT 3F8 32
      OUT 3F8 33
      OUT 3F8 34
      OUT 3F8 35
      OUT 3F8 36
      OUT 3F8 37
      OUT 3F8 38
      OUT 3F8 39
      OUT 3F8 3A
      OUT 3F8 3B
      OUT 3F8 3C
      OUT 3F8 3D
      OUT 3F8 3E
      OUT 3F8 3F
      IN 3FD -> 61
      OUT 3F8 40
      IN 3FD -> 63
      IN 3F8 -> 30
    )"},
    {"FifoErrorBitWhileAFaultyByteWaits", UartClass::k16550A, R"(
      OUT 3FA 01
      CALLER "A"
      CALLER 42 ERR 08
      CALLER "C"
      WINDOW
      IN 3FD -> E1
      IN 3F8 -> 41
      IN 3FD -> E9
      IN 3FD -> E1
      IN 3F8 -> 42
      IN 3FD -> 61
      IN 3F8 -> 43
      IN 3FD -> 60
    )"},
    {"TransmitterBusyWhileTheLineHoldsBack", UartClass::k16550A, R"(
      HOLD 1
      OUT 3F8 61
      OUT 3F8 62
      IN 3FD -> 00
      SENT "a"
      HOLD -
      WINDOW
      SENT "b"
      IN 3FD -> 60
    )"},
};
INSTANTIATE_TEST_SUITE_P(LineStatus, UartTranscript, ::testing::ValuesIn(kLineStatus), CaseName);

// The high four bits are levels (DCD 80, RI 40, DSR 20, CTS 10), the low four the changes since
// the last read, which clears them. Dropping CTS gives A1, the levels A0 plus 01h, then A0. RI
// marks only its falling edge: E0 while up, A4 after it drops.
const Case kModemStatus[] = {
    {"DeltasAndTheirClearing", UartClass::k16550A, R"(
      IN 3FE -> B0
      CTS 0
      IN 3FE -> A1
      IN 3FE -> A0
      RI 1
      IN 3FE -> E0
      RI 0
      IN 3FE -> A4
      DSR 0
      DCD 0
      IN 3FE -> 0A
      IN 3FE -> 00
    )"},
    {"ModemInterruptUntilMsrIsRead", UartClass::k16450, R"(
      OUT 3FC 0B
      OUT 3F9 08
      IRQ 4 low
      DCD 0
      WINDOW
      IRQ 4 raised
      IN 3FA -> 00
      IN 3FE -> 38
      IN 3FA -> 01
      IRQ 4 low
    )"},
};
INSTANTIATE_TEST_SUITE_P(ModemStatus, UartTranscript, ::testing::ValuesIn(kModemStatus), CaseName);

// OUT2, bit 08h, connects the chip's request to the IRQ line: with it off, 3FA still reads 02
// while the line stays low. Bit 10h selects loop-back. Writing 10 there drops the three raised
// inputs, so 3FE reads 0B, changes without levels; 1F raises all four and reads FB, without 04h
// because RI rose. A looped-back break arrives as a zero byte with 18h set, whatever was written.
const Case kModemControl[] = {
    {"HostLeftDtrAndRtsUp", UartClass::k16550A, R"(
      IN 3FC -> 03
      DTR 1 RTS 1
      OUT 3FC 0A
      DTR 0 RTS 1
      OUT 3FC 08
      DTR 0 RTS 0
      IN 3FC -> 08
      OUT 3FC FF
      IN 3FC -> 1F
    )"},
    {"Out2GatesTheIrqLine", UartClass::k16550A, R"(
      OUT 3F9 02
      IN 3FA -> 02
      OUT 3F9 00
      OUT 3F9 02
      IRQ 4 low
      OUT 3FC 0B
      IRQ 4 raised
      OUT 3FC 03
      IRQ 4 low
      IN 3FA -> 02
    )"},
    {"LoopBackTurnsTheOutputsIntoInputs", UartClass::k16550A, R"(
      OUT 3FC 10
      IN 3FE -> 0B
      OUT 3FC 1F
      IN 3FE -> FB
      DTR 1 RTS 1
      OUT 3F8 55
      IN 3FD -> 61
      IN 3F8 -> 55
      SENT ""
      # the caller's bytes wait on the line meanwhile
      CALLER "z"
      WINDOW
      IN 3FD -> 60
      # in loop-back the OUT2 pin is held inactive: no IRQ reaches the board
      OUT 3F9 0F
      IN 3FA -> 02
      IRQ 4 low
      # back on the line, OUT1 falling off RI is a trailing edge
      OUT 3FC 0B
      IN 3FE -> B4
      WINDOW
      IN 3F8 -> 7A
    )"},
    {"LoopBackSendsABreakToItself", UartClass::k16450, R"(
      OUT 3FC 10
      OUT 3FB 43
      OUT 3F8 55
      IN 3FD -> 79
      IN 3F8 -> 00
    )"},
};
INSTANTIATE_TEST_SUITE_P(ModemControl, UartTranscript, ::testing::ValuesIn(kModemControl),
                         CaseName);

// Bits C0h of 3FA tell the chips apart after C1 is written to enable the FIFOs: 01 on a 16450,
// which has none, 81 on a 16550 and C1 on a 16550A. Disabling the FIFOs brings back 01.
const Case kClasses[] = {
    {"ScratchAbsentOn8250B", UartClass::k8250B, R"(
      OUT 3FF F0
      IN 3FF -> FF
    )"},
    {"ScratchKeptOn16450", UartClass::k16450, R"(
      OUT 3FF F0
      IN 3FF -> F0
    )"},
    {"NoFifosBefore16550", UartClass::k16450, R"(
      OUT 3FA C1
      IN 3FA -> 01
    )"},
    {"BrokenFifoOf16550", UartClass::k16550, R"(
      OUT 3FA C1
      IN 3FA -> 81
      OUT 3FA 00
      IN 3FA -> 01
    )"},
    {"WorkingFifoOf16550A", UartClass::k16550A, R"(
      OUT 3FA C1
      IN 3FA -> C1
      OUT 3FA 01
      OUT 3FA 00
      IN 3FA -> 01
    )"},
    {"UpperBitsReadZero", UartClass::k16550A, R"(
      IN 3F9 -> 00
      IN 3FA -> 01
      IN 3FC -> 03
    )"},
};
INSTANTIATE_TEST_SUITE_P(Classes, UartTranscript, ::testing::ValuesIn(kClasses), CaseName);

// Data interrupts come at the trigger level and not before it.
TEST(UartFifo, TriggerLevels) {
  // Bits 6 and 7 of the FIFO control register choose the level; bit 0 enables the FIFOs and stays
  // set.
  const struct {
    uint8_t fcr;
    int level;
  } kLevels[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const auto& c : kLevels) {
    SCOPED_TRACE(c.level);
    test::ScriptedLine line;
    test::Transcript t(test::Transcript::WithPort(1, line));
    char fcr[8];
    snprintf(fcr, sizeof fcr, "%02X", c.fcr);
    t.Run(std::string("OUT 3FC 0B\nOUT 3F9 01\nOUT 3FA ") + fcr, &line);
    // One byte short of the level; at level 1 the string is empty and the first window brings
    // nothing.
    line.Push(std::string(c.level - 1, 'x'));
    t.Run("WINDOW\nIN 3FA -> C1\nIRQ 4 low", &line);
    line.Push("y");
    // At level 4 the read takes an x (78) and leaves three bytes, below the level, so the request
    // ends. At level 1 the y (79) is the only byte.
    t.Run("WINDOW\nIN 3FA -> C4\nIRQ 4 raised\nIN 3F8 -> " +
              std::string(c.level > 1 ? "78" : "79") + "\nIN 3FA -> C1",
          &line);
  }
}

// Fewer bytes than the trigger: four character times of silence raise the timeout.
// At 38400 8N1 a character takes 261 microseconds.
TEST(UartFifo, CharacterTimeout) {
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(1, line));
  // Four characters of 10 bits last about 1042 microseconds at 38400, so 1000 must stay quiet and
  // 1100 must not. An emptied FIFO raises nothing, even after 5000. Divisor 30h is 48, and 115200
  // / 48 = 2400 baud, where the limit is about 16667: quiet at 16000, raised at 17000.
  t.Run(R"(
    OUT 3FC 0B
    OUT 3F9 01
    OUT 3FA 81
    CALLER "abc"
    WINDOW
    IN 3FA -> C1
    WAIT 1000
    IN 3FA -> C1
    IRQ 4 low
    WAIT 100
    IRQ 4 raised
    IN 3FA -> CC
    # a read ends it and starts the count again
    IN 3F8 -> 61
    IN 3FA -> C1
    WAIT 1000
    IN 3FA -> C1
    WAIT 100
    IN 3FA -> CC
    IN 3F8 -> 62
    IN 3F8 -> 63
    WAIT 5000
    IN 3FA -> C1
    # at 2400 baud 7E1 the frame is 10 bits too, and 16 times longer
    OUT 3FB 9A
    OUT 3F8 30
    OUT 3FB 1A
    CALLER "d"
    WINDOW
    WAIT 16000
    IN 3FA -> C1
    WAIT 1000
    IN 3FA -> CC
  )",
        &line);
}

// The receiver takes from the line only what it can hold: nothing is lost while
// the program does not read.
TEST(UartFifo, TakesOnlyWhatItCanHold) {
  for (UartClass cls : {UartClass::k16450, UartClass::k16550A}) {
    test::ScriptedLine line;
    test::Transcript t(test::Transcript::WithPort(1, line, cls));
    t.Run("OUT 3FA 01", &line);
    line.Push(std::string(40, '!'));
    // The second window must take nothing more, and 61 lacks the overrun bit 02h.
    t.Run("WINDOW\nWINDOW\nIN 3FD -> 61", &line);
    // One byte fits the 16450's register, 40 - 1 = 39; sixteen fit the FIFO, 40 - 16 = 24.
    EXPECT_EQ(line.incoming.size(), cls == UartClass::k16450 ? 39u : 24u);
  }
}

}  // namespace
