// A driver's whole path through the models: open a port as the UART driver does,
// then receive and transmit only from its interrupt handler.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/platform/pc/serial/transcript.h"

namespace {

using pc::TheMachine;

// The least a COM driver does: in the handler, loop on IIR, empty the receiver,
// send one byte per transmitter interrupt, then end the interrupt.
struct MiniDriver {
  uint16_t base;
  std::string received;
  std::deque<uint8_t> out;
  int interrupts = 0;
  bool flag_in_handler = true;

  void Handler() {
    pc::IoBus& io = TheMachine().io;
    ++interrupts;
    flag_in_handler = TheMachine().cpu.InterruptsEnabled();
    for (uint8_t iir; !((iir = io.In(base + 2)) & 1);) {
      switch (iir & 0x06) {
        case 0x04:
          while (io.In(base + 5) & 1) received += static_cast<char>(io.In(base));
          break;
        case 0x02:
          if (out.empty()) {
            io.Out(base + 1, 0x0D);
          } else {
            io.Out(base, out.front());
            out.pop_front();
          }
          break;
        case 0x06:
          io.In(base + 5);
          break;
        default:
          io.In(base + 6);
          break;
      }
    }
    io.Out(0x20, 0x20);
    // Re-arm, so a cause that came up meanwhile gives a fresh edge.
    uint8_t ier = io.In(base + 1);
    io.Out(base + 1, 0);
    io.Out(base + 1, ier);
  }
  void Write(const std::string& text) {
    pc::InterruptGuard off(TheMachine().cpu);
    out.insert(out.end(), text.begin(), text.end());
    TheMachine().io.Out(base + 1, 0x0F);
  }
};

TEST(SerialInterrupts, ADriverReceivesAndTransmitsThroughItsHandler) {
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(2, line));
  MiniDriver d{0x2F8};
  TheMachine().cpu.SetVector(0x0B, [&d](pc::Registers&) { d.Handler(); });
  t.Run(R"(
    CLI
    OUT 2FA 01
    OUT 2FA 81
    OUT 2F9 00
    OUT 2F9 0D
    IN 2FD -> 60
    IN 2FE -> B0
    IN 2F8
    IN 2FA -> C1
    IN 21 -> B8
    OUT 21 B0
    IN 2FC -> 03
    OUT 2FC 0B
    STI
  )",
        &line);
  line.Push("hello, sysop");
  TheMachine().Delay(1000);  // below the trigger, the rest comes with the timeout
  EXPECT_EQ(d.received, "hello, sysop");
  EXPECT_FALSE(d.flag_in_handler);

  d.Write("welcome\r\n");
  TheMachine().Idle(0);
  EXPECT_EQ(line.sent, "welcome\r\n");
  EXPECT_TRUE(TheMachine().cpu.InterruptsEnabled());
  EXPECT_EQ(TheMachine().pic.isr(0), 0);

  // A slow caller: the line takes two bytes, then the transmitter waits for it.
  line.sent.clear();
  line.transmit_limit = 2;
  d.Write("0123456789");
  EXPECT_EQ(line.sent, "01");
  line.transmit_limit = static_cast<size_t>(-1);
  TheMachine().Idle(0);
  EXPECT_EQ(line.sent, "0123456789");
}

TEST(SerialInterrupts, AFloodArrivesWholeAndInOrder) {
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(1, line, pc::UartClass::k16450));
  MiniDriver d{0x3F8};
  TheMachine().cpu.SetVector(0x0C, [&d](pc::Registers&) { d.Handler(); });
  t.Run("OUT 3F9 01\nIN 21\nOUT 21 A8\nOUT 3FC 0B", &line);
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += static_cast<char>(i * 7 + i / 256);
  line.Push(flood);
  while (d.received.size() < flood.size() && d.interrupts < 100000) TheMachine().Idle(0);
  EXPECT_EQ(d.received, flood);
  EXPECT_EQ(TheMachine().io.In(0x3FD) & 0x02, 0) << "no overrun";
}

// A program that waits on LSR for a slow caller (as the driver's direct sends
// do) gives the host time to move the line instead of spinning without end.
TEST(SerialInterrupts, PollingAHeldTransmitterLetsTheHostRun) {
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(1, line));
  line.transmit_limit = 0;
  pc::IoBus& io = TheMachine().io;
  io.Out(0x3F8, 'A');
  t.host.clock.After(50'000, [&line] { line.transmit_limit = 1; });
  int polls = 0;
  while (!(io.In(0x3FD) & 0x20) && polls < 10'000'000) ++polls;
  EXPECT_EQ(line.sent, "A");
  EXPECT_GE(t.host.clock.waited(), 50'000);
}

// A handler that puts another in its vector while it runs (a driver closing the
// port from its interrupt) goes on running with all it holds; the next interrupt
// reaches the new handler.
TEST(SerialInterrupts, AHandlerReplacingItsOwnVectorRunsToItsEnd) {
  test::ScriptedLine line;
  test::Transcript t(test::Transcript::WithPort(1, line));
  pc::Machine& m = TheMachine();
  std::string farewell = "the port is closed, good bye";  // held by the handler itself
  int later = 0;
  m.cpu.SetVector(0x0C, [farewell, &m, &later](pc::Registers&) {
    m.cpu.SetVector(0x0C, [&m, &later](pc::Registers&) {
      ++later;
      m.io.In(0x3FA);
      m.io.Out(0x20, 0x20);
    });
    m.io.Out(0x3F9, 0x00);
    m.io.Out(0x3FA, 0x00);  // no FIFO: a byte at a time, polled
    for (char c : farewell) {
      while (!(m.io.In(0x3FD) & 0x20)) {
      }
      m.io.Out(0x3F8, static_cast<uint8_t>(c));
    }
    m.io.Out(0x20, 0x20);
  });
  t.Run("OUT 21 A8\nOUT 3FC 0B\nOUT 3F9 02", &line);
  EXPECT_EQ(line.sent, farewell);
  EXPECT_EQ(later, 0);
  t.Run("OUT 3F9 02", &line);
  EXPECT_EQ(later, 1);
}

}  // namespace
