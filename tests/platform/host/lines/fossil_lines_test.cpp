// The resident FOSSIL driver on real line bindings: a socket and a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/host/lines/com_lines.h"
#include "platform/host/lines/descriptor_line.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/pc/machine.h"
#include "tests/support/descriptors.h"
#include "tests/support/test_host.h"

namespace host {
namespace {

using test::ReadFrom;
using test::WriteTo;

class FossilLineTest : public testing::Test {
 protected:
  // The machine with the FOSSIL resident and `line` on COM1.
  void PowerOn(DescriptorLine* line) {
    line_ = line;
    clock_.AddSource(line);
    pc::MachineConfig config;
    config.com[0].line = line;
    config.fossil = true;
    pc::TheMachine().PowerOn(&clock_, &display_, &speaker_, config);
  }
  void TearDown() override {
    if (line_) clock_.RemoveSource(line_);
    test::IdleMachine();
  }
  uint16_t Call(uint8_t ah, uint8_t al = 0) {
    pc::Registers r;
    r.set_ah(ah);
    r.set_al(al);
    r.dx = 0;
    pc::TheMachine().cpu.Intr(0x14, r);
    return r.ax;
  }
  void Send(const std::string& bytes) {
    for (char c : bytes) Call(0x01, static_cast<uint8_t>(c));
    Call(0x08);
    clock_.Wait(0);  // the wait hands over what the line holds
  }
  std::string Receive(size_t n) {
    std::string got;
    while (got.size() < n) {
      uint16_t ax = Call(0x02);
      if ((ax >> 8 & 0x07) == 0x07) break;  // the caller is gone
      got += static_cast<char>(ax);
    }
    return got;
  }
  // Lets the machine run until the carrier is gone (false if it never goes).
  bool CarrierDrops() {
    for (int i = 0; i < 1000; ++i) {
      if (!(Call(0x03) & 0x80)) return true;
      pc::TheMachine().Idle(10'000);
    }
    return false;
  }

  RealClock clock_;
  ModelOnlyDisplay display_{2};
  SilentSpeaker speaker_;
  DescriptorLine* line_ = nullptr;
};

TEST_F(FossilLineTest, SocketCallerBothWaysThenHangUpByDtr) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DescriptorLine line(DescriptorLine::Kind::kSocket, sv[0], sv[0], true, {});
  PowerOn(&line);
  EXPECT_EQ(Call(0x04), 0x1954);
  EXPECT_EQ(pc::TheMachine().io.In(0x3FD), 0xFF);  // no UART: the driver owns the line
  EXPECT_EQ(Call(0x03) & 0x80, 0x80);              // carrier while connected

  WriteTo(sv[1], "hello\r");
  EXPECT_EQ(Receive(6), "hello\r");
  Send("\x1b[2Jworld\xff\r\n");
  EXPECT_EQ(ReadFrom(sv[1], 15), "\x1b[2J\x1b[Hworld\xff\r\n");

  // A flood with RTS/CTS flow on: every byte, in order.
  Call(0x0F, 0x02);
  constexpr size_t kTotal = 1 << 20;
  auto byte_at = [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  std::thread caller([&] {
    std::string block(kTotal, 0);
    for (size_t i = 0; i < kTotal; ++i) block[i] = byte_at(i);
    WriteTo(sv[1], block);
  });
  std::string got = Receive(kTotal);
  caller.join();
  ASSERT_EQ(got.size(), kTotal);
  size_t wrong = 0;
  for (size_t i = 0; i < kTotal; ++i) wrong += got[i] != byte_at(i);
  EXPECT_EQ(wrong, 0u);

  // DTR down hangs the caller up, after what was sent.
  Call(0x01, 'Z');
  Call(0x06, 0);
  EXPECT_EQ(ReadFrom(sv[1], 2), "Z");  // then the end of the stream
  EXPECT_TRUE(CarrierDrops());
  close(sv[1]);
}

TEST_F(FossilLineTest, PtyCallerAndTheCarrierGoingWithIt) {
  int caller = -1, door = -1;
  char name[256];
  ASSERT_EQ(openpty(&caller, &door, name, nullptr, nullptr), 0);
  close(door);  // the door opens it by name, as a sysop's setting names it
  LineSpec spec;
  std::string error;
  ASSERT_TRUE(ParseLineSetting(std::string("tty:") + name, spec, error));
  std::unique_ptr<DescriptorLine> line = OpenLine(spec, error);
  ASSERT_TRUE(line) << error;
  termios t{};
  tcgetattr(caller, &t);
  cfmakeraw(&t);
  tcsetattr(caller, TCSANOW, &t);
  PowerOn(line.get());
  EXPECT_EQ(Call(0x04), 0x1954);

  // The settings byte becomes the device's speed.
  Call(0x00, 0xE3);  // 9600 8N1
  termios d{};
  int probe = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(tcgetattr(probe, &d), 0);
  EXPECT_EQ(cfgetospeed(&d), B9600);
  close(probe);

  WriteTo(caller, "pty\x01\r");
  EXPECT_EQ(Receive(5), "pty\x01\r");
  Send("back\r\n");
  EXPECT_EQ(ReadFrom(caller, 6), "back\r\n");

  close(caller);
  EXPECT_TRUE(CarrierDrops());
  EXPECT_EQ(Call(0x02), 0x87FF);  // nothing will come: no wait forever
}

}  // namespace
}  // namespace host
