// The UART driver over a real line binding: a caller on a socket, the door echoing
// every byte back through the rings and stopping now and then, so its input ring fills
// and the flow control has to hold the caller: XON/XOFF that the caller's terminal
// obeys, or RTS, which a socket line takes as holding the caller's bytes in the kernel.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "comm/port_ops.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "platform/host/lines/descriptor_line.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/pc/machine.h"
#include "tests/support/test_host.h"

namespace {

void EchoEverythingBack(bool hardware_flow) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;  // little in flight once the caller stops
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  host::RealClock clock;
  host::ModelOnlyDisplay display;
  host::SilentSpeaker speaker;
  test::IdleMachineAtEnd idle;
  host::DescriptorLine line(host::DescriptorLine::Kind::kSocket, sv[0], sv[0], true,
                            host::LineOptions{});
  clock.AddSource(&line);
  pc::MachineConfig config;
  config.com[0].line = &line;
  pc::TheMachine().PowerOn(&clock, &display, &speaker, config);
  InitPortRegistry();
  InitUartDriver();
  InitTimers();
  InitPortOps();
  SetFifo(PortBaseTable[0], true, 8);
  PortRecord* port = nullptr;
  PortDriverTable.OpenPortKeepLine(port, 0, hardware_flow ? 5000 : 65000, 5000);
  ASSERT_NE(port, nullptr);
  SetDTR(port, true);
  SetRTS(port, true);
  if (hardware_flow)
    PortDriverTable.SetHardwareFlow(port, true, 4000, 500, HwFlowHoldRts | HwFlowWatchCts);
  else
    PortDriverTable.SetSoftwareFlow(port, true, 16000, 500, 0x01);
  ASSERT_EQ(CommStatus, CommOk);

  // Text: no byte is a flow character.
  std::string sent(300'000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) {
    uint8_t b = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    if (b == 0x11 || b == 0x13) ++b;
    sent[i] = static_cast<char>(b);
  }
  // The caller's terminal: one loop, as a real one is, that takes in everything the
  // door sent before it sends more, so an XOFF stops it within what is already on
  // the way. (Two threads, one sending and one watching for XOFF, let a busy machine
  // keep the watcher off the CPU while the sender overran the door's ring.)
  std::atomic<int> xoffs{0};
  std::string echoed;
  std::thread caller([&] {
    bool held = false;
    size_t off = 0;
    char buf[4096];
    while (echoed.size() < sent.size()) {
      short want = POLLIN;
      if (!held && off < sent.size()) want |= POLLOUT;
      pollfd p{sv[1], want, 0};
      if (poll(&p, 1, -1) < 0) return;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(sv[1], buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == 0x13) {
            held = true;
            ++xoffs;
          } else if (buf[i] == 0x11) {
            held = false;
          } else {
            echoed += buf[i];
          }
        }
        continue;
      }
      size_t n = std::min<size_t>(512, sent.size() - off);
      ssize_t w = send(sv[1], sent.data() + off, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN) return;
      if (w > 0) off += static_cast<size_t>(w);
    }
  });

  // The door's side; the clock is only a guard against a hang (nothing moving for
  // a long while), not a measure: a busy machine may take as long as it likes.
  using Clock = std::chrono::steady_clock;
  auto moved = Clock::now();
  size_t got = 0;
  uint16_t worst = 0;
  size_t paused_at = 0;
  while (got < sent.size() && Clock::now() - moved < std::chrono::seconds(20)) {
    if ((got == 50'000 || got == 150'000) && paused_at != got) {
      paused_at = got;
      DelayTicks(18);  // busy elsewhere: input piles up
    }
    if (!PortDriverTable.CharAvailable(port)) {
      ReleaseTimeSlice();
      continue;
    }
    uint8_t ch;
    PortDriverTable.ReadChar(port, ch);
    if (CommStatus != 0) worst = CommStatus;
    while (!PortDriverTable.TransmitReady(port)) ReleaseTimeSlice();
    PortDriverTable.WriteChar(port, ch);
    if (CommStatus != 0) worst = CommStatus;
    ++got;
    moved = Clock::now();
  }
  DrainOutput(port, 10 * 18);
  line.Drain(10'000'000);
  // The door's end is done: the caller sees it and ends even after a failure.
  shutdown(sv[0], SHUT_RDWR);
  caller.join();
  EXPECT_EQ(worst, 0);
  EXPECT_EQ(port->LostCount, 0);
  if (!hardware_flow) {
    EXPECT_GT(xoffs.load(), 0) << "the caller was never held";
  }
  EXPECT_EQ(echoed.size(), sent.size());
  EXPECT_TRUE(echoed == sent) << "bytes changed or out of order";
  PortDriverTable.ReleasePort(port);
  clock.RemoveSource(&line);
  close(sv[1]);
}

TEST(UartOverSocket, SoftwareFlowLosesNothingBothWays) {
  EchoEverythingBack(false);
}

TEST(UartOverSocket, HardwareFlowLosesNothingBothWays) {
  EchoEverythingBack(true);
}

}  // namespace
