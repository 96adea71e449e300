// The caller's line through the UART model, measured beside socat in one run:
//  1. 10 MB written to the transmitter register of COM1, reaching a TCP peer on the
//     loopback; socat moves the same 10 MB from one loopback TCP socket to another.
//  2. A byte from the caller to its receive interrupt being delivered, while the
//     machine sleeps in the time-slice release.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback.h"
#include "platform/pc/machine.h"

namespace {

using bench::Clock;
using bench::Seconds;
constexpr size_t kBytes = 10 * 1000 * 1000;
constexpr uint16_t kBase = 0x3F8;

// Reads until `total` bytes came; returns when the last one did.
Clock::time_point Drain(int fd, size_t total) {
  size_t got = 0;
  Clock::time_point end = bench::Drain(fd, total, got);
  if (got != total)
    std::fprintf(stderr, "serial_bench: only %zu of %zu bytes arrived\n", got, total);
  return end;
}

void ReleaseSlice() {
  pc::Registers r;
  r.ax = 0x1000;
  pc::TheMachine().cpu.Intr(0x15, r);
}

// Counts the calling thread alone, so the reader thread's work stays out. 2 s and 500,000,000 ns
// give 2.5.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// MB/s by the wall clock; `cpu_rate` by the door's own CPU time, which other work on
// a shared machine disturbs less.
double ModelThroughput(double& cpu_rate) {
  bench::TcpPair pair = bench::ConnectedPair();
  int door = pair.near, peer = pair.far;
  bench::SocketMachine host(door);
  pc::IoBus& io = pc::TheMachine().io;
  io.Out(kBase + 2, 0xC7);  // FIFOs on
  Clock::time_point end;
  std::thread reader([&] { end = Drain(peer, kBytes); });
  auto start = Clock::now();
  double cpu_start = ThreadCpuSeconds();
  size_t sent = 0;
  while (sent < kBytes) {
    if (!(io.In(kBase + 5) & 0x20)) {
      ReleaseSlice();
      continue;
    }
    for (int i = 0; i < pc::Uart::kFifoSize && sent < kBytes; ++i, ++sent)
      io.Out(kBase, static_cast<uint8_t>(sent * 7));
  }
  host.line->Drain(10'000'000);
  cpu_rate = kBytes / (ThreadCpuSeconds() - cpu_start) / 1e6;
  reader.join();
  close(peer);
  return kBytes / Seconds(start, end) / 1e6;
}

double SocatThroughput() {
  return bench::SocatMove(kBytes, {"-b", "65536"});
}

// Filled by the interrupt handler and read by Latency; entry i belongs to the byte sent in round
// i.
std::vector<Clock::time_point> arrived;

void ReceiveHandler(pc::Registers&) {
  pc::IoBus& io = pc::TheMachine().io;
  // Bit 0 of the interrupt identification register is set when nothing is pending, so the loop
  // serves every cause before it returns.
  for (uint8_t iir; !((iir = io.In(kBase + 2)) & 1);) {
    // Matches received data (04h) and the FIFO's character timeout (0Ch), as both leave 04h under
    // the mask. Line status (06h) does not match.
    if ((iir & 0x06) == 0x04) {
      while (io.In(kBase + 5) & 1) {
        io.In(kBase);
        arrived.push_back(Clock::now());
      }
    } else {
      // Reading the line and modem status registers clears those causes; otherwise the loop would
      // find them pending again.
      io.In(kBase + 5);
      io.In(kBase + 6);
    }
  }
  // End of interrupt to the 8259, without which it would hold back further IRQ 4 requests.
  io.Out(0x20, 0x20);
}

void Latency(int rounds, double& median, double& p99) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  bench::SocketMachine host(sv[0]);
  pc::Machine& m = pc::TheMachine();
  m.cpu.SetVector(0x0C, ReceiveHandler);
  m.io.Out(kBase + 1, 0x01);                       // received-data interrupt
  m.io.Out(kBase + 4, m.io.In(kBase + 4) | 0x08);  // OUT2: the IRQ reaches the 8259
  m.io.Out(0x21, m.io.In(0x21) & ~0x10);           // IRQ 4 unmasked
  arrived.clear();
  arrived.reserve(rounds);
  std::vector<Clock::time_point> sent(rounds);
  std::atomic<int> handled{0};
  std::thread caller([&] {
    for (int i = 0; i < rounds; ++i) {
      usleep(2'000);  // the machine is asleep in its wait by now
      sent[i] = Clock::now();
      (void)!write(sv[1], "k", 1);
      while (handled.load() <= i) usleep(200);
    }
  });
  while (arrived.size() < static_cast<size_t>(rounds)) {
    ReleaseSlice();
    handled = static_cast<int>(arrived.size());
  }
  caller.join();
  std::vector<double> us(rounds);
  for (int i = 0; i < rounds; ++i)
    us[i] = std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count();
  std::sort(us.begin(), us.end());
  median = us[rounds / 2];
  p99 = us[rounds * 99 / 100];
  close(sv[1]);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  // A write to a closed peer then returns an error, which the loops can check, instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  double best_model = 0, best_socat = 0, best_cpu = 0;
  for (int round = 0; round < 3; ++round) {  // taking turns; the best of each counts
    double cpu = 0;
    best_model = std::max(best_model, ModelThroughput(cpu));
    best_cpu = std::max(best_cpu, cpu);
    best_socat = std::max(best_socat, SocatThroughput());
  }
  std::printf("10 MB to a TCP peer on the loopback (best of 3 turns each):\n");
  // At 115200 baud a byte takes 10 bits with start and stop, hence 11520 bytes a second; 11.52
  // MB/s would print as 1000 times.
  std::printf("  through the UART model   %8.1f MB/s  (%.0f times a 16550 at 115200 baud)\n",
              best_model, best_model * 1e6 / 11520);
  std::printf("    per second of its own CPU %5.1f MB/s\n", best_cpu);
  std::printf("  socat, TCP to TCP        %8.1f MB/s\n", best_socat);
  std::printf("  model / socat            %8.2f\n", best_model / best_socat);
  double median = 0, p99 = 0;
  Latency(rounds, median, p99);
  std::printf("caller's byte to its receive interrupt, %d bytes while asleep:\n", rounds);
  std::printf("  median %.1f us, 99th percentile %.1f us\n", median, p99);
}
