// The swap engine's round trip (the door out and back, the child doing nothing)
// through EMS, XMS and a swap file, beside copying the same bytes with memcpy
// (out and back) and with dd to the same directory (written, read back, removed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "exec/swap.h"
#include "platform/dos/arena.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/host/fake_clock.h"
#include "platform/host/posix_files.h"
#include "platform/host/sound/speakers.h"
#include "platform/pc/machine.h"

namespace {

class NoDisplay : public pc::Display {
 public:
  void Present(const pc::TextVideo&) override {}
  void StandardOutput(std::string_view) override {}
  void Shutdown() override {}
};

// A child that ends at once: only the swapping is timed.
class NoChild : public dos::HostProcesses {
 public:
  dos::ChildResult Run(const dos::ChildRequest&) override { return {}; }
};

// Wall time of one call of run, in seconds. The steady clock cannot be set back, so a clock change
// during a run does not spoil the figure.
template <typename F>
double Seconds(F&& run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// Door hands out the addresses of these objects and runs once per heap size, so they stand at
// namespace scope and outlive each of its calls.
host::FakeClock clock_;
NoDisplay display;
host::SilentSpeaker speaker;
host::PosixFiles files;
NoChild child;

// Powers the machine on afresh with 8 MB each of EMS and XMS and the given heap size. Drive C: is
// dir on the host, which is how the path C:\swapbench.child meets the file that main writes there.
void Door(const std::string& dir, uint16_t heap_paras) {
  pc::MachineConfig config;
  config.ems_kb = 8192;
  config.xms_kb = 8192;
  dos::MemoryLayout layout;
  layout.heap_paras = heap_paras;
  dos::SetMemoryLayout(layout);
  pc::TheMachine().PowerOn(&clock_, &display, &speaker, config);
  dos::StartProgram({"C:\\QRBPAGER.EXE"});
  dos::SetEnvironment({"TMP=C:\\"});
  dos::AttachFileSystem(&files, {{'C', dir}});
  dos::AttachProcesses(&child);
  InitSwapExec();
}

// Times the decision and the swap together. A nonzero status from either ends the whole program,
// so a failed round cannot enter the figures as a fast one.
double SwapRound(uint16_t options, std::string& program) {
  return Seconds([&] {
    uint16_t status = 0;
    int32_t effect = DecideSwap(options, 0xFFFF, true, status);
    uint16_t r = status ? status : ExecWithSwap(effect, Text(program), Text(""), "", {});
    if (r != 0) {
      std::fprintf(stderr, "swap failed: status %04X\n", r);
      std::exit(1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int runs = 9;
  // NoChild never starts this file; it only gives the program path something on the disk to name.
  std::string program_host = dir + "/swapbench.child";
  std::FILE* f = std::fopen(program_host.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "cannot write in %s\n", dir.c_str());
    return 1;
  }
  std::fputs("#!/bin/sh\n", f);
  std::fclose(f);
  std::string program = "C:\\swapbench.child";

  std::printf("round trip of the door (out and back), best of %d runs; directory %s\n", runs,
              dir.c_str());
  // The door as it starts, and one with the largest heap that leaves room for the stub.
  for (uint16_t heap : {dos::MemoryLayout{}.heap_paras, uint16_t{0x5800}}) {
    Door(dir, heap);
    uint16_t status = 0;
    // This decision is made only to learn how much would be swapped. Its space goes back before
    // the timed rounds, which each decide again.
    DecideSwap(SwapUseEms, 0xFFFF, true, status);
    // A paragraph is 16 bytes: a heap of 0x5800 paragraphs alone is 22528 * 16 = 360448 bytes, or
    // 352 KB.
    uint32_t bytes = SwapState.Paragraphs * 16;
    ReleaseSwapSpace();
    std::vector<uint8_t> buffer(bytes);
    uint8_t* door = dos::Bytes(dos::DoorPsp());

    double ems = 1e30, xms = 1e30, file = 1e30, copy = 1e30, dd = 1e30, stdio = 1e30;
    std::string plain = dir + "/swapbench.plain";
    char command[512];
    // The block count is rounded up: 100000 bytes give 132767 / 32768 = 4 blocks, so dd can move
    // up to 32767 bytes more than the door holds. rm runs only if both copies went well.
    std::snprintf(command, sizeof command,
                  "dd if=/dev/zero of=%s/swapbench.dd bs=32k count=%u status=none && "
                  "dd if=%s/swapbench.dd of=/dev/null bs=32k status=none && rm %s/swapbench.dd",
                  dir.c_str(), (bytes + 32767) / 32768, dir.c_str(), dir.c_str());
    // The methods take turns within a round, so a slow spell of the host does not fall on one of
    // them alone.
    for (int r = 0; r < runs; ++r) {
      ems = std::min(ems, SwapRound(SwapUseEms, program));
      xms = std::min(xms, SwapRound(SwapUseXms, program));
      file = std::min(file, SwapRound(SwapUseFile, program));
      // The bytes copied back are the ones just taken, so the door's memory stays as it was.
      copy = std::min(copy, Seconds([&] {
                        std::memcpy(buffer.data(), door, bytes);
                        std::memcpy(door, buffer.data(), bytes);
                      }));
      dd = std::min(dd, Seconds([&] {
                      if (std::system(command) != 0) std::exit(1);
                    }));
      // The same bytes in 32 KB writes and reads from this process: the file
      // system's own part of the cost.
      stdio = std::min(
          stdio, Seconds([&] {
            std::FILE* out = std::fopen(plain.c_str(), "wb");
            // The last piece may be shorter than 32 KB; min keeps the write inside the door's
            // bytes.
            for (uint32_t at = 0; at < bytes; at += 32768)
              std::fwrite(door + at, 1, std::min<uint32_t>(32768, bytes - at), out);
            std::fclose(out);
            std::FILE* in = std::fopen(plain.c_str(), "rb");
            for (uint32_t at = 0; at < bytes; at += 32768)
              if (std::fread(buffer.data() + at, 1, std::min<uint32_t>(32768, bytes - at), in) == 0)
                break;
            std::fclose(in);
            std::remove(plain.c_str());
          }));
    }
    std::printf("door of %u KB to swap:\n", bytes / 1024);
    std::printf("  EMS   %9.1f us   memcpy %7.1f us   ratio EMS/memcpy %.1f\n", ems * 1e6,
                copy * 1e6, ems / copy);
    std::printf("  XMS   %9.1f us   memcpy %7.1f us   ratio XMS/memcpy %.1f\n", xms * 1e6,
                copy * 1e6, xms / copy);
    std::printf("  file  %9.1f us   dd     %7.1f us   ratio file/dd %.2f (dd started twice)\n",
                file * 1e6, dd * 1e6, file / dd);
    std::printf("  file  %9.1f us   stdio  %7.1f us   ratio file/stdio %.2f\n", file * 1e6,
                stdio * 1e6, file / stdio);
  }
  std::remove(program_host.c_str());
  return 0;
}
