// The caller's port through the resident FOSSIL beside the same port through the
// UART, one run, a loopback TCP peer on the far side of both:
//  1. 1 MB written with WriteChar (FOSSIL: function 01h per byte, as the kit sets it);
//  2. 2 MB flooded by the peer and read with CharAvailable and ReadChar, RTS/CTS
//     flow on, every byte checked in order.
// Three turns each, taking turns; the best counts. Exit level 1 if a byte was lost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/port_ops.h"
#include "comm/port_record.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "platform/host/lines/descriptor_line.h"
#include "platform/host/real_clock.h"
#include "platform/host/sound/speakers.h"
#include "platform/host/terminal/plain_output.h"
#include "platform/pc/machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kWriteBytes = 1 << 20;
constexpr size_t kFloodBytes = 2 << 20;

// A pure function of the position, so the flooding thread and the checking loop agree on each byte
// without sharing a buffer. The shift binds tighter than the xor, and the cast keeps the low 8
// bits.
uint8_t StreamByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i);
}

// A connected loopback pair: the door's end and the peer's.
void LoopbackPair(int& door, int& peer) {
  // sin_port stays 0, so the kernel picks a free port and getsockname reads it back for the
  // connect. One thread can do both ends, because the connection completes in the listen queue
  // before accept is called.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) std::exit(2);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  door = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(door, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
  peer = accept(s, nullptr, nullptr);
  close(s);
}

// COM1 on a socket, opened as the kit opens it, through either driver.
struct Door {
  // The clock and the machine are given pointers to these members, so they must live as long as
  // the port is in use. Members are destroyed in reverse order, the line before the clock.
  host::RealClock clock;
  host::ModelOnlyDisplay display{2};
  host::SilentSpeaker speaker;
  std::unique_ptr<host::DescriptorLine> line;
  PortRecord* port = nullptr;

  // The machine is powered on with the line in its configuration before the drivers are set up,
  // and the driver is chosen before the port is opened. A port still null after the open means
  // failure, which ends the program with exit level 2.
  Door(int fd, bool fossil) {
    line = std::make_unique<host::DescriptorLine>(host::DescriptorLine::Kind::kSocket, fd, fd, true,
                                                  host::LineOptions{});
    clock.AddSource(line.get());
    pc::MachineConfig config;
    config.com[0].line = line.get();
    config.fossil = fossil;
    pc::TheMachine().PowerOn(&clock, &display, &speaker, config);
    InitPortRegistry();
    InitFossilDriver();
    InitUartDriver();
    InitTimers();
    InitPortOps();
    if (fossil)
      SelectFossilDriver();
    else
      SetFifo(PortBaseTable[0], true, 8);
    PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
    if (!port) {
      std::fprintf(stderr, "fossil_bench: the port did not open (%u)\n", CommStatus);
      std::exit(2);
    }
    if (fossil) SetPortOption(port, OptFossilEmptyQuirk | OptFossilWaitSend);
    SetDTR(port, true);
    SetRTS(port, true);
    EnableHardwareFlow(port, 4000, 500, 0x0A);
  }
  // The port is released while its line still exists, and the line leaves the clock's sources
  // before it is destroyed.
  ~Door() {
    PortDriverTable.ReleasePort(port);
    clock.RemoveSource(line.get());
  }
};

// Returns MB/s in millions of bytes, timed from the first write until the peer has read the last
// byte: 1,048,576 bytes in 0.5 s give about 2.10.
double Write(bool fossil) {
  int fd, peer;
  LoopbackPair(fd, peer);
  Door door(fd, fossil);
  Clock::time_point end;
  // Reads alongside the writer, since otherwise the socket buffers could fill and stall it. A
  // closed or failed socket ends the loop early, and end is set even then.
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    for (size_t got = 0; got < kWriteBytes;) {
      ssize_t n = read(peer, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    end = Clock::now();
  });
  auto start = Clock::now();
  for (size_t i = 0; i < kWriteBytes; ++i) {
    while (!PortDriverTable.TransmitReady(door.port)) ReleaseTimeSlice();
    PortDriverTable.WriteChar(door.port, StreamByte(i));
  }
  // The port is drained before the line beneath it, as bytes still held by the port have not
  // reached the line yet.
  DrainOutput(door.port, 10 * 18);
  door.line->Drain(10'000'000);
  // The join must come before end is read: it is what makes the other thread's write to end
  // visible here.
  reader.join();
  close(peer);
  return kWriteBytes / std::chrono::duration<double>(end - start).count() / 1e6;
}

// Adds to bad rather than resetting it, so one counter covers all the turns of both drivers.
double Flood(bool fossil, size_t& bad) {
  int fd, peer;
  LoopbackPair(fd, peer);
  Door door(fd, fossil);
  std::thread caller([peer] {
    std::vector<uint8_t> block(kFloodBytes);
    for (size_t i = 0; i < kFloodBytes; ++i) block[i] = StreamByte(i);
    for (size_t off = 0; off < kFloodBytes;) {
      ssize_t w = write(peer, block.data() + off, kFloodBytes - off);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  });
  size_t received = 0;
  auto start = Clock::now();
  // A lost byte would keep received below the total forever; the time limit ends the loop instead.
  auto give_up = start + std::chrono::seconds(60);
  while (received < kFloodBytes && Clock::now() < give_up) {
    if (!PortDriverTable.CharAvailable(door.port)) {
      ReleaseTimeSlice();
      continue;
    }
    uint8_t ch = 0;
    PortDriverTable.ReadChar(door.port, ch);
    // Compared by count of bytes received, so one loss also shifts what follows: if byte 100 is
    // missing, byte 101 is checked against StreamByte(100).
    bad += ch != StreamByte(received);
    ++received;
  }
  auto end = Clock::now();
  // A single loss can be counted in several ways here, so bad is a test for zero and not an exact
  // number of lost bytes.
  bad += kFloodBytes - received + door.port->LostCount;
  caller.join();
  close(peer);
  return received / std::chrono::duration<double>(end - start).count() / 1e6;
}

}  // namespace

int main() {
  // A write to a closed socket then returns an error, which the loops handle, instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);
  // Index 0 is the UART and 1 the FOSSIL, matching the bool passed to Write and Flood.
  double write[2] = {0, 0}, flood[2] = {0, 0};
  size_t bad = 0;
  for (int turn = 0; turn < 3; ++turn)
    for (int fossil = 0; fossil < 2; ++fossil) {
      write[fossil] = std::max(write[fossil], Write(fossil));
      flood[fossil] = std::max(flood[fossil], Flood(fossil, bad));
    }
  std::printf("COM1 on a loopback TCP socket, best of 3 turns each:\n");
  std::printf("                         UART driver   FOSSIL driver   FOSSIL / UART\n");
  std::printf("  1 MB with WriteChar    %8.2f MB/s  %8.2f MB/s   %8.3f\n", write[0], write[1],
              write[1] / write[0]);
  std::printf("  2 MB read, RTS/CTS     %8.2f MB/s  %8.2f MB/s   %8.3f\n", flood[0], flood[1],
              flood[1] / flood[0]);
  std::printf("  bytes lost or out of place: %zu\n", bad);
  return bad == 0 ? 0 : 1;
}
