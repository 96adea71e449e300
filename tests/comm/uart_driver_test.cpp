/*
 * Runs the UART driver against an emulated PC: a scripted line plays the caller, and the tests
 * read the chip and interrupt controller registers back through the bus. Most tests build a rig,
 * open a port, push or write bytes, then pump so that pending interrupts are served before
 * anything is checked. The driver is reached through PortDriverTable and a few free functions, and
 * reports its result in the global CommStatus, which the next driver call may overwrite. PortList,
 * the address tables and Com34Mode are global too, so table-driven cases set up a fresh rig or
 * host per row. Where a handler must be found or wrapped, the order against the open decides what
 * the test sees.
 */
#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/port_ops.h"
#include "platform/dos/program.h"
#include "tests/support/uart_rig.h"

namespace {

using test::UartRig;
using test::UartSetup;

// Register offsets from this base used below: +1 interrupt enable, +3 line control, +4 modem
// control, +5 line status, +7 scratch.
constexpr uint16_t kCom1 = 0x3F8;

// Wraps whatever sits in a vector so a test sees every interrupt it serves.
struct InterruptSpy {
  // Takes over the handler present at construction, so a spy on the driver must be built after the
  // port is open. The old handler is not put back, and the lambda holds this, so the spy must stay
  // where it is for as long as interrupts can arrive.
  InterruptSpy(uint8_t vector, std::function<void()> before, std::function<void()> after) {
    pc::Cpu& cpu = pc::TheMachine().cpu;
    pc::InterruptHandler inner = cpu.GetVector(vector);
    cpu.SetVector(vector, [=, this](pc::Registers& r) {
      ++count;
      if (before) before();
      // The wrapped handler runs between the two hooks, so before sees the machine as the
      // interrupt found it and after sees what the handler left.
      if (inner) inner(r);
      if (after) after();
    });
  }
  int count = 0;
};

// A handler that only counts, to tell the vector found at open from the driver's.
struct Sentinel {
  // Must be installed before the open under test, so that the driver finds it in the vector and
  // has to put it back. The handler holds this: a copied or moved Sentinel would leave the count
  // going to the old object.
  explicit Sentinel(uint8_t v) : vector(v) {
    pc::TheMachine().cpu.SetVector(v, [this](pc::Registers&) { ++calls; });
  }
  // Raises the interrupt by software and expects exactly one more call. While the driver's handler
  // is in the vector the count stays put and the answer is false, so the check also runs that
  // handler once with no hardware cause.
  bool InVector() {
    int before = calls;
    pc::Registers r;
    pc::TheMachine().cpu.Intr(vector, r);
    return calls == before + 1;
  }
  uint8_t vector;
  int calls = 0;
};

// ---- opening ----

TEST(UartOpen, KeepLineTakesTheHostsSpeedAndFormat) {
  // The format byte holds data bits less 5 in bits 0-1, the second stop bit in bit 2 and parity in
  // bits 3-5. For 0x1A, binary 011010, that gives 10 for 7 data bits, 0 for one stop bit and 011
  // for even parity, which the driver numbers 2.
  struct Case {
    uint32_t baud;
    uint8_t lcr;
    uint8_t parity, data_bits, stop_bits;
  } cases[] = {
      {38400, 0x03, 0, 8, 1},  {2400, 0x1A, 2, 7, 1}, {57600, 0x07, 0, 8, 2},
      {115200, 0x0B, 1, 8, 1}, {1200, 0x2B, 3, 8, 1}, {300, 0x3C, 4, 5, 2},
  };
  for (const Case& c : cases) {
    UartSetup setup;
    setup.initial = {c.baud, c.lcr};
    UartRig rig(setup);
    rig.Open();
    ASSERT_EQ(CommStatus, CommOk) << c.baud;
    ASSERT_NE(rig.port, nullptr);
    EXPECT_EQ(rig.port->Baud, static_cast<int32_t>(c.baud));
    EXPECT_EQ(rig.port->Parity, c.parity) << c.baud;
    EXPECT_EQ(rig.port->DataBits, c.data_bits) << c.baud;
    EXPECT_EQ(rig.port->StopBits, c.stop_bits) << c.baud;
    EXPECT_EQ(UartRig::In(kCom1 + 3), c.lcr) << "the format stays as the host set it";
    // The divisor is 115200 over the rate, so 38400 must still read 3 and 300 must read 384:
    // opening this way leaves the host's speed in the chip.
    EXPECT_EQ(UartRig::Divisor(kCom1), 115200 / c.baud);
  }
}

TEST(UartOpen, OpenPortSetsTheLineAndRaisesTheLinesWhenAsked) {
  // The two rows differ in OptRaiseLines alone, so a difference in DTR and RTS can come from
  // nothing else.
  struct Case {
    uint16_t options;
    bool raised;
  } cases[] = {{OptUartDefaults, true}, {OptUartDefaults & ~OptRaiseLines, false}};
  for (const Case& c : cases) {
    UartRig rig;
    PortDriverTable.OpenPort(rig.port, 0, 2400, 2, 7, 1, 5000, 5000, c.options);
    ASSERT_EQ(CommStatus, CommOk);
    EXPECT_EQ(rig.line.format.baud, 2400u);
    // The mask keeps the six format bits and leaves out break and the divisor latch bit. 0x1A is 7
    // data bits, even parity, one stop bit, as passed to OpenPort.
    EXPECT_EQ(rig.line.format.lcr & 0x3F, 0x1A);
    EXPECT_EQ(rig.line.dtr, c.raised);
    EXPECT_EQ(rig.line.rts, c.raised);
    EXPECT_EQ(rig.port->PortOptions, c.options);
    EXPECT_EQ(UartRig::In(kCom1 + 4) & 0x08, 0x08) << "OUT2 lets the interrupt through";
  }
}

TEST(UartOpen, FailuresLeaveNothingBehind) {
  // Each row makes the open fail at another point, and the checks after it are the same for all:
  // no record, no list entry, and the vector, interrupt mask and chip registers as they were. The
  // allocations field is how many requests succeed before one fails, so 0, 1 and 2 hit the record,
  // the input buffer and the output buffer in turn.
  struct Case {
    const char* name;
    bool uart_present;
    uint8_t number;
    uint16_t in_size, out_size;
    int allocations;  // -1: no shortage
    int occupied;     // PortList entries 1.. taken beforehand
    uint16_t status;
  } cases[] = {
      {"input size 9", true, 0, 9, 5000, -1, 0, CommBadBufferSize},
      {"output size 65522", true, 0, 5000, 65522, -1, 0, CommBadBufferSize},
      {"no memory for the record", true, 0, 5000, 5000, 0, 0, 8},
      {"no memory for the input", true, 0, 5000, 5000, 1, 0, 8},
      {"no memory for the output", true, 0, 5000, 5000, 2, 0, 8},
      {"no UART", false, 0, 5000, 5000, -1, 0, CommNoUart},
      {"no such port", true, 8, 5000, 5000, -1, 0, CommNoUart},
      {"eight UART ports open", true, 0, 5000, 5000, -1, 8, CommNoPortEntry},
  };
  for (const Case& c : cases) {
    test::ScriptedLine line;
    // The host is built by hand instead of through the rig because one row needs a machine with no
    // UART in it.
    test::TestHost host({"TEST.EXE"}, {},
                        c.uart_present ? test::ConfigFor(&line, {}) : pc::MachineConfig{});
    InitPortRegistry();
    InitUartDriver();
    // Placed after the driver's set-up and before the open, so it stands for the handler the host
    // had in IRQ 4's vector.
    Sentinel found(0x0C);
    uint8_t mask = UartRig::In(0x21);
    // Taken before the open. On the machine without a UART these are just what the empty bus
    // answers, and the comparison below still holds.
    uint8_t ier = UartRig::In(kCom1 + 1), mcr = UartRig::In(kCom1 + 4);
    PortRecord dummies[8];
    // Fills entries from 1 upwards; entry 0 is not used here. With all eight taken the open finds
    // a working UART and memory but no place in the list.
    for (int k = 1; k <= c.occupied; ++k) PortList[static_cast<size_t>(k)] = &dummies[k - 1];
    LimitAllocations(c.allocations);

    // A pointer that is not null beforehand shows that a failed open stores null itself and does
    // not merely leave the variable alone.
    PortRecord* port = reinterpret_cast<PortRecord*>(1);
    PortDriverTable.OpenPortKeepLine(port, c.number, c.in_size, c.out_size);
    // The shortage is lifted at once, so that it covers the open and not the checks that follow.
    LimitAllocations(-1);
    EXPECT_EQ(CommStatus, c.status) << c.name;
    EXPECT_EQ(port, nullptr) << c.name;
    // Starts above the entries the test filled itself, which the failed open has no business
    // clearing.
    for (int k = c.occupied + 1; k <= PortListSize; ++k)
      EXPECT_EQ(PortList[static_cast<size_t>(k)], nullptr) << c.name;
    EXPECT_TRUE(found.InVector()) << c.name;
    EXPECT_EQ(UartRig::In(0x21), mask) << c.name;
    EXPECT_EQ(UartRig::In(kCom1 + 1), ier) << c.name;
    EXPECT_EQ(UartRig::In(kCom1 + 4), mcr) << c.name;
    // The list may still point at the dummies, which go out of scope at the end of this round.
    PortList.fill(nullptr);
  }
}

TEST(UartOpen, ABadLineSettingUndoesTheOpen) {
  UartRig rig;
  Sentinel found(0x0C);
  uint8_t mask = UartRig::In(0x21);
  // 115201 is one above the highest rate accepted. The buffers and port number are good, so the
  // refusal comes from the line setting and whatever was already taken has to be given back.
  PortDriverTable.OpenPort(rig.port, 0, 115201, 0, 8, 1, 5000, 5000, OptUartDefaults);
  EXPECT_EQ(CommStatus, CommBaudRangeError);
  EXPECT_EQ(rig.port, nullptr);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_TRUE(found.InVector());
  EXPECT_EQ(UartRig::In(0x21), mask);
  EXPECT_EQ(UartRig::In(kCom1 + 1), 0);
  // The entry is free again.
  rig.Open();
  EXPECT_EQ(CommStatus, CommOk);
  // Getting entry 1 again shows that the failed open did not keep its place in the list.
  EXPECT_EQ(rig.port->ListIndex, 1);
}

// ---- line settings ----

TEST(UartLine, SetLineChecksTheRateAndKeepsTheOldOneOnError) {
  // Rates from 10 to 115200 are accepted, and 10 gives the divisor 115200 / 10 = 11520. A rate of
  // 9 would give 12800, which still fits the divisor register, so the limit is on the rate itself.
  // Rate 0 means keep the speed but apply the format: the divisor stays 3 while the format becomes
  // 0x1A. A refused rate changes neither.
  struct Case {
    int32_t baud;
    uint16_t status;
    uint16_t divisor;  // read back afterwards
    uint8_t lcr;
  } cases[] = {
      {9, CommBaudRangeError, 3, 0x03},      {10, 0, 11520, 0x1A}, {115200, 0, 1, 0x1A},
      {115201, CommBaudRangeError, 3, 0x03}, {0, 0, 3, 0x1A},
  };
  for (const Case& c : cases) {
    UartRig rig;  // the host left 38400 8N1
    rig.Open();
    PortDriverTable.SetLine(rig.port, c.baud, 2, 7, 1);
    EXPECT_EQ(CommStatus, c.status) << c.baud;
    EXPECT_EQ(UartRig::Divisor(kCom1), c.divisor) << c.baud;
    EXPECT_EQ(UartRig::In(kCom1 + 3), c.lcr) << c.baud;
    // The record follows the chip: after an error or a rate of 0 it still says 38400, otherwise
    // the new rate.
    EXPECT_EQ(rig.port->Baud, c.status == 0 && c.baud != 0 ? c.baud : 38400) << c.baud;
  }
}

TEST(UartLine, SetLineRefusesAFormatTheChipCannotHave) {
  // Each row has one value out of range: parity above 4, data bits outside 5 to 8, or stop bits
  // other than 1 and 2.
  struct Case {
    uint8_t parity, data_bits, stop_bits;
  } cases[] = {{5, 8, 1}, {0, 4, 1}, {0, 9, 1}, {0, 8, 0}, {0, 8, 3}};
  for (const Case& c : cases) {
    UartRig rig;
    rig.Open();
    PortDriverTable.SetLine(rig.port, 2400, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(CommStatus, CommBadArgumentsError);
    // The rate of 2400 was valid, so a divisor still at 3 shows that a bad format stops the call
    // before the speed is changed.
    EXPECT_EQ(UartRig::Divisor(kCom1), 3);
    EXPECT_EQ(UartRig::In(kCom1 + 3), 0x03);
  }
}

TEST(UartLine, GetLineReadsEachParityBackFromTheChip) {
  UartRig rig;
  rig.Open();
  for (uint8_t parity = 0; parity <= 4; ++parity) {
    PortDriverTable.SetLine(rig.port, 9600, parity, 8, 2);
    rig.port->Parity = 99;  // so the answer must come from the device
    int32_t baud;
    uint8_t p, d, s;
    // The last argument asks for the chip's own settings. The 99 planted in the record is no
    // parity the driver knows, so an answer taken from the record would show up at once.
    PortDriverTable.GetLine(rig.port, baud, p, d, s, true);
    EXPECT_EQ(p, parity);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(d, 8);
    EXPECT_EQ(s, 2);
  }
}

// ---- detection and addresses ----

TEST(UartDetect, ClassifiesEachChipAndLeavesTheFifosAsFound) {
  // The classes run from 1 for an 8250B to 4 for a 16550A; 0, checked at the end, means that no
  // UART answered.
  struct Case {
    pc::UartClass uart;
    uint8_t cls;
  } cases[] = {{pc::UartClass::k8250B, 1},
               {pc::UartClass::k16450, 2},
               {pc::UartClass::k16550, 3},
               {pc::UartClass::k16550A, 4}};
  for (const Case& c : cases) {
    UartSetup setup;
    setup.uart = c.uart;
    UartRig rig(setup);
    // The 8250B has no scratch register, so the pattern is written and checked on the other chips
    // alone. It shows that a probe which uses that register puts its old content back.
    if (c.uart != pc::UartClass::k8250B) UartRig::Out(kCom1 + 7, 0x5A);
    EXPECT_EQ(ClassifyUart(kCom1, true), c.cls);
    if (c.uart != pc::UartClass::k8250B) {
      EXPECT_EQ(UartRig::In(kCom1 + 7), 0x5A);
    }
    EXPECT_FALSE(FifoEnabled(kCom1)) << "FIFOs found off stay off";
  }
  UartRig rig;
  SetFifo(kCom1, true, 1);
  // Asserted first, because a probe that left the FIFOs on would prove nothing if they had been
  // off already.
  ASSERT_TRUE(FifoEnabled(kCom1));
  EXPECT_EQ(ClassifyUart(kCom1, false), 4);
  EXPECT_TRUE(FifoEnabled(kCom1)) << "FIFOs found on stay on";
  SetFifo(kCom1, false, 0);
  EXPECT_FALSE(FifoEnabled(kCom1));

  test::TestHost bare;  // no UART at all: the bus answers FFh
  EXPECT_EQ(ClassifyUart(kCom1, true), 0);
}

// A line that takes a byte only once it has been asked a few times: a slow caller.
struct SlowLine : test::ScriptedLine {
  int asks = 0;
  // Says no four times and yes from the fifth ask on, so a probe that looks at the transmitter
  // just once, or does not wait, finds the byte still there.
  bool TransmitReady() override { return ++asks > 4; }
};

// Switching FIFOs on empties the transmitter: the probe lets a byte there go first.
TEST(UartDetect, TheProbeLetsAByteInTheTransmitterGoFirst) {
  for (pc::UartClass uart : {pc::UartClass::k16550, pc::UartClass::k16550A}) {
    SlowLine line;
    test::TestHost host({"TEST.EXE"}, {}, test::ConfigFor(&line, UartSetup{uart}));
    InitPortRegistry();
    InitUartDriver();
    UartRig::Out(kCom1, 'h');  // the host's last byte, still in the holding register
    // Confirms that the byte is still inside the UART when the probe begins; had it left already,
    // the test would pass without testing the wait.
    ASSERT_EQ(line.sent, "");
    // The wait must not spoil the answer: both chips with FIFOs are still told apart while a byte
    // is on its way out.
    EXPECT_EQ(ClassifyUart(kCom1, false), uart == pc::UartClass::k16550 ? 3 : 4);
    UartRig::Pump();
    EXPECT_EQ(line.sent, "h");
  }
}

TEST(UartDetect, Ps2MachineFromTheBios) {
  struct Case {
    pc::BiosKind bios;
    bool ps2;
  } cases[] = {{pc::BiosKind::kAt, false}, {pc::BiosKind::kPs2, true}, {pc::BiosKind::kXt, false}};
  for (const Case& c : cases) {
    UartSetup setup;
    setup.bios = c.bios;
    UartRig rig(setup);
    EXPECT_EQ(IsPs2Machine(), c.ps2);
  }
}

TEST(UartAddress, Com3AndCom4RowsByModeAndMachine) {
  // Port numbers count from 0, so com 2 is COM3 and com 3 is COM4. Mode 2 picks the row by the
  // BIOS, mode 0 takes the PS/2 row and mode 1 the AT row whatever the machine is. An AT in mode 0
  // therefore opens COM3 at 0x3220 on IRQ 3, where mode 2 would give 0x3E8 on IRQ 4.
  struct Case {
    pc::BiosKind bios;
    uint8_t mode;
    int com;
    uint16_t base;
    uint8_t irq, vector;
  } cases[] = {
      {pc::BiosKind::kAt, 2, 2, 0x3E8, 4, 0x0C},  {pc::BiosKind::kPs2, 2, 2, 0x3220, 3, 0x0B},
      {pc::BiosKind::kAt, 2, 3, 0x2E8, 3, 0x0B},  {pc::BiosKind::kPs2, 2, 3, 0x3228, 3, 0x0B},
      {pc::BiosKind::kAt, 0, 2, 0x3220, 3, 0x0B}, {pc::BiosKind::kPs2, 1, 2, 0x3E8, 4, 0x0C},
      {pc::BiosKind::kPs2, 1, 3, 0x2E8, 3, 0x0B}, {pc::BiosKind::kAt, 0, 3, 0x3228, 3, 0x0B},
  };
  for (const Case& c : cases) {
    UartSetup setup;
    setup.bios = c.bios;
    setup.com = c.com;
    // The emulated chip sits at the address the row expects, so a driver that chose another
    // address would find no UART and the open would fail.
    setup.base = c.base;
    setup.irq = c.irq;
    UartRig rig(setup);
    // Has to be set before the open, which is when the row is chosen and, as checked below,
    // written to PortBaseTable.
    Com34Mode = c.mode;
    rig.Open(static_cast<uint8_t>(c.com));
    ASSERT_EQ(CommStatus, CommOk) << c.com << " mode " << int(c.mode);
    EXPECT_EQ(rig.port->BaseAddress, c.base);
    EXPECT_EQ(rig.port->Irq, c.irq);
    EXPECT_EQ(rig.port->Vector, c.vector);
    EXPECT_EQ(PortBaseTable[static_cast<size_t>(c.com)], c.base);
  }
}

TEST(UartAddress, SetPortAddressRules) {
  // A zero means not given. An IRQ alone yields its vector: 10 is on the second controller, so
  // 0x70 + (10 - 8) = 0x72. A vector alone yields its IRQ: 0x0D - 8 = 5, and 0x75 - 0x70 + 8 = 13.
  // Given together, both are kept as they are, even a pair such as 5 and 0x60. With neither, the
  // port keeps what it had, and a refused call leaves all three entries unchanged.
  struct Case {
    uint8_t number;
    uint16_t base;
    uint8_t irq, vector;
    uint16_t status;
    uint16_t want_base;
    uint8_t want_irq, want_vector;
  } cases[] = {
      {1, 0, 10, 0, 0, 0x2F8, 10, 0x72},
      {1, 0, 0, 0x0B, 0, 0x2F8, 3, 0x0B},
      {1, 0, 0, 0x0D, 0, 0x2F8, 5, 0x0D},
      {1, 0, 0, 0x75, 0, 0x2F8, 13, 0x75},
      {1, 0x2E0, 5, 0x60, 0, 0x2E0, 5, 0x60},
      {1, 0x2E0, 0, 0, 0, 0x2E0, 3, 0x0B},
      {1, 0, 16, 0, CommBadArgumentsError, 0x2F8, 3, 0x0B},
      {1, 0, 0, 0x20, CommBadArgumentsError, 0x2F8, 3, 0x0B},
  };
  for (const Case& c : cases) {
    UartRig rig;
    PortDriverTable.SetPortAddress(c.number, c.base, c.irq, c.vector);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(PortBaseTable[c.number], c.want_base);
    EXPECT_EQ(PortIrqTable[c.number], c.want_irq);
    EXPECT_EQ(PortVectorTable[c.number], c.want_vector);
    // Setting an address for COM2 leaves the mode alone; the next test shows that doing so for
    // COM3 changes it.
    EXPECT_EQ(Com34Mode, 2);
  }
  UartRig rig;
  // Port numbers run from 0 to 7, so 8 is refused although the rest of the arguments are good.
  PortDriverTable.SetPortAddress(8, 0x3F8, 4, 0);
  EXPECT_EQ(CommStatus, CommBadArgumentsError);
}

TEST(UartAddress, AnAddressSetForCom3HoldsOnEveryLaterOpen) {
  UartSetup setup;
  // On a PS/2 in the default mode COM3 would open at 0x3220 on IRQ 3. The address set here differs
  // in both, so falling back to the row would be noticed.
  setup.bios = pc::BiosKind::kPs2;
  setup.com = 2;
  setup.base = 0x3E8;
  setup.irq = 5;
  UartRig rig(setup);
  PortDriverTable.SetPortAddress(2, 0x3E8, 5, 0);
  // Mode 3 makes the open take the tables as they stand instead of choosing a COM3 or COM4 row.
  EXPECT_EQ(Com34Mode, 3);
  // The second round matters: it would fail if the first open or its release had written a
  // standard row over the address that was set.
  for (int round = 0; round < 2; ++round) {
    rig.Open(2);
    ASSERT_EQ(CommStatus, CommOk);
    EXPECT_EQ(rig.port->BaseAddress, 0x3E8);
    EXPECT_EQ(rig.port->Irq, 5);
    EXPECT_EQ(rig.port->Vector, 0x0D);
    PortDriverTable.ReleasePort(rig.port);
  }
}

// ---- the interrupt handler ----

TEST(UartHandler, ReceivedBytesReachTheRingAndQueuedBytesTheLine) {
  UartRig rig;
  rig.Open();
  rig.line.Push("ATZ\r");
  // Pushing only puts bytes on the line; they reach the ring when the interrupts are served here.
  rig.PumpAll();
  EXPECT_EQ(InputCount(rig.port), 4);
  EXPECT_EQ(rig.ReadAll(), "ATZ\r");
  rig.Write("OK\r\n");
  UartRig::Pump();
  EXPECT_EQ(rig.line.sent, "OK\r\n");
  EXPECT_EQ(rig.port->OutUsed, 0);
}

TEST(UartHandler, EveryChipClassCarriesTheCallBothWays) {
  for (pc::UartClass uart : {pc::UartClass::k8250B, pc::UartClass::k16450, pc::UartClass::k16550,
                             pc::UartClass::k16550A}) {
    UartSetup setup;
    setup.uart = uart;
    UartRig rig(setup);
    // Made on all four chips, also those without FIFOs, where the call must do no harm.
    SetFifo(kCom1, true, 8);
    rig.Open();
    ASSERT_EQ(CommStatus, CommOk);
    EXPECT_EQ(rig.port->Is8250B, uart == pc::UartClass::k8250B);
    // The line goes quiet between rounds, so each write has to get an idle transmitter going
    // again. A start that worked just once would fail in the second round.
    for (int round = 0; round < 3; ++round) {
      rig.line.Push("caller " + std::to_string(round));
      rig.Settle();
      EXPECT_EQ(rig.ReadAll(), "caller " + std::to_string(round)) << int(uart);
      rig.Write("door " + std::to_string(round));
      rig.Settle();
    }
    EXPECT_EQ(rig.line.sent, "door 0door 1door 2") << int(uart);
  }
}

TEST(UartHandler, AStalledTransmitterDoesNotHangTheDoor) {
  UartRig rig;
  rig.Open();
  // The caller is held above 20 waiting bytes, so the 21 pushed below force an XOFF while the
  // transmitter is blocked.
  PortDriverTable.SetSoftwareFlow(rig.port, true, 20, 10, SwFlowSendXoff);
  rig.line.transmit_limit = 0;  // the line never takes another byte
  rig.Write("x");               // sits in the transmitter for good
  rig.line.Push(std::string(21, 'y'));
  rig.PumpAll();  // the XOFF waits for the transmitter, then goes anyway
  EXPECT_TRUE(rig.port->XoffSent);
  EXPECT_EQ(rig.port->InUsed, 21);
  int changes = rig.line.format_changes;
  PortDriverTable.SendBreak(rig.port);
  // Each write of the line control register counts as a format change, so two changes mean that
  // break was switched on and off again in spite of the stuck transmitter.
  EXPECT_EQ(rig.line.format_changes, changes + 2) << "break on, break off";
  EXPECT_EQ(rig.line.format.lcr & 0x40, 0);
}

TEST(UartHandler, OneInterruptEmptiesTheReceiveFifo) {
  UartRig rig;
  SetFifo(kCom1, true, 8);
  rig.Open();
  bool fifo_left_data = false;
  // Built after the open so that it wraps the driver's handler. The hook runs when that handler is
  // done and looks at the data ready bit: a bit still set means a byte was left in the FIFO.
  InterruptSpy spy(0x0C, nullptr, [&] {
    if (UartRig::In(kCom1 + 5) & 0x01) fifo_left_data = true;
  });
  std::string flood(64, '\0');
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>('A' + i % 26);
  rig.line.Push(flood);
  rig.PumpAll();
  EXPECT_EQ(rig.ReadAll(), flood);
  EXPECT_FALSE(fifo_left_data);
  // With one byte per interrupt, 64 bytes would need at least 64 interrupts.
  EXPECT_LT(spy.count, 64) << "more than one byte per interrupt";
}

TEST(UartHandler, OneCharacterLeavesPerTransmitterEmptyInterrupt) {
  UartRig rig;
  SetFifo(kCom1, true, 8);
  rig.Open();
  // A caller that takes one byte at a time: a driver that filled the transmit FIFO
  // would have more than one byte out of the ring while the line is stopped.
  rig.line.transmit_limit = 0;
  rig.Write("0123456789");
  // The limit counts all bytes the line has taken so far. After 3 are taken, the fourth waits in
  // the UART and 10 - 3 - 1 = 6 remain in the ring.
  for (size_t taken = 0; taken <= 10; ++taken) {
    rig.line.transmit_limit = taken;
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, std::string("0123456789").substr(0, taken));
    // At 10 the ring and the UART are both empty. The case is split off because 9 - taken is
    // unsigned and would wrap around.
    EXPECT_EQ(rig.port->OutUsed, taken < 10 ? 9 - taken : 0) << taken;
  }
}

TEST(UartHandler, ModemStatusChangesAreKeptUntilAsked) {
  UartRig rig;
  rig.Open();
  EXPECT_TRUE(CarrierDetect(rig.port));
  rig.line.inputs.dcd = false;
  // Each change is pumped on its own, so there are two interrupts. Reading the modem status
  // register clears its change bits, so the driver must add the new bits to those it has kept, or
  // the carrier change would be lost at the second one.
  UartRig::Pump();
  rig.line.inputs.cts = false;
  UartRig::Pump();
  // The mask covers the change bits of CTS (0x01), DSR (0x02) and carrier (0x08); the result also
  // shows that DSR is not reported as changed.
  EXPECT_EQ(rig.port->ModemStatus & 0x0B, 0x09) << "carrier and CTS changed";
  uint8_t status = ModemStatusBits(rig.port, 0xF0);
  // Bit 0x80 is the carrier level, now off, while 0x08 and 0x01 are the two changes.
  EXPECT_EQ(status & 0x89, 0x09) << "no carrier, both changes reported";
  EXPECT_EQ(rig.port->ModemStatus & 0x0F, 0) << "the change bits are cleared";
  EXPECT_FALSE(CarrierDetect(rig.port));
  rig.line.inputs.dcd = true;
  UartRig::Pump();
  EXPECT_TRUE(CarrierDetect(rig.port));
  EXPECT_EQ(rig.port->ModemStatus & 0x08, 0x08);
}

TEST(UartHandler, ReadCharReportsLineErrorsAndLostInputWithTheCharacter) {
  // One status per character, overrun before parity before framing: 0x0E has all three bits,
  // reports the overrun and clears all three. Lost input ranks last, so 0x02 with 3 lost bytes
  // reports the overrun and keeps the 3 for the next read. Bits that are no receive errors, such
  // as 0x60, stay and give no error.
  struct Case {
    uint8_t line_status;
    uint16_t lost;
    uint16_t status;
    uint8_t line_status_after;
    uint16_t lost_after;
  } cases[] = {
      {0x02, 0, CommOverrunError, 0x00, 0},
      {0x04, 0, CommParityError, 0x00, 0},
      {0x08, 0, CommFramingError, 0x00, 0},
      {0x0E, 0, CommOverrunError, 0x00, 0},
      {0x00, 3, CommBufferFullError, 0x00, 0},
      {0x02, 3, CommOverrunError, 0x00, 3},
      {0x60, 0, 0, 0x60, 0},
  };
  for (const Case& c : cases) {
    UartRig rig;
    rig.Open();
    rig.line.Push("Q");
    rig.PumpAll();
    // Written after the pump, since serving an interrupt could change the same fields.
    rig.port->LineStatus = c.line_status;
    rig.port->LostCount = c.lost;
    uint8_t ch = 0;
    PortDriverTable.ReadChar(rig.port, ch);
    EXPECT_EQ(ch, 'Q');
    EXPECT_EQ(CommStatus, c.status) << int(c.line_status);
    EXPECT_EQ(rig.port->LineStatus, c.line_status_after);
    EXPECT_EQ(rig.port->LostCount, c.lost_after);
  }
  UartRig rig;
  rig.Open();
  uint8_t ch = 0;
  PortDriverTable.ReadChar(rig.port, ch);
  // An empty ring still sets the character, to 0xFF. That is also a valid byte, so the status is
  // what tells the two apart.
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(CommStatus, CommNoChar);
}

TEST(UartHandler, LineErrorsFromTheCallerReachReadChar) {
  // The bits are those of the line status register: 0x04 parity, 0x08 framing, 0x10 break. A break
  // is kept apart in BreakReceived and is no error by itself, so 0x10 alone gives status 0, and
  // 0x18 gives the framing error and the flag.
  struct Case {
    uint8_t errors;
    uint16_t status;
    bool brk;
  } cases[] = {{0x04, CommParityError, false},
               {0x08, CommFramingError, false},
               {0x18, CommFramingError, true},
               {0x10, 0, true}};
  for (const Case& c : cases) {
    UartRig rig;
    SetFifo(kCom1, true, 8);
    rig.Open();
    rig.line.PushWithErrors('E', c.errors);
    rig.line.Push("ok");
    rig.Settle();
    uint8_t ch = 0;
    PortDriverTable.ReadChar(rig.port, ch);
    EXPECT_EQ(ch, 'E');
    EXPECT_EQ(CommStatus, c.status) << int(c.errors);
    EXPECT_EQ(rig.port->BreakReceived, c.brk) << int(c.errors);
    PortDriverTable.ReadChar(rig.port, ch);
    EXPECT_EQ(CommStatus, CommOk) << "reported once";
    EXPECT_EQ(ch, 'o');
  }
}

TEST(UartHandler, InputBeyondAFullRingIsCountedAndReportedOnce) {
  UartRig rig;
  // Ten bytes is an accepted ring size, small enough to fill: of the 15 pushed, 0 to 9 are stored
  // and A to E are counted as lost.
  rig.Open(0, 10, 10);
  rig.line.Push("0123456789ABCDE");
  rig.PumpAll();
  EXPECT_EQ(rig.port->InUsed, 10);
  EXPECT_EQ(rig.port->LostCount, 5);
  rig.port->LineStatus |= 0x02;  // an overrun at the same time wins
  uint8_t ch;
  PortDriverTable.ReadChar(rig.port, ch);
  EXPECT_EQ(CommStatus, CommOverrunError);
  PortDriverTable.ReadChar(rig.port, ch);
  // The first read reported the overrun and left the lost count alone, so its turn comes here,
  // with the second character. The third read is clean again.
  EXPECT_EQ(CommStatus, CommBufferFullError);
  EXPECT_EQ(ch, '1');
  PortDriverTable.ReadChar(rig.port, ch);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(rig.ReadAll(), "3456789");
}

TEST(UartHandler, HardwareFlowHoldsTheCallerAtTheMarks) {
  // The marks are 4000 and 500, and both are exclusive: the caller is held at 4001 and let go at
  // 499. The columns say which lines must fall; a line not named in the options has to stay up
  // throughout.
  struct Case {
    uint16_t options;
    bool drops_dtr, drops_rts;
  } cases[] = {{HwFlowHoldRts, false, true},
               {HwFlowHoldDtr, true, false},
               {HwFlowHoldDtr | HwFlowHoldRts, true, true},
               {HwFlowHoldRts | HwFlowWatchCts, false, true}};
  for (const Case& c : cases) {
    UartRig rig;
    rig.Open();
    SetDTR(rig.port, true);
    SetRTS(rig.port, true);
    EnableHardwareFlow(rig.port, 4000, 500, c.options);
    ASSERT_EQ(CommStatus, CommOk);
    rig.line.Push(std::string(4000, 'x'));
    rig.PumpAll();
    ASSERT_EQ(rig.port->InUsed, 4000);
    EXPECT_TRUE(rig.line.dtr && rig.line.rts) << "4000 waiting: not yet held";
    rig.line.Push("y");
    rig.PumpAll();
    EXPECT_EQ(rig.line.dtr, !c.drops_dtr) << c.options;
    EXPECT_EQ(rig.line.rts, !c.drops_rts) << c.options;
    // The states seen in these tests are 0 for off, 1 for on with nothing held, 2 for our output
    // held and 3 for the caller held.
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 3);
    uint8_t ch;
    while (rig.port->InUsed > 500) PortDriverTable.ReadChar(rig.port, ch);
    EXPECT_EQ(rig.line.dtr, !c.drops_dtr) << "500 waiting: still held";
    PortDriverTable.ReadChar(rig.port, ch);
    EXPECT_TRUE(rig.line.dtr && rig.line.rts) << "499 waiting: let go";
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 1);
  }
}

TEST(UartHandler, HardwareFlowWaitsForTheCallersCts) {
  UartRig rig;
  rig.Open();
  EnableHardwareFlow(rig.port, 4000, 500, HwFlowHoldRts | HwFlowWatchCts);
  rig.line.inputs.cts = false;
  // The driver learns of the lost CTS from a modem status interrupt, so it must be served before
  // the write for the text to be held from its first byte.
  UartRig::Pump();
  rig.Write("HELD");
  UartRig::Pump();
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 2);
  rig.line.inputs.cts = true;
  UartRig::Pump();
  EXPECT_EQ(rig.line.sent, "HELD");
}

// Sending waits for each watched line at the level its options name, and for no other.
TEST(UartHandler, HardwareFlowWatchesTheLinesAndLevelsItIsGiven) {
  // The Low options turn the meaning round: sending then waits while the line is high. With
  // HwFlowWatchCts alone it waits while CTS is low, and with HwFlowCtsLow added while CTS is high.
  // A line that is not watched is set high.
  struct Case {
    uint16_t options;
    bool held_dsr, held_cts;  // the caller's lines while sending waits
  } cases[] = {
      {HwFlowWatchCts, true, false},
      {HwFlowWatchCts | HwFlowCtsLow, true, true},
      {HwFlowWatchDsr, false, true},
      {HwFlowWatchDsr | HwFlowDsrLow, true, true},
      {HwFlowWatchDsr | HwFlowWatchCts, false, false},
      {HwFlowWatchDsr | HwFlowWatchCts | HwFlowDsrLow | HwFlowCtsLow, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    UartRig rig;
    rig.Open();
    EnableHardwareFlow(rig.port, 4000, 500, c.options);
    ASSERT_EQ(CommStatus, CommOk);
    rig.line.inputs.dsr = c.held_dsr;
    rig.line.inputs.cts = c.held_cts;
    UartRig::Pump();
    rig.Write("HELD");
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "");
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 2);
    bool watches_dsr = c.options & HwFlowWatchDsr, watches_cts = c.options & HwFlowWatchCts;
    // Just the watched lines are flipped. The others keep their level, so the release must come
    // from the lines named in the options.
    rig.line.inputs.dsr = watches_dsr ? !c.held_dsr : c.held_dsr;
    rig.line.inputs.cts = watches_cts ? !c.held_cts : c.held_cts;
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "HELD");
  }
}

// The flow line turns from the level its options name while the caller is held, and
// a flush of the input, which lets the caller go, puts that level back.
TEST(UartHandler, HardwareFlowHoldsFromTheLevelItIsGiven) {
  // The wire field points to the member of the scripted line that has to move, so one loop body
  // serves DTR and RTS alike.
  struct Case {
    uint16_t options;
    bool free;  // the flow line's level while the caller may send
    bool test::ScriptedLine::*wire;
  } cases[] = {
      {HwFlowHoldDtr, true, &test::ScriptedLine::dtr},
      {HwFlowHoldDtr | HwFlowDtrLow, false, &test::ScriptedLine::dtr},
      {HwFlowHoldRts, true, &test::ScriptedLine::rts},
      {HwFlowHoldRts | HwFlowRtsLow, false, &test::ScriptedLine::rts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    UartRig rig;
    rig.Open();
    // Both lines start at the level that lets the caller send, so the turn seen after 21 bytes is
    // the work of flow control.
    SetDTR(rig.port, c.free);
    SetRTS(rig.port, c.free);
    EnableHardwareFlow(rig.port, 20, 10, c.options);
    ASSERT_EQ(CommStatus, CommOk);
    rig.line.Push(std::string(21, 'x'));
    rig.PumpAll();
    EXPECT_EQ(rig.line.*c.wire, !c.free) << "held";
    // The flush empties the ring without a single ReadChar, so it has to check the resume mark
    // itself.
    FlushInput(rig.port);
    EXPECT_EQ(rig.line.*c.wire, c.free) << "let go";
  }
}

TEST(UartHandler, HardwareFlowRefusesBadSettings) {
  // Options of 0 ask for nothing and are refused. When the caller is to be held, a full mark of
  // 5001, a resume mark of 9 and a full mark below the resume mark are refused, while equal marks
  // of 10 are accepted. Watching CTS alone ignores the marks, so 5001 and 9 pass there.
  struct Case {
    uint16_t full, resume, options, status;
  } cases[] = {{4000, 500, 0, CommBadArgumentsError},
               {5001, 500, HwFlowHoldRts, CommFlowMarksError},
               {4000, 9, HwFlowHoldRts, CommFlowMarksError},
               {400, 500, HwFlowHoldDtr, CommFlowMarksError},
               {5001, 9, HwFlowWatchCts, CommOk},  // no marks for sending alone
               {10, 10, HwFlowHoldRts, CommOk}};
  for (const Case& c : cases) {
    UartRig rig;
    rig.Open();
    PortDriverTable.SetHardwareFlow(rig.port, true, c.full, c.resume, c.options);
    EXPECT_EQ(CommStatus, c.status) << c.full << "/" << c.resume << " " << c.options;
    // A refused call must leave flow control off, not half set.
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), c.status == 0 ? 1 : 0);
  }
}

TEST(UartHandler, SwitchingFlowOffLetsGoOfWhatItHeld) {
  // The caller held by RTS, our output held by CTS: both move again.
  {
    UartRig rig;
    rig.Open();
    SetRTS(rig.port, true);
    // With both marks at 10, the 11 bytes pushed next hold the caller, and nothing here reads
    // them: RTS can come back only through the switch-off.
    EnableHardwareFlow(rig.port, 10, 10, HwFlowHoldRts | HwFlowWatchCts);
    rig.line.Push(std::string(11, 'x'));
    rig.PumpAll();
    ASSERT_FALSE(rig.line.rts);
    rig.line.inputs.cts = false;
    UartRig::Pump();
    rig.Write("out");
    UartRig::Pump();
    ASSERT_EQ(rig.line.sent, "");
    // The marks and options are 0 because they play no part in switching off; the same zeros with
    // true would be refused.
    PortDriverTable.SetHardwareFlow(rig.port, false, 0, 0, 0);
    UartRig::Pump();
    EXPECT_TRUE(rig.line.rts);
    EXPECT_EQ(rig.line.sent, "out");
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 0);
  }
  // Our output held by the caller's XOFF.
  {
    UartRig rig;
    rig.Open();
    // Obeying the caller's XOFF needs no marks on our own ring, so zeros are accepted.
    PortDriverTable.SetSoftwareFlow(rig.port, true, 0, 0, SwFlowObeyXoff);
    // Character 0x13 is XOFF and 0x11 is XON.
    rig.line.Push("\x13");
    rig.PumpAll();
    rig.Write("out");
    UartRig::Pump();
    ASSERT_EQ(rig.line.sent, "");
    PortDriverTable.SetSoftwareFlow(rig.port, false, 0, 0, 0);
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "out");
  }
}

TEST(UartHandler, SwitchingSoftwareFlowOffAfterOurXoffSendsTheXon) {
  UartRig rig;
  rig.Open();
  PortDriverTable.SetSoftwareFlow(rig.port, true, 20, 10, SwFlowSendXoff);
  rig.line.Push(std::string(21, 'x'));
  rig.PumpAll();
  ASSERT_EQ(rig.line.sent, "\x13");
  PortDriverTable.SetSoftwareFlow(rig.port, false, 0, 0, 0);
  UartRig::Pump();
  // The XON goes out although 21 bytes are still waiting, above the resume mark. Nothing would
  // send it later, and the caller would stay stopped.
  EXPECT_EQ(rig.line.sent, "\x13\x11");
  EXPECT_FALSE(rig.port->XoffSent);
}

// The program setting a flow line while flow control holds the caller neither lets
// the caller go early nor, at the release, holds it for good.
TEST(UartHandler, SettingAHeldLineKeepsTheHold) {
  // The set field is the call a program would make for the line named in the options, and wire is
  // where its effect shows.
  struct Case {
    uint16_t options;
    void (*set)(PortRecord*, bool);
    bool test::ScriptedLine::*wire;
  } cases[] = {{HwFlowHoldRts, SetRTS, &test::ScriptedLine::rts},
               {HwFlowHoldDtr, SetDTR, &test::ScriptedLine::dtr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    UartRig rig;
    rig.Open();
    SetDTR(rig.port, true);
    SetRTS(rig.port, true);
    EnableHardwareFlow(rig.port, 20, 10, c.options);
    rig.line.Push(std::string(21, 'x'));
    rig.PumpAll();
    ASSERT_FALSE(rig.line.*c.wire);
    // The program asks for the line to go up while 21 bytes are waiting. The request must neither
    // reach the chip now nor upset the release that follows.
    c.set(rig.port, true);
    EXPECT_FALSE(rig.line.*c.wire) << "still held";
    EXPECT_EQ(PortDriverTable.HardwareFlowState(rig.port), 3);
    // Reading everything takes the ring below the resume mark of 10, which ends the hold.
    rig.ReadAll();
    EXPECT_TRUE(rig.line.*c.wire) << "let go once read";
    EXPECT_TRUE(rig.line.dtr && rig.line.rts);
  }
}

TEST(UartHandler, XoffFromTheCallerHoldsOurOutputUntilXon) {
  UartRig rig;
  rig.Open();
  PortDriverTable.SetSoftwareFlow(rig.port, true, 0, 0, SwFlowObeyXoff);
  rig.line.Push("\x13");
  rig.PumpAll();
  rig.Write("abc");
  UartRig::Pump();
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_EQ(PortDriverTable.SoftwareFlowState(rig.port), 2);
  rig.line.Push("\x11");
  rig.PumpAll();
  // The XON alone restarts the output: the three bytes queued earlier leave without another write.
  EXPECT_EQ(rig.line.sent, "abc");
  EXPECT_EQ(rig.port->InUsed, 0) << "flow characters are not stored";
  EXPECT_EQ(PortDriverTable.SoftwareFlowState(rig.port), 1);
}

TEST(UartHandler, WeSendXoffWhenFullAndXonWhenDrained) {
  UartRig rig;
  rig.Open();
  PortDriverTable.SetSoftwareFlow(rig.port, true, 20, 10, SwFlowSendXoff);
  ASSERT_EQ(CommStatus, CommOk);
  rig.line.Push(std::string(20, 'x'));
  rig.PumpAll();
  // Exactly 20 waiting is not yet too many; the XOFF goes out with byte 21.
  EXPECT_EQ(rig.line.sent, "");
  rig.line.Push("y");
  rig.PumpAll();
  EXPECT_EQ(rig.line.sent, "\x13");
  EXPECT_EQ(PortDriverTable.SoftwareFlowState(rig.port), 3);
  uint8_t ch;
  while (rig.port->InUsed > 10) PortDriverTable.ReadChar(rig.port, ch);
  // At 10 waiting the caller is still held; the read that leaves 9 sends the XON, which is on the
  // line without a pump in between.
  EXPECT_EQ(rig.line.sent, "\x13");
  PortDriverTable.ReadChar(rig.port, ch);
  EXPECT_EQ(rig.line.sent, "\x13\x11");
  EXPECT_EQ(PortDriverTable.SoftwareFlowState(rig.port), 1);
}

TEST(UartHandler, FlushingInputOwesTheCallerTheXon) {
  // Transmitter idle: the XON leaves at once.
  {
    UartRig rig;
    rig.Open();
    PortDriverTable.SetSoftwareFlow(rig.port, true, 20, 10, SwFlowSendXoff);
    rig.line.Push(std::string(21, 'x'));
    rig.PumpAll();
    ASSERT_EQ(rig.line.sent, "\x13");
    PortDriverTable.FlushBuffers(rig.port, true, true);
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "\x13\x11");
    EXPECT_EQ(rig.port->InUsed, 0);
    EXPECT_EQ(PortDriverTable.SoftwareFlowState(rig.port), 1);
  }
  // Transmitter busy: the XON is queued and flushed with the output.
  {
    UartRig rig;
    rig.Open();
    PortDriverTable.SetSoftwareFlow(rig.port, true, 20, 10, SwFlowSendXoff);
    rig.line.Push(std::string(21, 'x'));
    rig.PumpAll();
    ASSERT_EQ(rig.line.sent, "\x13");
    // Stops the line at what it has taken so far, so Z stays in the UART and the XON has to queue
    // behind it in the output ring.
    rig.line.transmit_limit = rig.line.sent.size();
    rig.Write("Z");
    PortDriverTable.FlushBuffers(rig.port, true, true);
    rig.line.transmit_limit = static_cast<size_t>(-1);
    UartRig::Pump();
    // Z was already in the UART, out of reach of the flush, while the queued XON was dropped with
    // the ring. XoffSent is cleared all the same.
    EXPECT_EQ(rig.line.sent, "\x13Z");
    EXPECT_FALSE(rig.port->XoffSent);
  }
}

// IRQ 10 arrives through the second controller, so the port needs two mask bits cleared and an end
// of interrupt at both controllers.
TEST(UartHandler, ASecondControllerIrqUnmasksTheCascadeAndEndsBoth) {
  UartSetup setup;
  setup.irq = 10;
  UartRig rig(setup);
  uint8_t master = UartRig::In(0x21), slave = UartRig::In(0xA1);
  // Only the IRQ is given: the base stays, and the vector is worked out as 0x70 + (10 - 8) = 0x72.
  // The tables are read at the open, so this has to come first.
  PortDriverTable.SetPortAddress(0, 0, 10, 0);
  rig.Open();
  ASSERT_EQ(CommStatus, CommOk);
  EXPECT_EQ(rig.port->Vector, 0x72);
  EXPECT_TRUE(PortOptionOn(rig.port, OptInternal));
  // Bit 2 of the first controller is the cascade line. In the second controller's mask the same
  // bit stands for IRQ 10, which is 8 + 2.
  EXPECT_EQ(UartRig::In(0x21) & 0x04, 0);
  EXPECT_EQ(UartRig::In(0xA1) & 0x04, 0);
  // Each byte comes with its own interrupt: a missing end of interrupt at either
  // controller would stop the second.
  rig.line.Push("A");
  rig.PumpAll();
  rig.line.Push("B");
  rig.PumpAll();
  rig.line.Push("C");
  rig.PumpAll();
  EXPECT_EQ(rig.ReadAll(), "ABC");
  PortDriverTable.ReleasePort(rig.port);
  // The cascade bit goes back as well, not just the port's own bit.
  EXPECT_EQ(UartRig::In(0x21), master);
  EXPECT_EQ(UartRig::In(0xA1), slave);
}

// ---- closing ----

TEST(UartClose, ReleaseGivesBackWhatTheOptionsSay) {
  // The host leaves interrupt enable 0x01, modem control 0x03, format 0x03 and divisor 3, and the
  // open changes the line to 0x1A and 115200 / 2400 = 48. OptRestoreUart decides whether the first
  // set comes back. OptDropLines clears DTR and RTS even when the rest is restored, as the first
  // row shows; without it they stay up in both cases.
  struct Case {
    uint16_t options;
    bool irq_masked_before;
    uint8_t ier, mcr, lcr;
    uint16_t divisor;
  } cases[] = {
      {OptUartDefaults, true, 0x01, 0x00, 0x03, 3},
      {OptUartDefaults & ~OptDropLines, true, 0x01, 0x03, 0x03, 3},
      {OptUartDefaults & ~OptRestoreUart, false, 0x00, 0x00, 0x1A, 48},
      {OptUartDefaults & ~(OptRestoreUart | OptDropLines), true, 0x00, 0x03, 0x1A, 48},
      {OptUartDefaults & ~OptDropLines, false, 0x01, 0x03, 0x03, 3},
  };
  for (const Case& c : cases) {
    UartRig rig;  // 38400 8N1
    UartRig::Out(kCom1 + 1, 0x01);
    UartRig::Out(kCom1 + 4, 0x03);
    uint8_t mask = UartRig::In(0x21);
    // Bit 0x10 of the mask is IRQ 4. Both starting states are tried because the release must
    // return the bit as it was found, not simply mask the line.
    mask = c.irq_masked_before ? (mask | 0x10) : (mask & ~0x10);
    UartRig::Out(0x21, mask);
    Sentinel found(0x0C);

    PortDriverTable.OpenPort(rig.port, 0, 2400, 2, 7, 1, 5000, 5000, c.options);
    ASSERT_EQ(CommStatus, CommOk);
    EXPECT_FALSE(found.InVector());
    EXPECT_EQ(UartRig::In(0x21) & 0x10, 0);
    rig.Write("bye");
    // Lets the text leave before the release, so that the check at the end does not depend on what
    // closing does with queued output.
    UartRig::Pump();
    PortDriverTable.ReleasePort(rig.port);
    EXPECT_EQ(CommStatus, CommOk);
    EXPECT_EQ(rig.port, nullptr);
    EXPECT_EQ(PortList[1], nullptr);
    EXPECT_TRUE(found.InVector()) << c.options;
    EXPECT_EQ(UartRig::In(0x21), mask) << c.options;
    EXPECT_EQ(UartRig::In(kCom1 + 1), c.ier) << c.options;
    EXPECT_EQ(UartRig::In(kCom1 + 4), c.mcr) << c.options;
    EXPECT_EQ(UartRig::In(kCom1 + 3), c.lcr) << c.options;
    EXPECT_EQ(UartRig::Divisor(kCom1), c.divisor) << c.options;
    EXPECT_EQ(rig.line.sent, "bye");
  }
}

TEST(UartClose, ProgramEndClosesTheOpenPort) {
  // The lambda given to Run captures nothing, so whatever it shares with the test has to be
  // static.
  static test::ScriptedLine line;
  test::TestHost host({"TEST.EXE"}, {}, test::ConfigFor(&line, {}));
  static uint8_t mask;
  mask = UartRig::In(0x21);
  static Sentinel* found;
  Sentinel sentinel(0x0C);
  found = &sentinel;
  int level = host.Run([] {
    InitPortRegistry();
    InitUartDriver();
    PortRecord* port = nullptr;
    PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
    // Level 1 marks a port that did not open or a driver that is not in the vector, so the 7
    // expected below also proves that there was something to close.
    if (!port || found->InVector()) dos::Halt(1);
    // Another driver selected since: the port is still closed by the one that opened it.
    PortDriverTable = PortDriverTableRecord{};
    dos::Halt(7);
  });
  EXPECT_EQ(level, 7);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_TRUE(found->InVector());
  EXPECT_EQ(UartRig::In(0x21), mask);
}

// A byte still in the UART when the port is saved, restored or released reaches the
// line: none of them rewrites FCR of a port whose FIFOs stay as they are.
TEST(UartClose, AByteInTheTransmitterSurvivesSaveRestoreAndRelease) {
  struct Case {
    const char* name;
    pc::UartClass uart;
    bool fifos_on;
  } cases[] = {{"16550, FIFOs on", pc::UartClass::k16550, true},
               {"16550A, FIFOs on", pc::UartClass::k16550A, true},
               {"16550A, FIFOs off", pc::UartClass::k16550A, false},
               {"16450", pc::UartClass::k16450, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UartSetup setup;
    setup.uart = c.uart;
    UartRig rig(setup);
    if (c.fifos_on) SetFifo(kCom1, true, 8);
    rig.Open();
    // Keeps the byte in the UART during the whole save and restore, where a write to FCR that
    // changed the FIFOs would discard it.
    rig.line.transmit_limit = 0;  // a slow caller: the byte stays in the UART
    rig.Write("a");
    UartSaveBlock block;
    PortDriverTable.SavePortState(rig.port, block);
    PortDriverTable.DeactivatePort(rig.port, true);
    PortDriverTable.RestorePortState(rig.port, block);
    PortDriverTable.ActivatePort(rig.port, true);
    rig.line.transmit_limit = static_cast<size_t>(-1);
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "a");
    // The limit counts from the start and "a" has used it up, so "b" stays in the UART while the
    // port is released.
    rig.line.transmit_limit = 1;
    rig.Write("b");
    PortDriverTable.ReleasePort(rig.port);
    rig.line.transmit_limit = static_cast<size_t>(-1);
    UartRig::Pump();
    EXPECT_EQ(rig.line.sent, "ab");
    // FifoEnabled is expected to say yes for the 16550A alone; for the plain 16550 it says no even
    // with its FIFOs switched on.
    EXPECT_EQ(FifoEnabled(kCom1), c.fifos_on && c.uart == pc::UartClass::k16550A);
  }
}

// Two ports on one IRQ would take its vector from each other: the second is refused,
// and the first goes on.
TEST(UartOpen, ASecondPortOnTheSameIrqIsRefused) {
  test::ScriptedLine com1, com3;
  pc::MachineConfig config;
  config.com[0] = {&com1, pc::UartClass::k16550A, 0, 0};
  config.com[2] = {&com3, pc::UartClass::k16550A, 0, 0};  // an AT's COM3: IRQ 4 as COM1
  test::TestHost host({"TEST.EXE"}, {}, config);
  InitPortRegistry();
  InitUartDriver();
  PortRecord* first = nullptr;
  PortRecord* second = reinterpret_cast<PortRecord*>(1);
  PortDriverTable.OpenPortKeepLine(first, 0, 5000, 5000);
  ASSERT_EQ(CommStatus, CommOk);
  // The second UART exists and answers, so the refusal is due to the shared IRQ. It comes as
  // CommNoPortEntry, with the pointer set to null.
  PortDriverTable.OpenPortKeepLine(second, 2, 5000, 5000);
  EXPECT_EQ(CommStatus, CommNoPortEntry);
  EXPECT_EQ(second, nullptr);
  // The first port must still receive, which would fail if the refused open had touched the vector
  // or the interrupt mask.
  com1.Push("still here");
  UartRig::Pump();
  std::string got;
  uint8_t ch;
  while (PortDriverTable.CharAvailable(first)) {
    PortDriverTable.ReadChar(first, ch);
    got += static_cast<char>(ch);
  }
  EXPECT_EQ(got, "still here");
  // Another IRQ is fine.
  PortDriverTable.SetPortAddress(2, 0x3E8, 5, 0);
  PortDriverTable.OpenPortKeepLine(second, 2, 5000, 5000);
  EXPECT_EQ(CommStatus, CommOk);
  PortDriverTable.ReleasePort(second);
  PortDriverTable.ReleasePort(first);
}

TEST(UartClose, ShellRoundTripPutsTheHostsVectorBackMeanwhile) {
  UartRig rig;
  Sentinel found(0x0C);
  rig.Open();
  UartSaveBlock block;
  // The state is saved while the port is active and put back before it is activated again; the
  // other order would restart interrupts on settings that are about to change.
  PortDriverTable.SavePortState(rig.port, block);
  PortDriverTable.DeactivatePort(rig.port, true);
  EXPECT_TRUE(found.InVector());
  // With its interrupts off the chip cannot call into the host's handler while the port is set
  // aside.
  EXPECT_EQ(UartRig::In(kCom1 + 1), 0);
  PortDriverTable.RestorePortState(rig.port, block);
  PortDriverTable.ActivatePort(rig.port, true);
  EXPECT_FALSE(found.InVector());
  // Having the handler back in the vector is not enough: a byte must come through, which also
  // needs the chip's interrupt enable and the controller's mask restored.
  rig.line.Push("back");
  rig.PumpAll();
  EXPECT_EQ(rig.ReadAll(), "back");
}

}  // namespace
