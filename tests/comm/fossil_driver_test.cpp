#include "comm/fossil_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "comm/port_ops.h"
#include "comm/port_record.h"
#include "comm/port_registry.h"
#include "platform/pc/machine.h"
#include "tests/support/test_host.h"

namespace {

// A resident driver played from a table: each function's answer (AX, and for 1Bh
// the block's bytes by offset); every call is logged as "AH", with " AL" for the
// functions that take it.
struct ScriptedFossil {
  std::map<uint8_t, uint16_t> ax;  // a function not listed leaves AX as it came
  std::map<int, uint8_t> block;    // 1Bh writes these bytes only
  std::vector<std::string> calls;
  std::vector<uint16_t> ports;

  void Install() {
    pc::TheMachine().cpu.SetVector(0x14, [this](pc::Registers& r) {
      char name[8];
      static const std::string kTakesAl = {0x00, 0x01, 0x06, 0x0B, 0x0F, 0x1A};
      if (kTakesAl.find(static_cast<char>(r.ah())) != std::string::npos)
        std::snprintf(name, sizeof name, "%02X %02X", r.ah(), r.al());
      else
        std::snprintf(name, sizeof name, "%02X", r.ah());
      calls.push_back(name);
      ports.push_back(r.dx);
      if (r.ah() == 0x04) r.bx = 0x051B;
      if (r.ah() == 0x1B)
        for (auto [at, v] : block)
          if (at < r.cx) pc::TheMachine().ram.Poke(r.es, static_cast<uint16_t>(r.di + at), v);
      auto a = ax.find(r.ah());
      if (a != ax.end()) r.ax = a->second;
    });
  }
  void Word(int at, uint16_t v) {
    block[at] = static_cast<uint8_t>(v);
    block[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

class FossilDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    InitPortRegistry();
    InitFossilDriver();
    fossil.ax[0x04] = 0x1954;
    fossil.ax[0x00] = 0x6088;  // a status: room and empty output, carrier
    fossil.ax[0x03] = 0x6088;
    fossil.block[18] = 0xA3;  // 2400 8N1
    fossil.Install();
  }
  void TearDown() override {
    if (port) PortDriverTable.ReleasePort(port);
  }
  void Open(uint8_t n = 1) {
    PortDriverTable.OpenPortKeepLine(port, n, 5000, 5000);
    ASSERT_EQ(CommStatus, CommOk);
    ASSERT_NE(port, nullptr);
    fossil.calls.clear();
    fossil.ports.clear();
  }

  test::TestHost host;
  ScriptedFossil fossil;
  PortRef port = nullptr;
};

TEST_F(FossilDriverTest, OpenChecksTheSignatureAndTakesTheLineFromTheDriver) {
  PortDriverTable.OpenPortKeepLine(port, 1, 5000, 5000);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"04", "1B"}));
  EXPECT_EQ(fossil.ports, (std::vector<uint16_t>{1, 1}));
  EXPECT_EQ(port->ListIndex, 9);
  EXPECT_EQ(PortList[9], port);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->PortOptions, OptFossilDefaults);
  EXPECT_EQ(port->InSize, 0xFFFF);
  EXPECT_FALSE(port->CanPeek);

  // Anything but 1954h: no FOSSIL there, nothing allocated or listed.
  for (int answer : {-1, 0x1955, 0x0000}) {
    SCOPED_TRACE(answer);
    if (answer < 0)
      fossil.ax.erase(0x04);  // AX as it was sent
    else
      fossil.ax[0x04] = static_cast<uint16_t>(answer);
    PortRef other = nullptr;
    PortDriverTable.OpenPortKeepLine(other, 2, 5000, 5000);
    EXPECT_EQ(CommStatus, CommNoFossil);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(PortList[10], nullptr);
  }
}

// Entries from 9 up only: a full list or a heap with no room for the record fails
// the open, with no entry taken.
TEST_F(FossilDriverTest, OpenWithoutAnEntryOrMemoryLeavesTheListAsItWas) {
  struct Case {
    const char* name;
    int occupied_to;  // entries 9.. taken beforehand
    int allocations;  // -1: no shortage
    uint16_t status;
  } cases[] = {
      {"entries 9 to 36 in use", PortListSize, -1, CommNoPortEntry},
      {"one entry left, no memory", PortListSize - 1, 0, CommNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord dummies[PortListSize];
    for (int k = 9; k <= c.occupied_to; ++k) PortList[static_cast<size_t>(k)] = &dummies[k - 1];
    LimitAllocations(c.allocations);
    PortRef other = reinterpret_cast<PortRecord*>(1);
    PortDriverTable.OpenPortKeepLine(other, 2, 5000, 5000);
    LimitAllocations(-1);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(other, nullptr);
    for (int k = 1; k <= PortListSize; ++k)
      EXPECT_EQ(PortList[static_cast<size_t>(k)],
                k >= 9 && k <= c.occupied_to ? &dummies[k - 1] : nullptr);
    PortList.fill(nullptr);
  }
}

TEST_F(FossilDriverTest, NoResidentDriverIsNoFossil) {
  pc::TheMachine().cpu.SetVector(0x14, nullptr);  // the vector an IRET
  PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
  EXPECT_EQ(CommStatus, CommNoFossil);
  EXPECT_EQ(port, nullptr);
}

TEST_F(FossilDriverTest, SetLineSendsTheSettingsByteOrRefusesWhatFossilCannotDo) {
  struct Case {
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t status;
    std::vector<std::string> calls;
  } cases[] = {
      {2400, 2, 8, 1, 0, {"00 BB"}},            // code 5, even 3, one stop bit, 8 bits
      {19200, 0, 7, 2, 0, {"00 06"}},           // code 0, none, two stop bits, 7 bits
      {38400, 1, 8, 1, 0, {"00 2B"}},           // code 1, odd
      {14400, 0, 8, 1, CommFossilNoBaud, {}},   // no code for the rate
      {2400, 3, 8, 1, CommFossilNoParity, {}},  // Mark
      {2400, 4, 8, 1, CommFossilNoParity, {}},  // Space
      // Out of range: nothing spills into the rate or parity bits.
      {2400, 5, 8, 1, CommBadArgumentsError, {}},
      {2400, 0, 4, 1, CommBadArgumentsError, {}},
      {2400, 0, 9, 1, CommBadArgumentsError, {}},
      {2400, 0, 8, 0, CommBadArgumentsError, {}},
      {2400, 0, 8, 3, CommBadArgumentsError, {}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " " << int(c.parity) << int(c.data) << int(c.stop));
    fossil.calls.clear();
    port->Baud = 1200;
    PortDriverTable.SetLine(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(fossil.calls, c.calls);
    EXPECT_EQ(port->Baud, c.status ? 1200 : c.baud);
  }
  // A driver that hands AX back as it came did not act.
  fossil.ax.erase(0x00);
  PortDriverTable.SetLine(port, 9600, 0, 8, 1);
  EXPECT_EQ(CommStatus, CommFossilLineRefused);
  EXPECT_EQ(port->Baud, 1200);
}

TEST_F(FossilDriverTest, GetLineReadsTheRateFromTheInfoBlock) {
  Open();
  struct Case {
    int byte18;  // -1: the driver leaves it as the FFh filled in
    int32_t baud;
  } cases[] = {{0xA3, 2400}, {0x23, 38400}, {0x03, 19200}, {-1, 9600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte18);
    if (c.byte18 < 0)
      fossil.block.erase(18);
    else
      fossil.block[18] = static_cast<uint8_t>(c.byte18);
    int32_t baud = 0;
    uint8_t parity = 9, data = 0, stop = 0;
    PortDriverTable.GetLine(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
  }
}

TEST_F(FossilDriverTest, CharactersInAndOut) {
  Open();
  // Receive: status first, then 02h; a failed receive is a timeout.
  fossil.ax[0x03] = 0x6189;
  fossil.ax[0x02] = 0x0041;
  uint8_t ch = 0;
  PortDriverTable.ReadChar(port, ch);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(ch, 'A');
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"03", "02"}));
  fossil.ax[0x02] = 0x87FF;
  PortDriverTable.ReadChar(port, ch);
  EXPECT_EQ(CommStatus, CommTimeoutError);
  EXPECT_EQ(ch, 0xFF);
  fossil.ax[0x03] = 0x6088;  // nothing waiting
  fossil.calls.clear();
  PortDriverTable.ReadChar(port, ch);
  EXPECT_EQ(CommStatus, CommNoCharError);
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"03"}));

  // Peek: only the first character can be seen.
  ch = 0;
  PortDriverTable.PeekChar(port, ch, 2);
  EXPECT_EQ(CommStatus, CommBadArgumentsError);
  EXPECT_EQ(ch, 0xFF);
  fossil.ax[0x0C] = 0xFFFF;
  ch = 'x';
  PortDriverTable.PeekChar(port, ch, 1);
  EXPECT_EQ(CommStatus, CommNoCharError);
  EXPECT_EQ(ch, 'x');
  fossil.ax[0x0C] = 0x00FF;  // a waiting FFh is a character
  PortDriverTable.PeekChar(port, ch, 1);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(ch, 0xFF);

  // Sending waits in the driver under the default options; without the wait, a
  // full driver is a character not queued.
  fossil.calls.clear();
  fossil.ax[0x01] = 0x6088;
  PortDriverTable.WriteChar(port, 'z');
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(port->ModemStatus, 0x88);
  ClearPortOption(port, OptFossilWaitSend);
  fossil.ax[0x0B] = 0x0000;
  PortDriverTable.WriteChar(port, 'y');
  EXPECT_EQ(CommStatus, CommBufferFullError);
  fossil.ax[0x0B] = 0x0001;
  PortDriverTable.WriteChar(port, 'w');
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(port->ModemStatus, 0x88);  // the count is no status
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"01 7A", "0B 79", "0B 77"}));

  // The line's state comes from 03h; DTR from 06h; flushes from 0Ah and 09h.
  fossil.calls.clear();
  fossil.ax[0x03] = 0x2008;
  EXPECT_FALSE(CarrierDetect(port));
  SetDTR(port, false);
  FlushInput(port);
  FlushOutput(port);
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"03", "06 00", "0A", "09"}));
  EXPECT_EQ(port->McrImage & 0x01, 0);
}

TEST_F(FossilDriverTest, FlowControlPassesBothKindsEveryTime) {
  Open();
  EnableHardwareFlow(port, 4000, 500, HwFlowHoldRts | HwFlowWatchCts);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(PortDriverTable.HardwareFlowState(port), 1);
  PortDriverTable.SetSoftwareFlow(port, true, 100, 50, SwFlowSendXoff | SwFlowObeyXoff);
  PortDriverTable.SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(PortDriverTable.HardwareFlowState(port), 0);
  EXPECT_EQ(PortDriverTable.SoftwareFlowState(port), 1);
  EXPECT_EQ(fossil.calls, (std::vector<std::string>{"0F 02", "0F 0B", "0F 09"}));

  // RTS alone is no RTS/CTS flow: refused, nothing sent.
  fossil.calls.clear();
  EnableHardwareFlow(port, 4000, 500, HwFlowHoldRts);
  EXPECT_EQ(CommStatus, CommFossilNoRtsCts);
  EXPECT_TRUE(fossil.calls.empty());
  EXPECT_EQ(PortDriverTable.HardwareFlowState(port), 0);
}

TEST_F(FossilDriverTest, BufferCountsRoundTheOutputFreeSpace) {
  constexpr uint16_t kDefaults = OptFossilDefaults;
  constexpr uint16_t kNoQuirk = kDefaults & ~OptFossilEmptyQuirk;
  constexpr uint16_t kExact = kDefaults | OptFossilExactFree;
  struct Case {
    uint16_t options;
    uint16_t out_size, out_avail;
    uint16_t out_free, out_used;
  } cases[] = {
      {kDefaults, 1024, 1023, 0xFFFF, 0},  // one short of empty counts as empty
      {kDefaults, 1024, 900, 0, 124},      // 87% free: no room
      {kDefaults, 1024, 1024, 0xFFFF, 0},
      {kNoQuirk, 1024, 1023, 0xFFFF, 1},  // without the quirk
      {kExact, 1024, 1023, 1024, 0},      // exact, quirk: full size
      {kExact, 1024, 900, 900, 124},      // exact
      {kDefaults, 0, 0, 0, 0},            // a driver with no buffer
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << c.out_avail);
    port->PortOptions = c.options;
    fossil.Word(8, 4096);
    fossil.Word(10, 4000);
    fossil.Word(12, c.out_size);
    fossil.Word(14, c.out_avail);
    uint16_t in_free = 0, out_free = 1, in_used = 0, out_used = 1;
    PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
    EXPECT_EQ(in_free, 4000);
    EXPECT_EQ(in_used, 96);
    EXPECT_EQ(out_free, c.out_free);
    EXPECT_EQ(out_used, c.out_used);
  }
  EXPECT_EQ(InputCount(port), 96);
}

TEST_F(FossilDriverTest, ReleaseLeavesTheResidentDriverAlone) {
  Open();
  DrainOutput(port, 10);  // nothing counted in the record: at once
  EXPECT_EQ(CommStatus, CommOk);
  PortDriverTable.ReleasePort(port);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortList[9], nullptr);
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(FossilDriverTest, WhatFossilDoesNotOffer) {
  Open();
  bool dtr = false, rts = false;
  PortDriverTable.GetModemLines(port, dtr, rts);
  EXPECT_EQ(CommStatus, CommNotThroughFossilError);
  EXPECT_TRUE(dtr && rts);
  PortDriverTable.SendBreak(port);
  EXPECT_EQ(CommStatus, CommNotThroughFossilError);
  PortDriverTable.SetFlowChars(port, 1, 2, true);
  EXPECT_EQ(CommStatus, CommNotThroughFossilError);
  PortDriverTable.SetPortAddress(1, 0x2E8, 5, 0x0D);
  EXPECT_EQ(CommStatus, CommNotThroughFossilError);
  EXPECT_TRUE(fossil.calls.empty());
}

TEST_F(FossilDriverTest, OpenWithSettingsTakesTheOptionsOrLeavesNothingBehind) {
  PortDriverTable.OpenPort(port, 0, 9600, 0, 8, 1, 5000, 5000, 0x0011);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->PortOptions, 0x0011);
  EXPECT_EQ(port->Baud, 9600);
  PortRef other = nullptr;
  PortDriverTable.OpenPort(other, 1, 9600, 3, 8, 1, 5000, 5000, 0x0011);
  EXPECT_EQ(CommStatus, CommFossilNoParity);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(PortList[10], nullptr);
}

}  // namespace
