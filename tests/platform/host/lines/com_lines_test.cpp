/*
 * Checks how setting strings become a line description or a machine kind, and how bad ones are
 * refused. The line tests are tables: each row's string goes through ParseLineSetting, which fills
 * a LineSpec on success or an error text on failure. Accepted rows are compared field by field,
 * refused ones by a piece of their message. Nothing here opens a line, so the devices and hosts
 * named need not exist.
 */
#include "platform/host/lines/com_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

using B = LineSpec::Binding;

TEST(LineSetting, BindingsAndOptions) {
  struct {
    const char* setting;
    B binding;
    // Compared in the form the parser leaves it: "[::1]:2323" loses its brackets and gives
    // "::1:2323", and port "00023" comes back as "23".
    const char* where;  // path, fd, or host:port
    bool telnet, utf8;
    pc::UartClass uart;
    // Hexadecimal in each spelling: 2E8, 0x3220 and 4228h. Here and in irq, 0 means the setting
    // named none.
    uint16_t base;
    uint8_t irq;
    // A setting without baud= gives 38400, one without cps= gives 0.
    uint32_t baud, cps;
  } cases[] = {
      {"stdio", B::kStdio, "", false, false, pc::UartClass::k16550A, 0, 0, 38400, 0},
      {"tty:/dev/ttyUSB0,uart=16550", B::kTty, "/dev/ttyUSB0", false, false, pc::UartClass::k16550,
       0, 0, 38400, 0},
      {"fd:5,telnet,utf8", B::kFd, "5", true, true, pc::UartClass::k16550A, 0, 0, 38400, 0},
      {"tcp:bbs.example.org:23,telnet", B::kTcp, "bbs.example.org:23", true, false,
       pc::UartClass::k16550A, 0, 0, 38400, 0},
      {"listen:[::1]:2323,uart=8250b,base=2E8,irq=5,baud=2400,cps=240", B::kListen, "::1:2323",
       false, false, pc::UartClass::k8250B, 0x2E8, 5, 2400, 240},
      {"listen:0.0.0.0:23,base=0x3220,irq=15,uart=16450", B::kListen, "0.0.0.0:23", false, false,
       pc::UartClass::k16450, 0x3220, 15, 38400, 0},
      {"stdio,base=4228h,baud=115200", B::kStdio, "", false, false, pc::UartClass::k16550A, 0x4228,
       0, 115200, 0},
      {"tcp:127.0.0.1:65535,charset=utf8", B::kTcp, "127.0.0.1:65535", false, true,
       pc::UartClass::k16550A, 0, 0, 38400, 0},
      {"listen:127.0.0.1:00023,utf8,charset=cp437", B::kListen, "127.0.0.1:23", false, false,
       pc::UartClass::k16550A, 0, 0, 38400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Fresh for each row, so an option set by one row cannot show up in the next.
    LineSpec s;
    std::string error;
    ASSERT_TRUE(ParseLineSetting(c.setting, s, error)) << error;
    EXPECT_EQ(s.binding, c.binding);
    // Only the fields that belong to the row's binding are read; stdio has no endpoint, hence the
    // empty string.
    std::string where = s.binding == B::kTty     ? s.path
                        : s.binding == B::kFd    ? std::to_string(s.fd)
                        : s.binding == B::kStdio ? ""
                                                 : s.host + ":" + s.port;
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(s.options.telnet, c.telnet);
    // The later option wins: "utf8,charset=cp437" ends with utf8 off.
    EXPECT_EQ(s.options.utf8, c.utf8);
    EXPECT_EQ(s.uart, c.uart);
    EXPECT_EQ(s.base, c.base);
    EXPECT_EQ(s.irq, c.irq);
    EXPECT_EQ(s.options.baud, c.baud);
    EXPECT_EQ(s.options.cps, c.cps);
    EXPECT_FALSE(s.options.charset_auto);
  }
  LineSpec s;
  std::string error;
  // Auto also overrides the utf8 before it, leaving the flag off.
  ASSERT_TRUE(ParseLineSetting("stdio,utf8,charset=auto", s, error)) << error;
  EXPECT_TRUE(s.options.charset_auto);
  EXPECT_FALSE(s.options.utf8);
}

TEST(LineSetting, BadValuesSayWhatIsAllowed) {
  struct {
    const char* setting;
    // Needs only to occur somewhere in the error, so some rows give just its start or its end.
    const char* message;
  } cases[] = {
      {"serial",
       "must be tty:PATH, stdio, fd:N, tcp:HOST:PORT or listen:HOST:PORT, not \"serial\""},
      {"tty:", "not \"tty:\""},
      {"fd:x", "not \"fd:x\""},
      {"fd:-1", "not \"fd:-1\""},
      {"tcp:localhost", "not \"tcp:localhost\""},
      {"listen::23", "not \"listen::23\""},
      {"stdio,telnett", "unknown option \"telnett\""},
      {"stdio,", "unknown option \"\""},
      {"stdio,uart=16550b", "uart must be 8250b, 16450, 16550 or 16550a, not \"16550b\""},
      {"stdio,base=2G8", "base must be a hexadecimal I/O address from 100 to FFF8, not \"2G8\""},
      {"stdio,base=20", "base must be a hexadecimal I/O address"},
      {"stdio,irq=1", "irq must be 2 to 15, not \"1\""},
      {"stdio,irq=16", "irq must be 2 to 15"},
      {"stdio,baud=0", "baud must be 50 to 115200"},
      {"stdio,baud=230400", "baud must be 50 to 115200"},
      {"stdio,cps=0", "cps must be 1 to 1000000"},
      {"stdio,telnet=1", "unknown option \"telnet=1\""},
      {"stdio,charset=latin1", "charset must be auto, utf8 or cp437, not \"latin1\""},
      // The resolver would take these as ports 23 and 1, or look a name up.
      {"listen:127.0.0.1:65559", "the TCP port must be 0 to 65535, not \"65559\""},
      {"tcp:127.0.0.1:4294967297", "the TCP port must be 1 to 65535, not \"4294967297\""},
      {"tcp:127.0.0.1:0", "the TCP port must be 1 to 65535, not \"0\""},
      {"tcp:127.0.0.1:-23", "the TCP port must be 1 to 65535"},
      {"listen:127.0.0.1:telnet", "the TCP port must be 0 to 65535, not \"telnet\""},
  };
  for (const auto& c : cases) {
    LineSpec s;
    // Empty again for each row, so an earlier row's message cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(ParseLineSetting(c.setting, s, error)) << c.setting;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.setting << ": " << error;
  }
}

TEST(LineSetting, MachineKinds) {
  // Each accepted name below differs from the value k holds before it, so a call that left k
  // untouched would fail.
  pc::BiosKind k = pc::BiosKind::kAt;
  EXPECT_TRUE(ParseMachineSetting("ps2", k));
  EXPECT_EQ(k, pc::BiosKind::kPs2);
  EXPECT_TRUE(ParseMachineSetting("xt", k));
  EXPECT_EQ(k, pc::BiosKind::kXt);
  EXPECT_TRUE(ParseMachineSetting("at", k));
  EXPECT_EQ(k, pc::BiosKind::kAt);
  // The spelling counts: "ps2" is accepted, "PS/2" is not.
  EXPECT_FALSE(ParseMachineSetting("PS/2", k));
}

}  // namespace
}  // namespace host
