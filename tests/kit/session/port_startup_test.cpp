#include "kit/session/port_startup.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/modem.h"
#include "comm/port_ops.h"
#include "comm/uart_driver.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/uart_rig.h"

namespace {

std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A host folder with a remote caller's drop file naming the port, and a
// configuration with the host's IRQ and base (0: the standard ones).
struct RemoteHost {
  test::TempDir dir;
  explicit RemoteHost(uint8_t comm_port, uint8_t comm_type = 0, uint8_t irq = 0,
                      uint16_t base = 0) {
    DropFileRecord d;
    d.SetLocalFlag(0);
    d.SetAnsiFlag(1);
    d.SetTimeLeft(30);
    d.SetCommPort(comm_port);
    d.SetCommType(comm_type);
    HostConfigRecord c;
    c.SetPortIrq(irq);
    c.SetPortBase(base);
    test::WriteFile(dir / "PCEDOOR.DA0", Bytes(d.data(), d.size()));
    test::WriteFile(dir / "EXPRESS.CF0", Bytes(c.data(), c.size()));
  }
};

struct Door {
  test::ScriptedLine line;
  RemoteHost files;
  test::TestHost host;
  Door(test::UartSetup setup, uint8_t comm_port, std::vector<std::string> args = {},
       uint8_t comm_type = 0, uint8_t irq = 0, uint16_t base = 0)
      : files(comm_port, comm_type, irq, base),
        host(WithName(args), {"PCEXPRESS=" + files.dir.path()}, test::ConfigFor(&line, setup)) {}
  static std::vector<std::string> WithName(std::vector<std::string> args) {
    args.insert(args.begin(), "QRBPAGER.EXE");
    return args;
  }
};

// What the start-up left, looked at before the door ends.
struct Seen {
  bool opened = false;
  uint16_t base = 0;
  uint8_t vector = 0, irq = 0;
  uint16_t options = 0;
  uint16_t hw_full = 0, hw_resume = 0;
  uint8_t hw_lines = 0, hw_watched = 0;
  bool modem = false;
  bool uart = false;
};
Seen seen;

void Look() {
  seen = Seen{};
  PortRecord* p = DoorSession.Port;
  if (!p) return;
  seen.opened = true;
  seen.base = p->BaseAddress;
  seen.vector = p->Vector;
  seen.irq = p->Irq;
  seen.options = p->PortOptions;
  seen.hw_full = p->HwFullMark;
  seen.hw_resume = p->HwResumeMark;
  seen.hw_lines = p->HwFlowLines;
  seen.hw_watched = p->HwWatchedLines;
  seen.modem = DoorSession.Modem && DoorSession.Modem->ModemPort == p;
  seen.uart = DoorSession.UsesUart;
}

TEST(PortStartup, TakesOverTheHostsLineAndHandsItBackUndropped) {
  Door d({}, 1);
  d.line.initial = {2400, 0x1A};  // 2400 baud 7E1, as the host left it
  int level = d.host.Run([] {
    InitializeModules();
    KitStartup();
    Look();
    DoorWrite("Bye!");
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(d.host.out(), "");
  ASSERT_TRUE(seen.opened);
  EXPECT_TRUE(seen.uart);
  EXPECT_EQ(seen.base, 0x3F8);
  EXPECT_EQ(seen.hw_full, 4000);
  EXPECT_EQ(seen.hw_resume, 500);
  EXPECT_EQ(seen.hw_lines, 0x02);    // the caller held back with RTS
  EXPECT_EQ(seen.hw_watched, 0x10);  // sending only while CTS is up
  EXPECT_EQ(seen.options & OptDropLines, 0);
  EXPECT_TRUE(seen.modem);
  EXPECT_EQ(d.line.format_changes, 0);  // the host's speed and format kept
  // The last text reached the caller whole, and the line is still up for the host.
  EXPECT_EQ(d.line.sent, "Bye!");
  EXPECT_TRUE(d.line.dtr);
  EXPECT_TRUE(d.line.rts);
  EXPECT_EQ(DoorSession.Port, nullptr);
  EXPECT_EQ(DoorSession.Modem, nullptr);
}

// A caller who hangs up while the door's last words are still leaving a slow line,
// the line taking bytes on (a half-closed socket): the door stops sending with the
// carrier, and ends with the level it was ending with.
TEST(PortStartup, AHangUpWhileTheLastWordsLeaveEndsTheWaitThere) {
  Door d({}, 1);
  static test::ScriptedLine* line;
  static size_t sent_at_hang_up;
  line = &d.line;
  sent_at_hang_up = 0;
  d.line.transmit_limit = 0;
  static host::FakeClock* clock;
  clock = &d.host.clock;
  static void (*take)() = [] {
    ++line->transmit_limit;  // a byte every 5 ms
    if (line->sent.size() == 40 && line->inputs.dcd) {
      line->inputs.dcd = false;
      sent_at_hang_up = line->sent.size();
    }
    clock->After(5'000, take);
  };
  int level = d.host.Run([] {
    InitializeModules();
    KitStartup();
    DoorWrite(std::string(200, 'x'));
    clock->After(5'000, take);
  });
  EXPECT_EQ(level, 0);
  ASSERT_EQ(sent_at_hang_up, 40u);
  // What the UART itself held (its FIFO and registers) may still go; no more.
  EXPECT_LE(d.line.sent.size(), sent_at_hang_up + 17) << d.line.sent.size();
}

// How many of the caller's bytes the receive interrupt takes before any time passes:
// none until the FIFO's trigger level is reached.
int TakenAtOnce(test::ScriptedLine& line, int bytes) {
  line.Push(std::string(static_cast<size_t>(bytes), 'x'));
  test::UartRig::Pump();
  return DoorSession.Port->InUsed;
}

// The receive FIFO's trigger, counted as the bytes that raise the first interrupt.
TEST(PortStartup, FifosEndOn) {
  struct {
    const char* name;
    pc::UartClass uart;
    bool host_fifos_on;
    int below, at;  // bytes pushed: none taken, then all taken
    pc::BiosKind bios = pc::BiosKind::kAt;
    uint8_t comm_port = 1;
  } const cases[] = {
      {"16550A, FIFOs off", pc::UartClass::k16550A, false, 7, 8},
      {"16550A, FIFOs on", pc::UartClass::k16550A, true, 13, 14},  // the probe's 14
      {"16550, FIFOs off", pc::UartClass::k16550, false, 7, 8},
      {"16550, FIFOs on", pc::UartClass::k16550, true, 13, 14},
      {"16450", pc::UartClass::k16450, false, 0, 1},
      {"8250B", pc::UartClass::k8250B, false, 0, 1},
      // COM3 of a PS/2 sits at 3220h, where the open will look for it.
      {"16550A as COM3 of a PS/2", pc::UartClass::k16550A, false, 7, 8, pc::BiosKind::kPs2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::UartSetup setup;
    setup.uart = c.uart;
    setup.bios = c.bios;
    setup.com = c.comm_port - 1;
    if (c.comm_port == 3) setup.base = 0x3220, setup.irq = 3;
    Door d(setup, c.comm_port);
    static bool fifos_on;
    static int below, at, taken_below, taken_at;
    fifos_on = c.host_fifos_on;
    below = c.below;
    at = c.at;
    test::ScriptedLine* line = &d.line;
    static test::ScriptedLine* the_line;
    the_line = line;
    int level = d.host.Run([] {
      InitializeModules();
      if (fifos_on) pc::TheMachine().io.Out(0x3FA, 0xC1);  // the host's 14-byte trigger
      KitStartup();
      taken_below = TakenAtOnce(*the_line, below);
      taken_at = TakenAtOnce(*the_line, at - below);
    });
    EXPECT_EQ(level, 0);
    EXPECT_EQ(taken_below, 0);
    EXPECT_EQ(taken_at, c.at);
  }
}

TEST(PortStartup, HostsAddressAndIrqForTheUart) {
  struct {
    const char* name;
    uint8_t irq;
    uint16_t base;
    uint16_t want_base;
    uint8_t want_irq, want_vector;
  } const cases[] = {
      {"IRQ 5 at 2E8h", 5, 0x2E8, 0x2E8, 5, 0x0D},
      {"IRQ 10 at 2E8h", 10, 0x2E8, 0x2E8, 10, 0x72},
      {"IRQ without base", 5, 0, 0x2F8, 3, 0x0B},
      {"base without IRQ", 0, 0x2E8, 0x2F8, 3, 0x0B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::UartSetup setup;
    setup.com = 1;
    setup.base = c.want_base;
    setup.irq = c.want_irq;
    Door d(setup, 2, {}, 0, c.irq, c.base);
    int level = d.host.Run([] {
      InitializeModules();
      KitStartup();
      Look();
    });
    EXPECT_EQ(level, 0) << d.host.out();
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.base, c.want_base);
    EXPECT_EQ(seen.irq, c.want_irq);
    EXPECT_EQ(seen.vector, c.want_vector);
  }
}

TEST(PortStartup, FailuresEndTheDoorWithTheirLevel) {
  struct {
    const char* name;
    uint8_t comm_port, comm_type;
    bool carrier;
    std::vector<std::string> args;
    int level;
    std::string out;
  } const cases[] = {
      {"no carrier", 1, 0, false, {}, 99, "\r\nNo carrier...\a\r\nError code: 99\r\n"},
      {"no carrier, -C", 1, 0, false, {"-C"}, 0, ""},
      {"no UART at COM2",
       2,
       0,
       true,
       {},
       202,
       "\r\nFailed to open port...\a\r\nError code: 202\r\n"},
      {"COM9", 9, 0, true, {}, 202, "\r\nFailed to open port...\a\r\nError code: 202\r\n"},
      {"COM0", 0, 0, true, {}, 202, "\r\nFailed to open port...\a\r\nError code: 202\r\n"},
      {"FOSSIL", 1, 3, true, {}, 134, "\r\nFailed to open port...\a\r\nError code: 134\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door d({}, c.comm_port, c.args, c.comm_type);
    d.line.inputs.dcd = c.carrier;
    int level = d.host.Run([] {
      InitializeModules();
      KitStartup();
    });
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(d.host.out(), c.out);
    EXPECT_EQ(DoorSession.Port, nullptr);  // released, or never opened
    EXPECT_EQ(DoorSession.Modem, nullptr);
    EXPECT_TRUE(d.line.sent.empty());
  }
}

}  // namespace
