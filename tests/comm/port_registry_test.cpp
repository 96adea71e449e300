/*
 * Checks the driver table before a driver is installed, the small utilities beside it, the closing
 * of registered ports at program exit, and the option-bit helpers. Results come back through
 * CommStatus, PortList and PortOptions.
 */
#include "comm/port_registry.h"

#include <gtest/gtest.h>

#include "comm/port_ops.h"
#include "comm/port_record.h"
#include "platform/dos/program.h"
#include "tests/support/test_host.h"

namespace {

TEST(PortRegistry, EmptySlotsReportNoDriver) {
  test::TestHost host;
  InitPortRegistry();
  PortRecord record;
  // Reset before each call, so the code seen afterwards comes from that call.
  CommStatus = 0;
  EXPECT_FALSE(PortDriverTable.CharAvailable(&record));
  EXPECT_EQ(CommStatus, CommNoDriver);
  CommStatus = 0;
  PortDriverTable.WriteChar(&record, 'x');
  EXPECT_EQ(CommStatus, CommNoDriver);
  CommStatus = 0;
  EXPECT_EQ(PortDriverTable.ReadModemStatus(&record), 0);
  EXPECT_EQ(CommStatus, CommNoDriver);
}

TEST(PortRegistry, Utilities) {
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(43981), "ABCD");
  // The upper bound exceeds a signed 16-bit value, so the comparison must not wrap to a negative
  // number.
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_EQ(UpperCopy("at&f1 e0"), "AT&F1 E0");
  void* p = nullptr;
  ASSERT_TRUE(TryAlloc(p, 5000));
  FreeAndClear(p, 5000);
  EXPECT_EQ(p, nullptr);
  FreeAndClear(p, 5000);  // an empty reference: nothing happens
}

TEST(PortRegistry, ExitClosesEveryOpenPortWithItsOwnDriver) {
  test::TestHost host;
  // Static, because the capture-free close handlers cannot reach ordinary locals; reset in case
  // the test is repeated.
  static int closed_a, closed_b;
  closed_a = closed_b = 0;
  static PortRecord a, b;
  a.CloseProc = [](PortRef& p) {
    ++closed_a;
    p = nullptr;
  };
  b.CloseProc = [](PortRef& p) {
    ++closed_b;
    p = nullptr;
  };
  int level = host.Run([] {
    InitPortRegistry();
    PortList[1] = &a;
    PortList[9] = &b;
    dos::Halt(0);
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(closed_a, 1);
  EXPECT_EQ(closed_b, 1);
  EXPECT_EQ(PortList[1], nullptr);
  EXPECT_EQ(PortList[9], nullptr);
}

TEST(PortOps, OptionBitsKeepTheDriversOwn) {
  PortRecord p;
  p.PortOptions = OptUartDefaults;
  SetPortOption(&p, OptInternal);
  EXPECT_EQ(p.PortOptions, OptUartDefaults);
  SetPortOption(&p, OptFossilWaitSend | OptFossilEmptyQuirk);
  EXPECT_EQ(p.PortOptions, OptFossilDefaults);
  // An empty mask counts as on.
  EXPECT_TRUE(PortOptionOn(&p, 0));
  EXPECT_TRUE(PortOptionOn(&p, OptDropLines));
  ClearPortOption(&p, OptDropLines | OptInternal);
  EXPECT_FALSE(PortOptionOn(&p, OptDropLines));
  // Set directly because SetPortOption ignores this bit; clearing with 0xFFFF must then leave it
  // alone.
  p.PortOptions |= OptInternal;
  ClearPortOption(&p, 0xFFFF);
  EXPECT_EQ(p.PortOptions, OptInternal);
}

}  // namespace
