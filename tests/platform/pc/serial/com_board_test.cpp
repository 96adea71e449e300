// The board and the BIOS as a program finds them: which ports answer, where the
// BIOS lists them, and which machine the model byte and INT 15h C0h describe.
#include <gtest/gtest.h>

#include "tests/platform/pc/serial/transcript.h"

namespace {

using test::ScriptedLine;
using test::Transcript;

TEST(ComBoard, PortWithoutALineReadsFF) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(2, line));
  t.Run(R"(
    OUT 3FF 55
    OUT 3FB 80
    IN 3F8 -> FF
    IN 3F9 -> FF
    IN 3FA -> FF
    IN 3FB -> FF
    IN 3FC -> FF
    IN 3FD -> FF
    IN 3FE -> FF
    IN 3FF -> FF
    IN 2FB -> 03
  )",
        &line);
}

// Any base and IRQ per port: a host's COM4 at 2E8h on IRQ 5.
TEST(ComBoard, ConfiguredBaseAndIrq) {
  ScriptedLine line;
  Transcript t(Transcript::WithPort(4, line, pc::UartClass::k16550A, 0x2E8, 5));
  t.Handler(0x0D, "IN 2EA -> 02\nOUT 20 20", &line);
  t.Run("OUT 21 98\nOUT 2EC 0B\nOUT 2E9 02\nINT 0D\nIRQ 5 low", &line);
}

// COM1 and COM3 share IRQ 4: the line is high while either drives it, so COM1
// coming and going while COM3 still waits gives the 8259 no new edge.
TEST(ComBoard, PortsSharingAnIrq) {
  ScriptedLine com1, com3;
  pc::MachineConfig config = Transcript::WithPort(1, com1);
  config.com[2] = {&com3};
  Transcript t(config);
  t.Handler(0x0C, "OUT 20 20");
  t.Run(R"(
    OUT 21 A8
    OUT 3EC 0B
    OUT 3E9 02
    INT 0C
    OUT 3FC 0B
    OUT 3F9 02
    IN 3FA -> 02
    OUT 3F9 00
    OUT 3F9 02
    NO INT
    IRQ 4 raised
  )",
        &com1);
}

TEST(ComBoard, BiosDataAreaListsThePortsPresent) {
  ScriptedLine com1, com3;
  pc::MachineConfig config = Transcript::WithPort(1, com1);
  config.com[2] = {&com3, pc::UartClass::k16450, 0x3220};
  Transcript t(config);
  pc::BiosArea& m = pc::TheMachine().memory;
  EXPECT_EQ(m.BdaWord(0x00), 0x3F8);
  EXPECT_EQ(m.BdaWord(0x02), 0);
  EXPECT_EQ(m.BdaWord(0x04), 0x3220);
  EXPECT_EQ(m.BdaWord(0x06), 0);
  EXPECT_EQ(m.BdaWord(0x10) >> 9 & 7, 2);
}

// What the UART driver's PS/2 test reads: the model byte, then the table.
TEST(Bios, MachineKinds) {
  const struct {
    pc::BiosKind kind;
    uint8_t model;
    bool has_table;
    uint8_t submodel;
    bool ps2;
  } kKinds[] = {
      {pc::BiosKind::kAt, 0xFC, true, 0x01, false},
      {pc::BiosKind::kPs2, 0xFC, true, 0x04, true},
      {pc::BiosKind::kXt, 0xFE, false, 0, false},
  };
  for (const auto& k : kKinds) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    pc::MachineConfig config;
    config.bios = k.kind;
    Transcript t(config);
    pc::Machine& m = pc::TheMachine();
    EXPECT_EQ(m.memory.Peek(0xF000, 0xFFFE), k.model);
    pc::Registers r;
    r.set_ah(0xC0);
    m.cpu.Intr(0x15, r);
    EXPECT_EQ(r.carry, !k.has_table);
    bool ps2 = false;
    if (k.has_table) {
      ASSERT_FALSE(r.es == 0 && r.bx == 0);
      EXPECT_EQ(r.ah(), 0);
      uint8_t model = m.memory.Peek(r.es, static_cast<uint16_t>(r.bx + 2));
      uint8_t sub = m.memory.Peek(r.es, static_cast<uint16_t>(r.bx + 3));
      EXPECT_EQ(model, k.model);
      EXPECT_EQ(sub, k.submodel);
      EXPECT_EQ(m.memory.PeekWord(r.es, r.bx), 8) << "table length";
      ps2 = !(sub & 0x80) && (model < 0xFC || (model == 0xFC && sub > 3));
    } else {
      EXPECT_EQ(r.ah(), 0x86);
    }
    EXPECT_EQ(ps2, k.ps2);
  }
}

}  // namespace
