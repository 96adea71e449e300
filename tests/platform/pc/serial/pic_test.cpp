// The 8259 pair as a driver meets it: masks, delivery with the flag set, end of
// interrupt, priorities, the cascade and the BIOS's initialisation.
#include <gtest/gtest.h>

#include "tests/platform/pc/serial/transcript.h"

namespace {

using test::ScriptedLine;
using test::Transcript;

// COM1 (IRQ 4) raises its transmitter-empty interrupt on `raise`.
constexpr const char* kRaiseCom1 = "OUT 3FC 0B\nOUT 3F9 00\nOUT 3F9 02\n";

TEST(Pic, BiosMasksAndVectors) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(1, line));
  t.Run("IN 21 -> B8\nIN A1 -> DC\nOUT 21 A8\nIN 21 -> A8", &line);
}

TEST(Pic, MaskedRequestWaitsForTheUnmask) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(1, line));
  t.Handler(0x0C, "FLAG 0\nIN 3FA -> 02\nOUT 20 20", &line);
  t.Run(kRaiseCom1, &line);
  t.Run(R"(
    IRQ 4 raised
    WINDOW
    NO INT
    OUT 21 A8
    INT 0C
    FLAG 1
    WINDOW
    NO INT
  )",
        &line);
}

TEST(Pic, TakenOnlyWithTheFlagSet) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(1, line));
  t.Handler(0x0C, "IN 3FA -> 02\nOUT 20 20", &line);
  t.Run("CLI\nOUT 21 A8", &line);
  t.Run(kRaiseCom1, &line);
  t.Run("WAIT 1000\nNO INT\nSTI\nINT 0C\nNO INT", &line);
}

TEST(Pic, EndOfInterruptLetsALatchedRequestThrough) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(1, line));
  t.Handler(0x0C, "IN 3FA -> 02", &line);  // no end of interrupt
  t.Run("OUT 21 A8", &line);
  t.Run(kRaiseCom1, &line);
  t.Run(R"(
    INT 0C
    # a fresh edge while IRQ 4 is in service is latched, not taken
    OUT 3F9 00
    OUT 3F9 02
    NO INT
    IN 20 -> 10
    OUT 20 0B
    IN 20 -> 10
    OUT 20 0A
    OUT 20 20
    INT 0C
    # the line fell meanwhile: no second request without a new edge
    OUT 20 20
    NO INT
  )",
        &line);
}

TEST(Pic, FixedPrioritiesAndNesting) {
  ScriptedLine com1, com2;
  pc::MachineConfig config = Transcript::WithPort(1, com1);
  config.com[1] = {&com2};
  Transcript t(config);
  t.Handler(0x0B, "IN 2FA -> 02\nOUT 20 20", &com2);
  t.Handler(0x0C, "IN 3FA -> 02\nOUT 20 20", &com1);
  t.Run("CLI\nOUT 21 A0", &com1);
  t.Run(kRaiseCom1, &com1);
  t.Run("OUT 2FC 0B\nOUT 2F9 02\nSTI\nINT 0B\nINT 0C\nNO INT", &com1);

  // IRQ 3 outranks IRQ 4 in service: a handler that sets the flag is interrupted,
  // and the non-specific EOI of the inner one ends IRQ 3, not IRQ 4.
  t.Handler(0x0C, R"(
    INT 0C
    IN 3FA -> 02
    OUT 2F9 00
    OUT 2F9 02
    STI
    INT 0B
    OUT 20 0B
    IN 20 -> 10
    OUT 20 64
    IN 20 -> 00
  )",
            &com1);
  t.Run(kRaiseCom1, &com1);
  t.Run("NO INT\nOUT 20 0B\nIN 20 -> 00", &com1);
}

TEST(Pic, LowerPriorityWaitsForTheHigherOnesEnd) {
  ScriptedLine com1, com2;
  pc::MachineConfig config = Transcript::WithPort(1, com1);
  config.com[1] = {&com2};
  Transcript t(config);
  t.Handler(0x0C, "IN 3FA -> 02\nOUT 20 20", &com1);
  t.Handler(0x0B, "IN 2FA -> 02", &com2);  // keeps IRQ 3 in service
  t.Run("OUT 21 A0\nOUT 2FC 0B\nOUT 2F9 02\nINT 0B", &com1);
  t.Run(kRaiseCom1, &com1);
  t.Run("NO INT\nOUT 20 63\nINT 0C", &com1);
}

TEST(Pic, SlaveIrqThroughTheCascade) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(2, line, pc::UartClass::k16550A, 0, 10));
  t.Handler(0x72, R"(
    OUT 20 0B
    IN 20 -> 04
    OUT A0 0B
    IN A0 -> 04
    IN 2FA -> 02
    OUT A0 20
    OUT 20 20
    IN A0 -> 00
    IN 20 -> 00
  )",
            &line);
  t.Run(R"(
    OUT 21 BC
    OUT A1 D8
    OUT 2FC 0B
    OUT 2F9 02
    IRQ 10 raised
    NO INT
    OUT 21 B8
    INT 72
    NO INT
  )",
        &line);
}

TEST(Pic, InitialisationMovesTheVectorsAndClearsTheMasks) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(1, line));
  t.Handler(0x54, "IN 3FA -> 02\nOUT 20 20", &line);
  t.Run(R"(
    CLI
    OUT 20 11
    OUT 21 50
    OUT 21 04
    OUT 21 01
    IN 21 -> 00
    OUT 21 FB
    OUT 21 EB
    STI
  )",
        &line);
  t.Run(kRaiseCom1, &line);
  t.Run("INT 54", &line);
}

// A card on IRQ 2 reaches the slave's IRQ 9, and the BIOS passes it on to INT 0Ah,
// where a driver for IRQ 2 has its handler and ends it at the master only.
TEST(Pic, Irq2IsRedirectedThroughIrq9) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(2, line, pc::UartClass::k16550A, 0, 2));
  t.Handler(0x0A, "IN 2FA -> 02\nOUT 20 20", &line);
  t.Run("OUT 2FC 0B\nOUT 2F9 02\nINT 0A\nOUT A0 0B\nIN A0 -> 00\nOUT 20 0B\nIN 20 -> 00", &line);
}

// A vector the program never set still ends its interrupt, as the BIOS's does,
// so it cannot block the IRQs below it.
TEST(Pic, UnclaimedInterruptIsEndedByTheBios) {
  ScriptedLine com1, com2;
  pc::MachineConfig config = Transcript::WithPort(1, com1);
  config.com[1] = {&com2};
  Transcript t(config);
  t.Handler(0x0C, "IN 3FA -> 02\nOUT 20 20", &com1);
  t.Run("OUT 21 A0\nOUT 2FC 0B\nOUT 2F9 02\nOUT 20 0B\nIN 20 -> 00", &com1);
  t.Run(kRaiseCom1, &com1);
  t.Run("INT 0C", &com1);
}

}  // namespace
