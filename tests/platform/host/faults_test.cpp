/*
 * Follows a fault from host signal to DOS runtime error: first the mapping from signal to number,
 * then RunErrorAt recording number and place and calling exit_proc, and last a real stack overflow
 * that passes through the installed traps.
 */
#include "platform/host/faults.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dos/program.h"
#include "tests/support/test_host.h"

namespace {

TEST(Faults, SignalsBecomeTheRuntimeErrorsOfDos) {
  // An 8 MiB stack. A fault one page below `low` counts as stack overflow, 202, while one at 0x10
  // is far from it and gives 204. Number 0 means no runtime error.
  const uintptr_t low = 0x7f0000000000, high = low + 8 * 1024 * 1024;
  struct {
    int sig, code;
    uintptr_t address;
    uint8_t number;
  } cases[] = {
      {SIGFPE, FPE_INTDIV, 0, 200},
      {SIGFPE, FPE_FLTOVF, 0, 205},
      {SIGFPE, FPE_FLTUND, 0, 206},
      {SIGFPE, FPE_FLTINV, 0, 207},
      {SIGSEGV, SEGV_MAPERR, low - 4096, 202},
      {SIGSEGV, SEGV_MAPERR, 0x10, 204},
      {SIGBUS, BUS_ADRERR, 0x10, 204},
      {SIGILL, ILL_ILLOPC, 0, 204},
      {SIGTERM, 0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::RuntimeErrorOfSignal(c.sig, c.code, c.address, low, high), c.number)
        << c.sig << "/" << c.code;
}

TEST(Faults, RunErrorSetsNumberAndLocationAndRunsTheChain) {
  test::TestHost host;
  // Static, because the lambdas capture nothing and could not reach plain locals.
  static int seen_code;
  static bool seen_set;
  int level = host.Run([] {
    dos::Program().exit_proc = [] {
      seen_code = dos::Program().exit_code;
      seen_set = dos::Program().error_set;
    };
    dos::SetCodeBase(0x400000);
    // The offset from the code base, 0x12345, is split into 16-bit halves: segment 0x0001, offset
    // 0x2345.
    dos::RunErrorAt(203, 0x400000 + 0x12345);
  });
  EXPECT_EQ(level, 203);
  EXPECT_EQ(seen_code, 203);
  EXPECT_TRUE(seen_set);
  EXPECT_EQ(dos::Program().error_seg, 0x0001);
  EXPECT_EQ(dos::Program().error_ofs, 0x2345);
  dos::SetCodeBase(0);
}

// Deeper than any stack limit; the frame keeps the compiler from making it a loop.
volatile int deepest = 1 << 30;
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (depth >= deepest) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// A real overflow of the main thread's stack: the traps know where the stack ends.
TEST(FaultsDeathTest, OverflowingTheStackIsRuntimeError202) {
  // Runs in a child process, so the exit ends only the child.
  EXPECT_EXIT(
      {
        host::InstallFaultTraps();
        dos::Program().exit_proc = [] {
          std::fprintf(stderr, "runtime error %d\n", dos::Program().exit_code);
        };
        Recurse(0);
      },
      testing::ExitedWithCode(202), "runtime error 202");
}

}  // namespace
