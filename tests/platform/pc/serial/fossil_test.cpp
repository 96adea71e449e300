#include "platform/pc/serial/fossil.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scripted_line.h"

namespace pc {
namespace {

// The resident driver on scripted lines at COM2 (DX = 1); nothing on the others.
class FossilTest : public testing::Test {
 protected:
  void SetUp() override {
    ram.Reset();
    bios.Reset();
    bios.SetBda(bda::kScreenColumns, 80);
    bios.SetBda(bda::kScreenRowsMinus1, 24);
    std::array<SerialLine*, 8> lines{};
    lines[1] = &line;
    fossil.Reset(lines, &bios, &ram, [this] {
      ++waits;
      if (waits == drop_carrier_at) line.inputs.dcd = false;
      fossil.Service(0);
    });
  }
  uint16_t Call(uint8_t ah, uint8_t al = 0, uint16_t dx = 1) {
    r = {};
    r.set_ah(ah);
    r.set_al(al);
    r.dx = dx;
    fossil.Int14(r);
    return r.ax;
  }
  std::string Receive(size_t n) {
    std::string got;
    while (got.size() < n && (Call(0x03) & 0x0100)) got += static_cast<char>(Call(0x02));
    return got;
  }

  test::ScriptedLine line;
  RealMemory ram;
  BiosArea bios;
  Fossil fossil;
  Registers r;
  int waits = 0, drop_carrier_at = -1;
};

TEST_F(FossilTest, AnswersOnlyForThePortsItServes) {
  EXPECT_EQ(Call(0x04), 0x1954);
  EXPECT_EQ(r.bx, 0x051B);  // revision 5, functions up to 1Bh
  EXPECT_TRUE(line.dtr);
  for (uint16_t dx : {0, 2, 8, 0xFF}) {
    SCOPED_TRACE(dx);
    EXPECT_EQ(Call(0x04, 0x00, dx), 0x0400);  // as it came: no FOSSIL there
    EXPECT_EQ(Call(0x03, 0x00, dx), 0x0300);
  }
  EXPECT_EQ(Call(0x7E, 0x12), 0x7E12);  // a function it does not know
}

TEST_F(FossilTest, StatusWordsFollowTheLineAndTheBuffers) {
  struct Case {
    ModemInputs in;
    std::string waiting;
    uint16_t status;
  } cases[] = {
      {{true, true, true, false}, "", 0x60B8},    // empty output with room; DCD, DSR, CTS
      {{true, true, true, false}, "x", 0x61B8},   // data ready
      {{false, false, false, true}, "", 0x6048},  // no carrier, ringing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    line.inputs = c.in;
    line.Push(c.waiting);
    fossil.Service(0);
    EXPECT_EQ(Call(0x03), c.status);
    Call(0x0A);  // purge input
    EXPECT_EQ(Call(0x03) & 0x0100, 0);
  }
  // Line errors of a byte show once, in the layout of the line status.
  line.inputs = {true, true, true, false};
  line.PushWithErrors('p', 0x04);
  line.PushWithErrors(0, 0x18);
  fossil.Service(0);
  EXPECT_EQ(Call(0x03) >> 8, 0x7D);
  EXPECT_EQ(Call(0x03) >> 8, 0x61);
}

TEST_F(FossilTest, SetLineGivesTheLineItsSpeedAndFrame) {
  struct Case {
    uint8_t settings;
    uint32_t baud;
    uint8_t lcr;
  } cases[] = {
      {0xBB, 2400, 0x1B},   // even, 1 stop, 8 bits
      {0x23, 38400, 0x03},  // 8N1
      {0x0E, 19200, 0x0E},  // odd, 2 stop, 7 bits
      {0xF3, 9600, 0x03},   // parity 2 is none
      {0x40, 300, 0x00},    // 5 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Call(0x00, c.settings);
    EXPECT_EQ(line.format.baud, c.baud);
    EXPECT_EQ(line.format.lcr, c.lcr);
    // The information block reports the settings in force.
    r = {};
    r.set_ah(0x1B);
    r.dx = 1;
    r.es = 0x2000;
    r.di = 0x0010;
    r.cx = 21;
    fossil.Int14(r);
    EXPECT_EQ(ram.Peek(0x2000, 0x0010 + 18), c.settings);
  }
}

TEST_F(FossilTest, InformationBlock) {
  line.Push("abc");
  fossil.Service(0);
  line.transmit_limit = 0;  // the caller takes nothing
  Call(0x0B, 'x');
  for (int i = 0; i < 21; ++i) ram.Poke(0x3000, static_cast<uint16_t>(i), 0xFF);
  r = {};
  r.set_ah(0x1B);
  r.dx = 1;
  r.es = 0x3000;
  r.cx = 21;
  fossil.Int14(r);
  EXPECT_EQ(r.ax, 19);  // the whole block, and no more
  auto word = [&](uint16_t at) { return ram.PeekWord(0x3000, at); };
  EXPECT_EQ(word(0), 19);
  EXPECT_EQ(ram.Peek(0x3000, 2), 5);
  EXPECT_EQ(word(8), Fossil::kInSize);
  EXPECT_EQ(word(10), Fossil::kInSize - 3);
  EXPECT_EQ(word(12), Fossil::kOutSize);
  EXPECT_EQ(word(14), Fossil::kOutSize - 1);
  EXPECT_EQ(ram.Peek(0x3000, 16), 80);
  EXPECT_EQ(ram.Peek(0x3000, 17), 25);
  EXPECT_EQ(ram.Peek(0x3000, 18), 0x23);  // the line's 38400 8N1
  EXPECT_EQ(ram.Peek(0x3000, 19), 0xFF);  // untouched past the block
  std::string id;
  for (uint16_t a = word(4); bios.Peek(word(6), a); ++a)
    id += static_cast<char>(bios.Peek(word(6), a));
  EXPECT_NE(id.find("FOSSIL"), std::string::npos);

  // A shorter buffer gets only what it holds.
  r = {};
  r.set_ah(0x1B);
  r.dx = 1;
  r.es = 0x3000;
  r.di = 0x100;
  r.cx = 4;
  fossil.Int14(r);
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(ram.Peek(0x3000, 0x104), 0);
}

TEST_F(FossilTest, CharactersBothWays) {
  line.Push("hi\xff");
  fossil.Service(0);
  EXPECT_EQ(Call(0x0C), 'h');  // peek leaves it
  EXPECT_EQ(Receive(3), "hi\xff");
  EXPECT_EQ(Call(0x0C), 0xFFFF);

  EXPECT_EQ(Call(0x01, 'A') & 0x2000, 0x2000);
  EXPECT_EQ(Call(0x0B, 'B'), 1);
  EXPECT_EQ(line.sent, "AB");

  // A caller that reads nothing: the buffer fills, then 0Bh refuses.
  line.transmit_limit = line.sent.size();
  int taken = 0;
  while (Call(0x0B, 'z') == 1) ++taken;
  EXPECT_EQ(taken, Fossil::kOutSize);
  EXPECT_EQ(Call(0x03) & 0x6000, 0);  // neither room nor empty
  Call(0x09);                         // purge: all of it gone
  EXPECT_EQ(Call(0x03) & 0x6000, 0x6000);
  EXPECT_EQ(line.sent, "AB");
}

TEST_F(FossilTest, BlockReadsAndWritesWithoutWaiting) {
  line.Push("abcdef");
  fossil.Service(0);
  auto block = [&](uint8_t ah, uint16_t ofs, uint16_t count) {
    r = {};
    r.set_ah(ah);
    r.dx = 1;
    r.es = 0x4000;
    r.di = ofs;
    r.cx = count;
    fossil.Int14(r);
    return r.ax;
  };
  EXPECT_EQ(block(0x18, 0, 4), 4);
  EXPECT_EQ(block(0x18, 4, 100), 2);  // only what is there
  EXPECT_EQ(block(0x18, 6, 100), 0);
  std::string got;
  for (uint16_t i = 0; i < 6; ++i) got += static_cast<char>(ram.Peek(0x4000, i));
  EXPECT_EQ(got, "abcdef");

  EXPECT_EQ(block(0x19, 1, 3), 3);
  EXPECT_EQ(line.sent, "bcd");
  line.transmit_limit = line.sent.size();               // the caller stops reading
  EXPECT_EQ(block(0x19, 0, 0xFFFF), Fossil::kOutSize);  // as much as fits
  EXPECT_EQ(block(0x19, 0, 1), 0);
}

TEST_F(FossilTest, WaitingCallsGiveUpWhenTheCallerIsGone) {
  // Nothing comes and the carrier drops during the wait: no hang, a timeout.
  drop_carrier_at = 3;
  EXPECT_EQ(Call(0x02), 0x87FF);
  EXPECT_EQ(waits, 3);

  // A full buffer that the caller never empties (CTS held low).
  line.inputs = {true, true, false, false};
  Call(0x0F, 0x02);
  while (Call(0x0B, 'q') == 1) {
  }
  waits = 0;
  drop_carrier_at = 5;
  uint16_t status = Call(0x01, 'w');
  EXPECT_EQ(status & 0x8000, 0x8000);
  EXPECT_EQ(waits, 5);
  EXPECT_TRUE(line.sent.empty());

  // Flush waits for what was queued, and ends when it has gone.
  line.inputs = {true, true, true, false};
  waits = 0;
  drop_carrier_at = -1;
  Call(0x08);
  EXPECT_EQ(line.sent.size(), Fossil::kOutSize);
}

TEST_F(FossilTest, FlowControlInsideTheDriver) {
  // Obeying XON/XOFF: the caller's XOFF holds the output, XON lets it go; neither
  // is data.
  Call(0x0F, 0x01);
  line.Push("\x13");
  fossil.Service(0);
  Call(0x01, 'a');
  EXPECT_EQ(line.sent, "");
  line.Push("k\x11");
  fossil.Service(0);
  EXPECT_EQ(line.sent, "a");
  EXPECT_EQ(Receive(5), "k");

  // CTS/RTS: CTS low holds the output; a filling input drops RTS at three quarters
  // and raises it again at a quarter.
  Call(0x0F, 0x02);
  line.inputs.cts = false;
  Call(0x01, 'b');
  EXPECT_EQ(line.sent, "a");
  line.inputs.cts = true;
  fossil.Service(0);
  EXPECT_EQ(line.sent, "ab");
  line.Push(std::string(Fossil::kInSize / 4 * 3, 'x'));
  fossil.Service(0);
  EXPECT_FALSE(line.rts);
  Receive(Fossil::kInSize / 2);
  EXPECT_TRUE(line.rts);

  // XON/XOFF on receive, alone: XOFF sent when it fills, XON when it drains.
  Receive(Fossil::kInSize);
  Call(0x0F, 0x08);
  line.sent.clear();
  line.Push(std::string(Fossil::kInSize, 'y') + "z");  // one more than fits
  fossil.Service(0);
  EXPECT_EQ(line.sent, "\x13");
  EXPECT_TRUE(line.rts);
  std::string got = Receive(Fossil::kInSize + 1);
  EXPECT_EQ(got.size(), Fossil::kInSize + 1u);  // the one that waited, too
  EXPECT_EQ(got.back(), 'z');
  EXPECT_EQ(line.sent, "\x13\x11");

  // Flow switched off while holding the caller lets it go.
  Call(0x0F, 0x0A);
  line.Push(std::string(Fossil::kInSize, 'w'));
  fossil.Service(0);
  EXPECT_FALSE(line.rts);
  Call(0x0F, 0x00);
  EXPECT_TRUE(line.rts);
  EXPECT_EQ(line.sent.substr(line.sent.size() - 2), "\x13\x11");
}

TEST_F(FossilTest, DtrAndBreakReachTheLine) {
  Call(0x06, 0);
  EXPECT_FALSE(line.dtr);
  Call(0x06, 1);
  EXPECT_TRUE(line.dtr);
  Call(0x1A, 1);
  EXPECT_EQ(line.format.lcr & 0x40, 0x40);
  Call(0x1A, 0);
  EXPECT_EQ(line.format.lcr, 0x03);
  Call(0x05);  // deinitialised: the line stays as it is
  EXPECT_TRUE(line.dtr);
}

// A line that learns of its caller only when serviced, as a socket line does.
struct LateLine : test::ScriptedLine {
  ModemInputs seen{true, true, true, false};
  bool Service(int64_t) override {
    seen = inputs;
    return true;
  }
  ModemInputs Inputs() override { return seen; }
};

// What 00h, 01h and 03h report is the line at the call, not at the last window: a
// caller gone since shows no carrier.
TEST(FossilStatus, IsTheLineAtTheCall) {
  for (uint8_t function : {0x00, 0x01, 0x03}) {
    SCOPED_TRACE(static_cast<int>(function));
    LateLine line;
    RealMemory ram;
    BiosArea bios;
    ram.Reset();
    bios.Reset();
    std::array<SerialLine*, 8> lines{};
    lines[0] = &line;
    Fossil fossil;
    fossil.Reset(lines, &bios, &ram, [] {});
    Registers r;
    r.set_ah(0x04);
    fossil.Int14(r);
    line.inputs.dcd = false;
    r = {};
    r.set_ah(function);
    r.set_al(function == 0x00 ? 0xA3 : 'x');
    fossil.Int14(r);
    EXPECT_EQ(r.al() & 0x80, 0);
  }
}

}  // namespace
}  // namespace pc
