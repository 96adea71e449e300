// The caller's line bindings against real endpoints: socket pairs, TCP on the
// loopback, pipes, a socat pty pair and the Debian telnet client.
#include "platform/host/lines/descriptor_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/lines/com_lines.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/pc/machine.h"
#include "tests/support/descriptors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace host {
namespace {

using Kind = DescriptorLine::Kind;

using test::ReadFrom;
using test::WriteTo;

// True once the peer sees the end of the stream.
bool PeerSeesEnd(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// What a telnet line says at connect, read off before a test's own bytes.
const size_t kOfferSize = TelnetCodec().Offer().size();

class LineTest : public testing::Test {
 protected:
  void TearDown() override { test::IdleMachine(); }
  // The machine switched on with `line` behind COM `com` + 1 on a chip of `chip`'s
  // kind, the host waits on it; its bus, to drive the chip as a driver does.
  pc::IoBus& PowerOnWith(DescriptorLine& line, int com, pc::UartClass chip) {
    clock_.AddSource(&line);
    pc::MachineConfig config;
    config.com[com] = {&line, chip, 0, 0};
    pc::TheMachine().PowerOn(&clock_, &display_, &speaker_, config);
    return pc::TheMachine().io;
  }
  // Drives the line as the machine does: a service at every window, the host
  // wait between them, until `done` (false if it never is: a hang guard).
  bool Run(DescriptorLine& line, const std::function<bool()>& done) {
    clock_.AddSource(&line);
    bool ok = false;
    for (int i = 0; i < 4000 && !ok; ++i) {
      line.Service(clock_.LocalMicros());
      ok = done();
      if (!ok) clock_.Wait(5'000);
    }
    clock_.RemoveSource(&line);
    return ok;
  }
  // What the UART would take, until `n` bytes came.
  std::string Receive(DescriptorLine& line, size_t n) {
    std::string got;
    Run(line, [&] {
      while (got.size() < n && line.ReceiveReady()) got += static_cast<char>(line.Receive());
      return got.size() >= n;
    });
    return got;
  }
  void Send(DescriptorLine& line, const std::string& bytes) {
    size_t i = 0;
    Run(line, [&] {
      while (i < bytes.size() && line.TransmitReady())
        line.Transmit(static_cast<uint8_t>(bytes[i++]));
      return i == bytes.size();
    });
    clock_.AddSource(&line);
    clock_.Wait(0);  // the wait hands over what is held
    clock_.RemoveSource(&line);
  }
  bool RunUntilCarrierLost(DescriptorLine& line) {
    return Run(line, [&] {
      while (line.ReceiveReady()) line.Receive();
      return !line.Inputs().dcd;
    });
  }

  RealClock clock_;
  ModelOnlyDisplay display_{2};
  SilentSpeaker speaker_;
};

struct Pair {
  int door, caller;
};
Pair SocketPair() {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  return {sv[0], sv[1]};
}

int ListenLoopback(uint16_t& port) {
  int p = 0;
  int s = test::ListenOnLoopback(p, 1);
  EXPECT_GE(s, 0);
  port = static_cast<uint16_t>(p);
  return s;
}

int ConnectLoopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

TEST_F(LineTest, SocketPairCarriesBytesBothWaysWithCarrierWhileOpen) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  pc::ModemInputs in = line.Inputs();
  EXPECT_TRUE(in.dcd && in.dsr && in.cts);
  EXPECT_FALSE(in.ri);
  EXPECT_EQ(line.InitialFormat().baud, 38400u);
  EXPECT_EQ(line.InitialFormat().lcr, 0x03);

  WriteTo(p.caller, std::string("hello\xff\0\r", 8));
  EXPECT_EQ(Receive(line, 8), std::string("hello\xff\0\r", 8));  // 8-bit clean without telnet
  Send(line, "bye\xff\r\n");
  EXPECT_EQ(ReadFrom(p.caller, 6), "bye\xff\r\n");

  // Data sent before the end arrives before the carrier drops.
  WriteTo(p.caller, "last");
  close(p.caller);
  EXPECT_EQ(Receive(line, 4), "last");
  EXPECT_TRUE(RunUntilCarrierLost(line));
  in = line.Inputs();
  EXPECT_FALSE(in.dsr || in.cts);
  // Output into a line without a caller goes nowhere and never holds the door.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(line.TransmitReady());
    line.Transmit('x');
  }
}

TEST_F(LineTest, TcpConnectAndResetDropCarrier) {
  uint16_t port = 0;
  int server = ListenLoopback(port);
  LineSpec spec;
  std::string error;
  ASSERT_TRUE(
      ParseLineSetting("tcp:127.0.0.1:" + std::to_string(port) + ",baud=9600", spec, error));
  auto line = OpenLine(spec, error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->InitialFormat().baud, 9600u);
  int caller = accept(server, nullptr, nullptr);
  close(server);
  WriteTo(caller, "ATZ\r");
  EXPECT_EQ(Receive(*line, 4), "ATZ\r");
  Send(*line, "OK\r\n");
  EXPECT_EQ(ReadFrom(caller, 4), "OK\r\n");
  linger hard{1, 0};  // the close resets the connection
  setsockopt(caller, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(caller);
  EXPECT_TRUE(RunUntilCarrierLost(*line));
}

std::string announced;
TEST_F(LineTest, ListenWaitsForOneCallerAndSaysWhere) {
  LineSpec spec;
  std::string error;
  ASSERT_TRUE(ParseLineSetting("listen:127.0.0.1:0", spec, error));
  std::unique_ptr<DescriptorLine> line;
  announced.clear();
  std::atomic<bool> said{false};
  static std::atomic<bool>* said_ptr;
  said_ptr = &said;
  std::thread door([&] {
    line = OpenLine(spec, error, [](const std::string& where) {
      announced = where;
      *said_ptr = true;
    });
  });
  while (!said) std::this_thread::yield();
  ASSERT_TRUE(announced.starts_with("127.0.0.1:")) << announced;
  int caller = ConnectLoopback(static_cast<uint16_t>(std::stoi(announced.substr(10))));
  door.join();
  ASSERT_TRUE(line) << error;
  WriteTo(caller, "hi");
  EXPECT_EQ(Receive(*line, 2), "hi");
  close(caller);
}

TEST_F(LineTest, BadEndpointsAreClearErrors) {
  uint16_t port = 0;
  int server = ListenLoopback(port);
  close(server);  // nobody listens there now
  struct {
    std::string setting, message;
  } cases[] = {
      {"tcp:127.0.0.1:" + std::to_string(port), "cannot connect to 127.0.0.1:"},
      {"tcp:no-such-host.invalid:23", "cannot connect to no-such-host.invalid:23"},
      {"tty:/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9: No such file"},
      {"tty:/dev/null", "/dev/null is not a serial device"},
      {"fd:987", "descriptor 987 is not open"},
      {"listen:203.0.113.1:1", "cannot listen on 203.0.113.1:1"},
  };
  for (const auto& c : cases) {
    LineSpec spec;
    std::string error;
    ASSERT_TRUE(ParseLineSetting(c.setting, spec, error)) << c.setting;
    EXPECT_EQ(OpenLine(spec, error), nullptr) << c.setting;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A pipe pair as standard input and output are for a door run by a relay.
TEST_F(LineTest, PipesCarryBytesAndEndOfInputDropsCarrier) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  DescriptorLine line(Kind::kStream, to_door[0], from_door[1], true, {});
  WriteTo(to_door[1], "abc");
  EXPECT_EQ(Receive(line, 3), "abc");
  Send(line, "xyz");
  EXPECT_EQ(ReadFrom(from_door[0], 3), "xyz");
  close(to_door[1]);
  EXPECT_TRUE(RunUntilCarrierLost(line));
  // The caller's side still reads: the door's last words reach it.
  Send(line, "NO CARRIER");
  EXPECT_EQ(ReadFrom(from_door[0], 10), "NO CARRIER");
  close(from_door[0]);
  Send(line, "gone");  // and once it reads no more, output goes nowhere
  EXPECT_FALSE(line.output_open());
}

TEST_F(LineTest, DtrDropHangsUpBothWaysAfterTheLastWords) {
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipes");
    int in[2], out[2];
    if (socket) {
      Pair p = SocketPair();
      in[0] = out[1] = p.door;
      in[1] = out[0] = p.caller;
    } else {
      ASSERT_EQ(pipe(in), 0);
      ASSERT_EQ(pipe(out), 0);
    }
    auto line = std::make_unique<DescriptorLine>(socket ? Kind::kSocket : Kind::kStream, in[0],
                                                 out[1], true, LineOptions{});
    line->SetControl(true, true);
    for (char c : std::string("NO CARRIER")) line->Transmit(static_cast<uint8_t>(c));
    line->SetControl(false, true);
    EXPECT_FALSE(line->Inputs().dcd);
    EXPECT_EQ(ReadFrom(out[0], 10), "NO CARRIER");
    EXPECT_TRUE(PeerSeesEnd(out[0]));
    // Nobody reads there any more.
    if (socket) {
      EXPECT_LT(send(in[1], "x", 1, MSG_NOSIGNAL), 0);
    } else {
      signal(SIGPIPE, SIG_IGN);
      EXPECT_LT(write(in[1], "x", 1), 0);
    }
    line->SetControl(true, true);  // no call back
    line->Service(clock_.LocalMicros());
    EXPECT_FALSE(line->Inputs().dcd);
    line.reset();
    close(in[1]);
    if (!socket) close(out[0]);
  }
}

TEST_F(LineTest, InheritedConnectionStaysOpenAfterANormalEnd) {
  Pair p = SocketPair();
  {
    DescriptorLine line(Kind::kSocket, p.door, p.door, false, {});
    Send(line, "bye");
  }
  EXPECT_EQ(ReadFrom(p.caller, 3), "bye");
  WriteTo(p.door, "host");  // the host still has the caller
  EXPECT_EQ(ReadFrom(p.caller, 4), "host");
  close(p.door);
  close(p.caller);
}

TEST_F(LineTest, FloodThroughAOneByteReceiverLosesAndReordersNothing) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  constexpr size_t kTotal = 10 * 1024 * 1024;
  auto byte_at = [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  std::thread caller([&] {
    std::string block(65536, 0);
    for (size_t i = 0; i < kTotal; i += block.size()) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = byte_at(i + k);
      WriteTo(p.caller, block);
    }
  });
  // The receiver holds one byte and takes the next only at the next window.
  size_t got = 0, wrong = 0;
  while (got < kTotal) {
    line.Service(clock_.LocalMicros());
    if (line.ReceiveReady()) {
      if (static_cast<char>(line.Receive()) != byte_at(got)) ++wrong;
      ++got;
    } else {
      clock_.AddSource(&line);
      clock_.Wait(10'000);
      clock_.RemoveSource(&line);
      ASSERT_TRUE(line.connected());
    }
  }
  caller.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(wrong, 0u);
  close(p.caller);
}

// The whole way in: a chip with a one-byte holding register, polled by a program
// that takes its time. The flood waits on the host side, never overruns the chip.
TEST_F(LineTest, FloodIntoAPolled8250NeverOverruns) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  pc::IoBus& io = PowerOnWith(line, 1, pc::UartClass::k8250B);
  constexpr size_t kTotal = 10 * 1024 * 1024;
  auto byte_at = [](size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 11); };
  std::thread caller([&] {
    std::string block(65536, 0);
    for (size_t i = 0; i < kTotal; i += block.size()) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(byte_at(i + k));
      WriteTo(p.caller, block);
    }
  });
  // It polls a while, and gives its time slice up when nothing comes.
  size_t got = 0, wrong = 0, overruns = 0;
  int misses = 0;
  while (got < kTotal && line.connected()) {
    uint8_t lsr = io.In(0x2F8 + 5);
    overruns += (lsr & 0x02) != 0;
    if (lsr & 0x01) {
      wrong += io.In(0x2F8) != byte_at(got);
      ++got;
      misses = 0;
    } else if (++misses == 100) {
      pc::TheMachine().Idle(10'000);
      misses = 0;
    }
  }
  caller.join();
  clock_.RemoveSource(&line);
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(overruns, 0u);
  close(p.caller);
}

// A caller who leaves shows at the UART as a carrier drop that raises the modem
// status interrupt at a window, with no MSR read to ask the line: after the bytes
// sent before it when the door was listening, and when it was sending (the write
// that fails finds the caller gone, whatever was still to be read).
TEST_F(LineTest, CallerGoneRaisesTheModemStatusInterruptAfterItsBytes) {
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "listening");
    Pair p = SocketPair();
    DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
    pc::IoBus& io = PowerOnWith(line, 0, pc::UartClass::k16550A);
    EXPECT_EQ(io.In(0x3FE) & 0xB0, 0xB0);  // DCD, DSR, CTS up
    io.Out(0x3FC, 0x0B);
    io.Out(0x3F9, 0x08);  // modem status interrupts only
    WriteTo(p.caller, "AB");
    close(p.caller);
    std::string got;
    uint8_t iir = 0x01;
    for (int i = 0; i < 4000 && iir == 0x01; ++i) {
      if (sending && (io.In(0x3FD) & 0x20)) io.Out(0x3F8, 'x');
      while (io.In(0x3FD) & 0x01) got += static_cast<char>(io.In(0x3F8));
      iir = io.In(0x3FA) & 0x0F;
      if (iir == 0x01) pc::TheMachine().Idle(5'000);
    }
    clock_.RemoveSource(&line);
    if (!sending) {
      EXPECT_EQ(got, "AB");
    }
    EXPECT_EQ(iir, 0x00);
    EXPECT_EQ(io.In(0x3FE) & 0x88, 0x08);  // carrier gone, and the change marked
  }
}

TEST_F(LineTest, SlowCallerHoldsTheDoorBackAndGetsEverything) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  constexpr size_t kTotal = 4 * 1024 * 1024;
  size_t sent = 0;
  bool held = false;
  while (sent < kTotal && !held) {
    line.Service(clock_.LocalMicros());
    if (line.TransmitReady())
      line.Transmit(static_cast<uint8_t>(sent++ % 251));
    else
      held = true;  // the caller reads nothing yet: the transmitter is not empty
  }
  EXPECT_TRUE(held);
  std::string got;
  std::thread caller([&] { got = ReadFrom(p.caller, kTotal); });
  while (sent < kTotal) {
    line.Service(clock_.LocalMicros());
    if (line.TransmitReady()) {
      line.Transmit(static_cast<uint8_t>(sent++ % 251));
    } else {
      clock_.AddSource(&line);
      clock_.Wait(10'000);
      clock_.RemoveSource(&line);
    }
  }
  line.Drain(10'000'000);
  caller.join();
  ASSERT_EQ(got.size(), kTotal);
  size_t wrong = 0;
  for (size_t i = 0; i < kTotal; ++i) wrong += static_cast<uint8_t>(got[i]) != i % 251;
  EXPECT_EQ(wrong, 0u);
  close(p.caller);
}

// A caller with a small window reads slowly while the kernel, its queue long,
// still says the line is full: what the caller takes lets as much more in, so the
// door is not held as though nobody read; a caller who takes nothing lets nothing
// in, and every byte arrives once, in order.
TEST_F(LineTest, CallerReadingFromAFullQueueLetsTheDoorGoOn) {
  uint16_t port = 0;
  int server = ListenLoopback(port);
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int door = accept(server, nullptr, nullptr);
  close(server);
  int big = 1 << 20;
  setsockopt(door, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  DescriptorLine line(Kind::kSocket, door, door, true, {});

  size_t sent = 0;
  int64_t now = clock_.LocalMicros();
  auto fill = [&] {
    size_t before = sent;
    line.Service(now);
    while (line.TransmitReady() && sent < (64u << 20)) {
      line.Transmit(static_cast<uint8_t>(sent++ % 251));
      line.Service(now);
    }
    return sent - before;
  };
  // The seconds go by without the caller: nothing more goes in, once the kernel has
  // moved what it queued into the caller's receive buffer (a busy machine does so late).
  fill();
  for (int quiet = 0, i = 0; quiet < 3 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now += 1'000'000;
    quiet = fill() == 0 ? quiet + 1 : 0;
  }
  ASSERT_FALSE(line.TransmitReady());
  for (int i = 0; i < 4; ++i) {
    now += 1'000'000;
    EXPECT_EQ(fill(), 0u) << i;
  }

  // The caller takes 32 KB; the kernel still will not say there is room.
  std::string got;
  auto take = [&](size_t n) {
    std::string more = ReadFrom(caller, n);
    got += more;
    return more.size();
  };
  ASSERT_EQ(take(32768), 32768u);
  pollfd writable{door, POLLOUT, 0};
  ASSERT_EQ(poll(&writable, 1, 0), 0) << "the kernel has room: this caller reads too fast";
  size_t let_in = 0;
  for (int i = 0; i < 200 && let_in < 32768; ++i) {  // the acknowledgements on their way
    now += 1'000'000;
    let_in += fill();
    if (let_in < 32768) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(let_in, 32768u);
  EXPECT_LE(let_in, 32768u + DescriptorLine::kBatch);

  std::thread reader([&] { got += ReadFrom(caller, sent - got.size()); });
  line.Drain(10'000'000);
  reader.join();
  ASSERT_EQ(got.size(), sent);
  size_t wrong = 0;
  for (size_t i = 0; i < sent; ++i) wrong += static_cast<uint8_t>(got[i]) != i % 251;
  EXPECT_EQ(wrong, 0u);
  close(caller);
}

TEST_F(LineTest, PacedLineTakesOneCharacterPerIntervalBothWays) {
  Pair p = SocketPair();
  LineOptions o;
  o.cps = 10;  // one character every 100 ms
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
  WriteTo(p.caller, "ab");
  const int64_t t = 1'000'000'000;
  line.Service(t);
  ASSERT_TRUE(Run(line, [&] {
    line.Service(t);
    return line.ReceiveReady();
  }));
  EXPECT_EQ(line.Receive(), 'a');
  line.Service(t + 99'999);
  EXPECT_FALSE(line.ReceiveReady());
  line.Service(t + 100'000);
  ASSERT_TRUE(line.ReceiveReady());
  EXPECT_EQ(line.Receive(), 'b');

  EXPECT_TRUE(line.TransmitReady());
  line.Transmit('X');
  EXPECT_FALSE(line.TransmitReady());
  line.Service(t + 199'999);
  EXPECT_FALSE(line.TransmitReady());
  line.Service(t + 200'000);
  EXPECT_TRUE(line.TransmitReady());
  EXPECT_EQ(ReadFrom(p.caller, 1), "X");  // a paced byte leaves at once
  close(p.caller);
}

TEST_F(LineTest, Utf8AndTelnetFramingOnTheWire) {
  Pair p = SocketPair();
  LineOptions o;
  o.telnet = true;
  o.utf8 = true;
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
  EXPECT_EQ(ReadFrom(p.caller, 15),
            std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f", 15));
  WriteTo(p.caller, std::string("\xff\xfd\x01"
                                "caf\u00e9 \u20ac\r\0",
                                13));
  EXPECT_EQ(Receive(line, 7), "caf\x82 ?\r");
  Send(line, "\x1b[2J\xc9\xcd\xbb");
  EXPECT_EQ(ReadFrom(p.caller, 16), "\x1b[2J\x1b[H\u2554\u2550\u2557");
  close(p.caller);
}

// Most terminals today leave the cursor where it was on a clear; the door's
// screens are drawn from the top, as on ANSI.SYS, so every line homes it.
TEST_F(LineTest, ClearScreenIsFollowedByHomeOnEveryLine) {
  struct {
    const char* name;
    bool telnet, utf8;
    uint32_t cps;
    std::string sent, wire;
  } cases[] = {
      {"raw", false, false, 0, "a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
      {"raw paced", false, false, 2000, "a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
      {"telnet", true, false, 0, "\x1b[2J\xff", "\x1b[2J\x1b[H\xff\xff"},
      {"utf8", false, true, 0, "\x1b[2J\xc9", "\x1b[2J\x1b[H\u2554"},
      // Only a whole ESC [ 2 J; a clear of part of the screen, or one cut by an
      // ESC that starts afresh, is left alone.
      {"others", false, false, 0, "\x1b[1J\x1b[2K\x1b[2\x1b\x1b[2J",
       "\x1b[1J\x1b[2K\x1b[2\x1b\x1b[2J\x1b[H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = SocketPair();
    LineOptions o;
    o.telnet = c.telnet;
    o.utf8 = c.utf8;
    o.cps = c.cps;
    DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
    if (c.telnet) ReadFrom(p.caller, kOfferSize);  // the offer
    Send(line, c.sent);
    EXPECT_EQ(ReadFrom(p.caller, c.wire.size()), c.wire);
    close(p.caller);
  }
}

// charset=auto: the terminal's answers to the probe decide; what the caller typed
// meanwhile reaches the UART, and the probe's character is erased. A terminal that
// answered is asked its screen's size, the cursor as far as it goes.
TEST_F(LineTest, CharsetProbeReadsTheTerminalsAnswers) {
  using C = DescriptorLine::Charset;
  const std::string probe = "\x1b[6n\xc3\xa9\x1b[6n";
  const std::string size_probe = "\x1b[999;999H\x1b[6n";
  struct {
    const char* name;
    bool telnet;
    std::string answers;  // the caller's side, as the terminal and the typist sent it
    C found;
    std::string erase, keys;
    uint16_t columns = 0, rows = 0;
  } cases[] = {
      {"utf8", false, "\x1b[5;10R\x1b[5;11R\x1b[24;80R", C::kUtf8, "\x1b[5;10H \x1b[5;10H", "", 80,
       24},
      {"cp437", false, "\x1b[5;10R\x1b[5;12R\x1b[50;132R", C::kCp437, "\x1b[5;10H  \x1b[5;10H", "",
       132, 50},
      {"keys between", false, "a\x1b[1;1Rb\x1b[Ac\x1b[1;2R\xc3\xa9\x1b[25;80R\x7f", C::kUtf8,
       "\x1b[1;1H \x1b[1;1H", "ab\x1b[Ac\x82\b", 80, 25},
      {"keys cp437", false, "\x1b[2;1R\x82\x1b[2;3R\x1b[25;80R\x7f", C::kCp437,
       "\x1b[2;1H  \x1b[2;1H", "\x82\x7f", 80, 25},
      // At the right margin a UTF-8 terminal keeps the cursor there, wrap pending;
      // code page 437's second character wraps.
      {"margin utf8", false, "\x1b[3;80R\x1b[3;80R\x1b[25;80R", C::kUtf8, "\x1b[3;80H \x1b[3;80H",
       "", 80, 25},
      {"margin cp437", false, "\x1b[3;80R\x1b[4;1R\x1b[25;80R", C::kCp437, "\x1b[3;80H  \x1b[3;80H",
       "", 80, 25},
      // The window's size from telnet comes before the probe's, which has the last word.
      {"telnet", true,
       std::string("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0", 15) +
           "\x1b[2;1R\xff\xfd\x03\x1b[2;2Rok\x1b[30;99R",
       C::kUtf8, "\x1b[2;1H \x1b[2;1H", "ok", 99, 30},
      // Two answers and no third: the size stays unknown, the erase is the same.
      {"no size", false, "\x1b[5;10R\x1b[5;11R", C::kUtf8, "\x1b[5;10H \x1b[5;10H", ""},
      {"no answer", false, "x", C::kNoAnswer, "\b\b  \b\b", "x"},
      {"one answer", false, "\x1b[1;1R\x1b[1;", C::kNoAnswer, "\b\b  \b\b", "\x1b[1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = SocketPair();
    LineOptions o;
    o.telnet = c.telnet;
    o.charset_auto = true;
    DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
    if (c.telnet) ReadFrom(p.caller, kOfferSize);  // the offer
    WriteTo(p.caller, c.answers);
    EXPECT_EQ(line.ProbeCharset(100'000), c.found);
    EXPECT_EQ(ReadFrom(p.caller, probe.size()), probe);
    if (c.found != C::kNoAnswer) {
      EXPECT_EQ(ReadFrom(p.caller, size_probe.size()), size_probe);
    }
    EXPECT_EQ(ReadFrom(p.caller, c.erase.size()), c.erase);
    EXPECT_EQ(line.Screen().columns, c.columns);
    EXPECT_EQ(line.Screen().rows, c.rows);
    EXPECT_EQ(Receive(line, c.keys.size()), c.keys);
    // The door's code page 437 goes out as the terminal speaks it.
    Send(line, "\xdb");
    EXPECT_EQ(ReadFrom(p.caller, c.found == C::kUtf8 ? 3 : 1),
              c.found == C::kUtf8 ? "\u2588" : "\xdb");
    close(p.caller);
  }
}

// Answers that come after the deadline (a slow link) are still the terminal's, not
// keys; the choice stays code page 437, which the door has drawn in.
TEST_F(LineTest, CharsetProbeAnswersAfterTheDeadlineAreNoKeys) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  EXPECT_EQ(line.ProbeCharset(20'000), DescriptorLine::Charset::kNoAnswer);
  WriteTo(p.caller, "a\x1b[3;1Rb\x1b[3;2R\x1b[3;3Rc");
  EXPECT_EQ(Receive(line, 9), "ab\x1b[3;3Rc");  // only two were asked for
  Send(line, "\xdb");
  EXPECT_EQ(ReadFrom(p.caller, 16 + 1), "\x1b[6n\xc3\xa9\x1b[6n\b\b  \b\b\xdb");
  close(p.caller);
}

// The size's answer after its deadline is the size still, and no key.
TEST_F(LineTest, LateSizeAnswerIsTheScreenNotKeys) {
  Pair p = SocketPair();
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, {});
  WriteTo(p.caller, "\x1b[1;1R\x1b[1;2R");
  EXPECT_EQ(line.ProbeCharset(20'000), DescriptorLine::Charset::kUtf8);
  EXPECT_EQ(line.Screen().reports, 0u);
  WriteTo(p.caller, "a\x1b[43;132Rb");
  EXPECT_EQ(Receive(line, 2), "ab");
  EXPECT_EQ(line.Screen().columns, 132);
  EXPECT_EQ(line.Screen().rows, 43);
  close(p.caller);
}

// A client that reports it knows neither side has reported nothing; one side known
// is a report of that side.
TEST_F(LineTest, WindowReportsOfUnknownSizes) {
  Pair p = SocketPair();
  LineOptions o;
  o.telnet = true;
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
  ReadFrom(p.caller, kOfferSize);
  WriteTo(p.caller, std::string("\xff\xfb\x1f\xff\xfa\x1f\0\0\0\0\xff\xf0x", 13));
  EXPECT_EQ(Receive(line, 1), "x");
  EXPECT_EQ(line.Screen().reports, 0u);
  WriteTo(p.caller, std::string("\xff\xfa\x1f\0\x50\0\0\xff\xf0y", 10));
  EXPECT_EQ(Receive(line, 1), "y");
  EXPECT_EQ(line.Screen().reports, 1u);
  EXPECT_EQ(line.Screen().columns, 80);
  EXPECT_EQ(line.Screen().rows, 0);
  close(p.caller);
}

TEST_F(LineTest, TelnetDoublesIacOnRawBytes) {
  Pair p = SocketPair();
  LineOptions o;
  o.telnet = true;
  DescriptorLine line(Kind::kSocket, p.door, p.door, true, o);
  ReadFrom(p.caller, kOfferSize);
  Send(line, "\xff\x01");
  EXPECT_EQ(ReadFrom(p.caller, 3), "\xff\xff\x01");
  close(p.caller);
}

// The settings place each line on its port; the hang-up that a BBS's signal becomes
// drops the carrier of every line.
TEST_F(LineTest, SettingsPlaceLinesAndHangUpDropsCarrierOfEveryLine) {
  Pair a = SocketPair(), b = SocketPair();
  setenv("TAMRIX_COM1", ("fd:" + std::to_string(a.door) + ",uart=16450,base=2E8h,irq=5").c_str(),
         1);
  setenv("TAMRIX_COM3", ("fd:" + std::to_string(b.door)).c_str(), 1);
  setenv("TAMRIX_MACHINE", "ps2", 1);
  {
    ComLines lines;
    pc::MachineConfig config;
    lines.Read("test", config);
    lines.Open(config, clock_);
    EXPECT_EQ(config.bios, pc::BiosKind::kPs2);
    EXPECT_EQ(config.com[0].line, lines.line(0));
    EXPECT_EQ(config.com[0].uart, pc::UartClass::k16450);
    EXPECT_EQ(config.com[0].base, 0x2E8);
    EXPECT_EQ(config.com[0].irq, 5);
    EXPECT_EQ(config.com[1].line, nullptr);
    ASSERT_NE(config.com[2].line, nullptr);
    EXPECT_EQ(config.com[2].uart, pc::UartClass::k16550A);
    for (int n : {0, 2}) lines.line(n)->Service(clock_.LocalMicros());
    EXPECT_TRUE(lines.line(0)->Inputs().dcd);
    DescriptorLine::HangUpAll();
    for (int n : {0, 2}) {
      lines.line(n)->Service(clock_.LocalMicros());
      EXPECT_FALSE(lines.line(n)->Inputs().dcd);
    }
    for (int n : {0, 2}) clock_.RemoveSource(lines.line(n));
  }
  unsetenv("TAMRIX_COM1");
  unsetenv("TAMRIX_COM3");
  unsetenv("TAMRIX_MACHINE");
  // Inherited descriptors stay open for the host.
  WriteTo(a.door, "x");
  EXPECT_EQ(ReadFrom(a.caller, 1), "x");
  for (int fd : {a.door, a.caller, b.door, b.caller}) close(fd);
}

// A pty pair as socat makes it, for a terminal program on the far end.
class SocatPair {
 public:
  explicit SocatPair(const test::TempDir& dir) : a_(dir / "door"), b_(dir / "caller") {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + a_).c_str(),
             ("pty,raw,echo=0,link=" + b_).c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && !(std::filesystem::exists(a_) && std::filesystem::exists(b_)); ++i)
      usleep(10'000);
  }
  ~SocatPair() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // socat has been seen to sit on a SIGTERM for minutes; the pair must not hold the run.
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10'000);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  const std::string& door() const { return a_; }
  const std::string& caller() const { return b_; }

 private:
  std::string a_, b_;
  pid_t pid_ = -1;
};

TEST_F(LineTest, SocatPtyPairIsASerialLine) {
  test::TempDir dir;
  SocatPair socat(dir);
  ASSERT_TRUE(std::filesystem::exists(socat.door()));
  LineSpec spec;
  std::string error;
  ASSERT_TRUE(ParseLineSetting("tty:" + socat.door(), spec, error));
  auto line = OpenLine(spec, error);
  ASSERT_TRUE(line) << error;
  int caller = open(socat.caller().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(caller, 0);

  // A pty has no modem lines: carrier, DSR and CTS are up while the other end is open.
  EXPECT_FALSE(line->has_modem_lines());
  EXPECT_TRUE(line->Inputs().dcd && line->Inputs().dsr && line->Inputs().cts);
  int door = open(socat.door().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  ASSERT_EQ(tcgetattr(door, &t), 0);
  EXPECT_FALSE(t.c_cflag & HUPCL);  // closing it does not hang the caller up
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  // The speed and frame the device had are what the driver finds (a pty: 38400 8N1).
  ASSERT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(line->InitialFormat().baud, 38400u);
  EXPECT_EQ(line->InitialFormat().lcr, 0x03);

  WriteTo(caller, "\x01\xff\r\n");
  EXPECT_EQ(Receive(*line, 4), "\x01\xff\r\n");  // a marked FFh is one data byte
  EXPECT_EQ(line->ReceiveErrors(), 0);
  Send(*line, "\x1b[2J\xb0\r\n");
  EXPECT_EQ(ReadFrom(caller, 10), "\x1b[2J\x1b[H\xb0\r\n");

  // The driver's divisor and LCR become the device's speed and frame (a pty keeps
  // 8 bits without parity whatever it is told, so only the speed and stop bits show).
  line->SetFormat({9600, 0x07});
  ASSERT_EQ(tcgetattr(door, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  line->SetFormat({115200 / 7, 0x03});  // divisor 7: the nearest standard rate
  ASSERT_EQ(tcgetattr(door, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  close(door);

  // A sysop without a host sets the speed the door finds.
  ASSERT_TRUE(ParseLineSetting("tty:" + socat.door() + ",baud=2400", spec, error));
  auto set = OpenLine(spec, error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->InitialFormat().baud, 2400u);
  EXPECT_EQ(set->InitialFormat().lcr, 0x03);
  door = open(socat.door().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_EQ(tcgetattr(door, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  close(door);
  set.reset();

  close(caller);
  socat.Stop();
  EXPECT_TRUE(RunUntilCarrierLost(*line));
}

// Debian's telnet client on a pty of its own, as a caller types into it.
TEST_F(LineTest, DebianTelnetClientNegotiatesAndTypesEnterAsCr) {
  uint16_t port = 0;
  int server = ListenLoopback(port);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execlp("telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(), nullptr);
    _exit(127);
  }
  int fd = accept(server, nullptr, nullptr);
  close(server);
  LineOptions o;
  o.telnet = true;
  DescriptorLine line(Kind::kSocket, fd, fd, true, o);
  // The client takes the door's echo and binary offers.
  ASSERT_TRUE(Run(line, [&] {
    const TelnetCodec& t = line.telnet();
    return t.Ours(TelnetCodec::kEcho) && t.Ours(TelnetCodec::kSuppressGoAhead) &&
           t.Ours(TelnetCodec::kBinary) && t.Theirs(TelnetCodec::kBinary);
  }));
  WriteTo(master, "hi\r");
  WriteTo(master, "\r");
  EXPECT_EQ(Receive(line, 4), "hi\r\r");
  std::string typed;
  // Nothing else came: no LF or NUL after the CRs, no negotiation bytes.
  Send(line, "A\xffZ");
  std::string screen;
  while (screen.find('Z') == std::string::npos) {
    std::string more = ReadFrom(master, 1);
    if (more.empty()) break;
    screen += more;
  }
  EXPECT_NE(screen.find("A\xffZ"), std::string::npos);
  while (line.ReceiveReady()) typed += static_cast<char>(line.Receive());
  EXPECT_EQ(typed, "");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(master);
}

}  // namespace
}  // namespace host
