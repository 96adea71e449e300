// The communications library's UART driver over the whole path, measured in one run:
//  1. 1 MB written with WriteChar to a TCP peer on the loopback: the output ring, one
//     transmitter-empty interrupt per byte, the handler, the UART model and the socket
//     line. socat moves the same 1 MB from one loopback socket to another beside it.
//     Also the instructions per byte of the door's thread (user space).
//  2. 10 MB flooded by a peer into the input ring while the program reads it with
//     ReadChar, hardware flow on: every byte checked in order.
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback.h"
#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "platform/pc/machine.h"

namespace {

using bench::Clock;
using bench::Drain;
using bench::Seconds;
constexpr size_t kWriteBytes = 1 << 20;
constexpr size_t kFloodBytes = 10 * 1000 * 1000;
constexpr double kUartRate = 11520;  // bytes per second of a 16550 at 115200 baud, 8N1

// The byte stream both sides of a test know: not periodic in 256, so a byte lost,
// doubled or moved shows.
uint8_t StreamByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i);
}

// Instructions retired by this thread in user space; -1 where the kernel offers no
// counter.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  void Start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  long long Stop() {
    if (fd_ < 0) return -1;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    long long n = 0;
    if (read(fd_, &n, sizeof n) != sizeof n) return -1;
    return n;
  }

 private:
  int fd_ = -1;
};

// A machine with COM1 on a socket, the communications library initialised and the
// port open as the kit opens it.
struct Door : bench::SocketMachine {
  PortRecord* port = nullptr;

  explicit Door(int fd) : SocketMachine(fd) {
    InitPortRegistry();
    InitUartDriver();
    InitTimers();
    InitPortOps();
    if (!FifoEnabled(PortBaseTable[0])) SetFifo(PortBaseTable[0], true, 8);
    PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
    if (!port) {
      std::fprintf(stderr, "uart_bench: the port did not open (%u)\n", CommStatus);
      std::exit(1);
    }
    SetDTR(port, true);
    SetRTS(port, true);
  }
  ~Door() {
    if (port) PortDriverTable.ReleasePort(port);
  }
};

struct WriteResult {
  double mb_per_s = 0;
  double instructions_per_byte = -1;
};

WriteResult DriverWrite() {
  bench::TcpPair pair = bench::ConnectedPair();
  int fd = pair.near, peer = pair.far;
  Door door(fd);
  Clock::time_point end;
  size_t got = 0;
  std::thread reader([&] { end = Drain(peer, kWriteBytes, got); });
  InstructionCounter counter;
  auto start = Clock::now();
  counter.Start();
  for (size_t i = 0; i < kWriteBytes; ++i) {
    while (!PortDriverTable.TransmitReady(door.port)) ReleaseTimeSlice();
    PortDriverTable.WriteChar(door.port, StreamByte(i));
  }
  DrainOutput(door.port, 10 * 18);
  long long instructions = counter.Stop();
  door.line->Drain(10'000'000);
  reader.join();
  close(peer);
  if (got != kWriteBytes)
    std::fprintf(stderr, "uart_bench: only %zu of %zu bytes arrived\n", got, kWriteBytes);
  WriteResult r;
  r.mb_per_s = kWriteBytes / Seconds(start, end) / 1e6;
  if (instructions >= 0) r.instructions_per_byte = static_cast<double>(instructions) / kWriteBytes;
  return r;
}

double SocatMove() {
  return bench::SocatMove(kWriteBytes);
}

struct FloodResult {
  double mb_per_s = 0;
  size_t received = 0, wrong = 0, lost = 0;
};

FloodResult Flood() {
  bench::TcpPair pair = bench::ConnectedPair();
  int fd = pair.near, peer = pair.far;
  Door door(fd);
  EnableHardwareFlow(door.port, 4000, 500, 0x0A);
  std::thread caller([peer] {
    std::vector<uint8_t> block(1 << 16);
    for (size_t sent = 0; sent < kFloodBytes;) {
      size_t n = std::min(block.size(), kFloodBytes - sent);
      for (size_t i = 0; i < n; ++i) block[i] = StreamByte(sent + i);
      size_t off = 0;
      while (off < n) {
        ssize_t w = write(peer, block.data() + off, n - off);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
      }
      sent += n;
    }
  });
  FloodResult r;
  auto start = Clock::now();
  auto give_up = start + std::chrono::seconds(120);
  while (r.received < kFloodBytes && Clock::now() < give_up) {
    if (!PortDriverTable.CharAvailable(door.port)) {
      ReleaseTimeSlice();
      continue;
    }
    uint8_t ch;
    PortDriverTable.ReadChar(door.port, ch);
    if (CommStatus == CommBufferFullError) ++r.lost;
    if (ch != StreamByte(r.received)) ++r.wrong;
    ++r.received;
  }
  auto end = Clock::now();
  r.lost += door.port->LostCount;
  caller.join();
  close(peer);
  r.mb_per_s = r.received / Seconds(start, end) / 1e6;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string only = argc > 1 ? argv[1] : "";  // "write" or "flood": that part alone
  if (only == "write") {
    WriteResult r = DriverWrite();
    std::printf("1 MB through WriteChar: %.2f MB/s\n", r.mb_per_s);
    return 0;
  }
  WriteResult best;
  double best_socat = 0;
  for (int round = only == "flood" ? 3 : 0; round < 3;
       ++round) {  // taking turns; the best of each counts
    WriteResult r = DriverWrite();
    if (r.mb_per_s > best.mb_per_s) best = r;
    best_socat = std::max(best_socat, SocatMove());
  }
  if (only != "flood") {
    std::printf("1 MB to a TCP peer on the loopback (best of 3 turns each):\n");
    std::printf(
        "  WriteChar, UART driver and model  %8.2f MB/s  (%.0f times a 16550 at 115200 baud)\n",
        best.mb_per_s, best.mb_per_s * 1e6 / kUartRate);
    std::printf("  socat, TCP to TCP                 %8.2f MB/s\n", best_socat);
    std::printf("  driver / socat                    %8.3f\n", best.mb_per_s / best_socat);
    if (best.instructions_per_byte >= 0)
      std::printf("  instructions per byte (door's thread, user space)  %.0f\n",
                  best.instructions_per_byte);
    else
      std::printf("  instructions per byte: no hardware counter here\n");
  }

  FloodResult f = Flood();
  std::printf("10 MB flooded into the input ring, read with ReadChar, hardware flow on:\n");
  std::printf("  %zu bytes received, %zu out of order or wrong, %zu lost\n", f.received, f.wrong,
              f.lost);
  std::printf("  %.2f MB/s  (%.0f times a 16550 at 115200 baud)\n", f.mb_per_s,
              f.mb_per_s * 1e6 / kUartRate);
  return f.received == kFloodBytes && f.wrong == 0 && f.lost == 0 ? 0 : 1;
}
