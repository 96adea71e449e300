/*
 * Ends a door in three ways, by a runtime error, by a plain return and by hanging up, and checks
 * what the caller on the port gets and what is released. In each test the door starts up first,
 * and then the test port is attached as the caller's line. The port's records of sent text, input
 * flushes and DTR changes are read after the run.
 */
#include "kit/session/termination.h"

#include <gtest/gtest.h>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// Byte 0xC4 is the horizontal line of the DOS character set. The heading's rule has the same
// width: 7 + 21 + 37 = 65.
const std::string kRule65 = std::string(65, '\xc4');

struct ErrorCase {
  uint8_t number;
  std::string line;
};

TEST(Termination, RuntimeFailureIsShownToTheCallerAndEndsWithLevelZero) {
  // The number's range picks the heading and the number itself the text. 42 has no text of its own
  // but is still a DOS error, while 255 falls in no known range.
  const ErrorCase cases[] = {
      {202, "  FATAL ERROR: Stack overflow at 0012:3456\r\n"},
      {42, "  DOS ERROR: Unkown. at 0012:3456\r\n"},
      {2, "  DOS ERROR: File not found at 0012:3456\r\n"},
      {101, "  I/O ERROR: Disk write error at 0012:3456\r\n"},
      {152, "  CRITICAL ERROR: Drive not ready at 0012:3456\r\n"},
      {255, "  UNKNOWN ERROR: Unkown. at 0012:3456\r\n"},
  };
  for (const ErrorCase& c : cases) {
    test::TestHost host;
    test::TestPort caller;
    test::TestPort* port = &caller;
    // Static, so that the lambda can use it without a capture; the port is reached through
    // CurrentTestPort() for the same reason.
    static uint8_t number;
    number = c.number;
    int level = host.Run([] {
      InitializeModules();
      KitStartup();
      test::CurrentTestPort()->Attach();  // a caller on the line
      DoorSession.AnsiOn = true;
      // The error's address, segment then offset, is printed as four hex digits each: 0012:3456.
      dos::RunError(number, 0x0012, 0x3456);
    });
    EXPECT_EQ(level, 0) << int(c.number);
    const std::string& sent = port->sent;
    const std::string screen =
        "\x1b[0;37m\x1b[40m\x1b[2J\r\n\r\n\r\n"
        "  * TAMRIX has trapped a runtime error.\r\n\r\n"
        "  This is NOT a TAMRIX error, TAMRIX is just reporting the error so\r\n"
        "  you may inform the author of the error or take precautions not to\r\n"
        "  let an error in a door ruine your bbs.\r\n\r\n"
        "  " +
        std::string(7, '\xc4') + "[ ERROR INFORMATION ]" + std::string(37, '\xc4') + "\r\n" +
        c.line + "  " + kRule65 + "\r\n\r\n\r\n";
    EXPECT_EQ(sent, screen) << int(c.number);
    // The same lines, without colour and clearing, as last words on standard output.
    const std::string words = screen.substr(screen.find("  *"));
    // Standard output ends one line after the rule, so the last two CR LF pairs, 4 characters, are
    // taken off.
    EXPECT_EQ(host.out(), words.substr(0, words.size() - 4)) << int(c.number);
    EXPECT_EQ(DoorSession.Port, nullptr);  // released
    EXPECT_EQ(DoorSession.Modem, nullptr);
    EXPECT_FALSE(DoorSession.CarrierCheck);
  }
}

TEST(Termination, NormalRemoteEndReleasesPortWithoutDroppingTheCaller) {
  test::TestHost host;
  test::TestPort caller;
  test::TestPort* port = &caller;
  caller.Receive("typed ahead");
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    test::CurrentTestPort()->Attach();
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(port->sent, "");
  EXPECT_EQ(port->flushes_in, 1);
  // What the caller typed ahead is thrown away at the end, so it isn't left for whatever uses the
  // line next.
  EXPECT_TRUE(port->in.empty());
  // DTR is never touched, since lowering it would make the modem drop the call.
  EXPECT_EQ(port->dtr_log, "");
  EXPECT_EQ(DoorSession.Port, nullptr);
}

TEST(Termination, HangUpDropsDtrAndEndsWithLevelZero) {
  test::TestHost host;
  test::TestPort caller;
  test::TestPort* port = &caller;
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    test::CurrentTestPort()->Attach();
    HangUpAndExit();
  });
  EXPECT_EQ(level, 0);
  // DTR goes low to hang up, then high again.
  EXPECT_EQ(port->dtr_log, "01");
}

}  // namespace
