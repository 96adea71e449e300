// The kit taking over a caller through the resident FOSSIL (comm type 3).
#include <gtest/gtest.h>

#include <string>

#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/host_records.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// The members are built in the order they are declared, and the host's initialiser writes both
// files into dir and passes the address of line, so line and dir have to stay above host.
struct FossilDoor {
  test::ScriptedLine line;
  test::TempDir dir;
  test::TestHost host;
  explicit FossilDoor(bool fossil)
      : host({"QRBPAGER.EXE"}, {"PCEXPRESS=" + Files(dir)}, Config(&line, fossil)) {}
  // Describes a remote caller on COM2 with comm type 3. No -N switch is given, so the names end in
  // 0, and the configuration stays as its constructor leaves it.
  static std::string Files(const test::TempDir& dir) {
    DropFileRecord d;
    d.SetLocalFlag(0);
    d.SetAnsiFlag(1);
    d.SetTimeLeft(30);
    d.SetCommPort(2);
    d.SetCommType(3);
    HostConfigRecord c;
    test::WriteFile(dir / "PCEDOOR.DA0",
                    std::string(reinterpret_cast<const char*>(d.data()), d.size()));
    test::WriteFile(dir / "EXPRESS.CF0",
                    std::string(reinterpret_cast<const char*>(c.data()), c.size()));
    return dir.path();
  }
  // com[] counts from 0, so index 1 is the COM2 that the drop file names; with any other index the
  // door would not find this line.
  static pc::MachineConfig Config(test::ScriptedLine* line, bool fossil) {
    line->initial = {2400, 0x1A};  // as the host left it: 2400 7E1
    pc::MachineConfig c;
    c.com[1].line = line;
    c.fossil = fossil;
    return c;
  }
};

// Copied out while the door runs, because the port is closed and its list slot empty by the time
// Run returns.
uint16_t options;
uint8_t hw_lines, list_index;
bool uses_uart;
int32_t baud;

TEST(FossilStartup, TakesOverTheLineThroughTheResidentDriver) {
  FossilDoor d(true);
  int level = d.host.Run([] {
    InitializeModules();
    KitStartup();
    PortRecord* p = DoorSession.Port;
    options = p->PortOptions;
    hw_lines = p->HwFlowLines;
    list_index = p->ListIndex;
    uses_uart = DoorSession.UsesUart;
    baud = p->Baud;
    DoorWrite("Bye!");
  });
  EXPECT_EQ(level, 0) << d.host.out();
  EXPECT_FALSE(uses_uart);
  EXPECT_EQ(list_index, 9);
  EXPECT_EQ(options, 0xA057);  // the FOSSIL's own bits, the lines not dropped at the close
  EXPECT_EQ(hw_lines, 1);
  EXPECT_EQ(baud, 2400);  // read back from the driver: the host's speed
  EXPECT_EQ(d.line.format_changes, 0);
  EXPECT_EQ(d.line.sent, "Bye!");
  EXPECT_TRUE(d.line.dtr);  // still up for the host
  EXPECT_TRUE(d.line.rts);
  EXPECT_EQ(PortList[9], nullptr);
}

TEST(FossilStartup, CallerGoneEndsTheDoorWithCarrierLost) {
  FossilDoor d(true);
  // Has to go down before Run, since it is KitStartup that looks for the carrier and ends the door
  // with level 99.
  d.line.inputs.dcd = false;
  EXPECT_EQ(d.host.Run([] {
    InitializeModules();
    KitStartup();
  }),
            99);
  EXPECT_EQ(d.host.out(), "\r\nNo carrier...\a\r\nError code: 99\r\n");
}

}  // namespace
