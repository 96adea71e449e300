#include "kit/console/key_input.h"

#include <gtest/gtest.h>

#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "platform/dos/program.h"
#include "platform/pc/host_clock.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

constexpr int64_t kSecond = 1'000'000;

// A door reading keys as a remote caller's port delivers them.
class KeyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    // A whole day's minutes: only a test that sets a limit runs into one.
    DoorSession.TimeLimit = 24 * 60;
    port_ = std::make_unique<test::TestPort>();
  }
  // Runs `body` as the door; returns its exit level, or -1 when it returned.
  int Door(void (*body)()) {
    static void (*b)();
    // Assigned apart from the declaration, because a static's initializer runs once and a second
    // call would then run the first body. The static is needed as the lambda captures nothing.
    b = body;
    return host.Run([] {
      b();
      // A body that returns halts with 255, which cannot be mistaken for the 0 and 99 expected of
      // a door that the reader ended.
      dos::Halt(-1 & 0xFF);
    });
  }
  test::TestPort& port() { return *port_; }
  test::TestHost host;
  // Declared after host, so the port is destroyed before the host is.
  std::unique_ptr<test::TestPort> port_;
};

TEST_F(KeyInputTest, CallersCursorSequencesAndOtherBytes) {
  // ESC [ and a known letter become one cursor key. With an unknown letter the prefix is dropped
  // and the letter stands for itself: ESC [ Z gives 'Z', ESC x gives 'x'. The NUL case passes its
  // length, as a plain literal would end at the NUL and lose the 'q'.
  struct {
    const char* name;
    std::string bytes;
    KeyCode want;
  } cases[] = {
      {"up", "\x1b[A", keys::kUp},       {"up_lower", "\x1b[a", keys::kUp},
      {"down", "\x1b[B", keys::kDown},   {"right", "\x1b[C", keys::kRight},
      {"left", "\x1b[D", keys::kLeft},   {"home", "\x1b[H", keys::kHome},
      {"end", "\x1b[K", keys::kEnd},     {"esc_x", "\x1bx", 'x'},
      {"esc_bracket_z", "\x1b[Z", 'Z'},  {"nul_swallowed", std::string("\0q", 2), 'q'},
      {"f1_byte_is_data", "\xbb", 0xBB}, {"plain", "a", 'a'},
  };
  for (const auto& c : cases) {
    // Bytes left by a failed case must not be read as the start of the next one.
    port().in.clear();
    port().Receive(c.bytes);
    EXPECT_EQ(DoorReadKey(), c.want) << c.name;
    EXPECT_TRUE(DoorSession.KeyFromRemote) << c.name;
  }
}

// Code page 437 letters share their codes with extended keys; typed, they are
// characters from either side, and only the extended keys are hot keys.
TEST_F(KeyInputTest, TypedCharactersAreNeverHotKeys) {
  struct {
    const char* name;
    uint8_t ch;
  } typed[] = {{"o_umlaut_is_alt_t", 0x94}, {"e_acute_is_alt_q", 0x90},
               {"u_acute_is_alt_h", 0xA3},  {"double_line_is_right", 0xCD},
               {"corner_is_f1", 0xBB},      {"guillemet_is_alt_c", 0xAE},
               {"a_ring_is_alt_l", 0xA6},   {"pound_is_shift_tab", 0x9C},
               {"box_is_shift_up", 0xC8},   {"box_is_shift_pgup", 0xC9}};
  DoorSession.DropFile.SetSecurityLevel(100);
  for (const auto& t : typed) {
    host.Type(t.ch, 0, pc::shift::kLeftShift);
    EXPECT_EQ(DoorReadKey(), t.ch) << t.name;
    EXPECT_FALSE(DoorSession.KeyExtended) << t.name;
  }
  for (const auto& t : typed) {  // and from the caller
    port().Receive(std::string(1, static_cast<char>(t.ch)));
    EXPECT_EQ(DoorReadKey(), t.ch) << t.name;
    EXPECT_FALSE(DoorSession.KeyExtended) << t.name;
  }
  EXPECT_EQ(DoorSession.StatusPage, 0);
  EXPECT_EQ(DoorSession.TimeLimit, 24 * 60);  // the fixture's
  EXPECT_EQ(DoorSession.DropFile.SecurityLevel(), 100);
  EXPECT_EQ(port().sent, "");  // no chat, clear screen or countdown reached the caller

  // The same codes as extended keys: F1 is a hot key, a caller's ESC [ D is Left.
  host.Type(0, 0x3B);
  host.clock.After(kSecond, [this] { port().Receive("\x1b[D"); });
  EXPECT_EQ(DoorReadKey(), keys::kLeft);
  EXPECT_TRUE(DoorSession.KeyExtended);
  EXPECT_EQ(DoorSession.StatusPage, BarPageCaller);
}

TEST_F(KeyInputTest, LoneEscWhenNothingFollows) {
  port().Receive("\x1b");
  EXPECT_EQ(DoorReadKey(), 27);
  // The follow-up window is short: the next byte starts a key of its own.
  host.clock.After(kSecond, [this] { port().Receive("[A"); });
  // '[' by itself and not kUp: the ESC was already given out as 27 and is not joined to bytes that
  // come later.
  EXPECT_EQ(DoorReadKey(), '[');
}

TEST_F(KeyInputTest, LocalKeysMapScanCodesAndDropTypeAhead) {
  host.Type(0, 0x3B);  // F1, but SysopKeysOff lets it through
  host.Type('x', 0x2D);
  DoorSession.SysopKeysOff = true;
  EXPECT_EQ(DoorReadKey(), keys::kF1);
  EXPECT_FALSE(DoorSession.KeyFromRemote);
  EXPECT_FALSE(pc::TheMachine().keyboard.HasKey());  // the "x" was dropped
  // Most codes are the scan code plus 0x80, as 0x53 gives 0xD3. The exceptions are 0x85, which
  // gives 0x8B, and 0x1C, 0x4C and 0x4E, which stay as they are.
  struct {
    uint8_t scan;
    KeyCode want;
  } scans[] = {{0x0F, 0x8F}, {0x10, 0x90}, {0x2E, 0xAE}, {0x44, 0xC4}, {0x53, 0xD3},
               {0x85, 0x8B}, {0x1C, 28},   {0x4C, 0x4C}, {0x4E, 0x4E}, {0x7F, 0xFF}};
  for (const auto& s : scans) EXPECT_EQ(MapScanCode(s.scan), s.want) << int(s.scan);
}

TEST_F(KeyInputTest, InactivityWarningThenTimeout) {
  // With the time limit off, its own warning cannot mix with the text compared here.
  DoorSession.TimeLimitOn = false;
  DoorSession.AnsiOn = true;
  int level = Door([] { DoorReadKey(); });
  EXPECT_EQ(level, 0);
  const std::string warning = "Warning: Inactivity timeout in 60 sec.";
  // Up a row (4 bytes), two bells (2), the text (38), down a row (4) and 38 columns back (5): the
  // caller's cursor ends where it was.
  EXPECT_EQ(port().sent.substr(0, 38 + 4 + 2 + 4 + 5),
            "\x1b[1A\x07\x07" + warning + "\x1b[1B\x1b[38D");
  EXPECT_NE(port().sent.find("\r\n\x1b[0;37mTAMRIX: Inactivity occured at 17:47:59 on Sunday "
                             "January 5, 1997."),
            std::string::npos)
      << port().sent;
  EXPECT_EQ(port().dtr_log, "01");  // hung up by DTR
}

// The sysop's TAMRIX_INACTIVITY: the call ends that many seconds into a wait, warned
// a minute before, or a third of the limit before a short one.
TEST(SysopsInactivityLimit, EndsTheWaitWhenTheSysopSays) {
  struct {
    const char* limit;
    const char* warning;
    const char* ended_at;
  } const cases[] = {
      {"30", "Warning: Inactivity timeout in 10 sec.", "17:45:29"},
      {"600", "Warning: Inactivity timeout in 60 sec.", "17:54:59"},
      {"180", "Warning: Inactivity timeout in 60 sec.", "17:47:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    test::TestHost host({"QRBPAGER.EXE"}, {std::string("TAMRIX_INACTIVITY=") + c.limit});
    InitializeModules();
    DoorSession.TimeLimitOn = false;
    DoorSession.AnsiOn = true;
    test::TestPort port;
    int level = host.Run([] {
      DoorReadKey();
      dos::Halt(-1 & 0xFF);
    });
    EXPECT_EQ(level, 0);
    EXPECT_EQ(port.sent.find(std::string("\x1b[1A\x07\x07") + c.warning), 0u) << port.sent;
    EXPECT_NE(port.sent.find(std::string("TAMRIX: Inactivity occured at ") + c.ended_at),
              std::string::npos)
        << port.sent;
  }
}

TEST_F(KeyInputTest, AnyKeyRestartsTheInactivityPeriod) {
  DoorSession.TimeLimitOn = false;
  host.clock.After(100 * kSecond, [this] { port().Receive("a"); });
  EXPECT_EQ(DoorReadKey(), 'a');
  int64_t start = host.clock.LocalMicros();
  host.clock.After(110 * kSecond, [] { pc::TheMachine().keyboard.Press(0, 0x3C); });  // F2
  host.clock.After(200 * kSecond, [this] { port().Receive("b"); });
  EXPECT_EQ(DoorReadKey(), 'b');
  // F2 at 110 s started a new period: no warning by 200 s.
  EXPECT_EQ(port().sent.find("Warning"), std::string::npos);
  EXPECT_GE(host.clock.LocalMicros() - start, 200 * kSecond);
  EXPECT_EQ(DoorSession.StatusPage, BarPageCounters);
}

TEST_F(KeyInputTest, TwoMinuteWarningOnceThenExpiry) {
  // Both are set far beyond this test's few minutes, so that the time limit ends the call and not
  // the inactivity.
  DoorSession.InactivityWarning = 5000;
  DoorSession.InactivityTimeout = 6000;
  DoorSession.TimeLimit = 3;
  DoorSession.StartTime = {17, 45, 0, 0};
  host.clock.After(70 * kSecond, [this] { port().Receive("a"); });
  int level = Door([] {
    DoorReadKey();
    // The limit of 3 leaves 2 minutes at 17:46. The extra minute makes it 3 at 17:46:10, and at
    // 17:47 the count is 2 once more without a second warning.
    DoorSession.TimeLimit += 1;  // the sysop adds a minute: the count passes 2 again
    DoorReadKey();
  });
  EXPECT_EQ(level, 0);
  const std::string warning = "Warning: Less then 2 minutes remaining for this call.";
  size_t first = port().sent.find(warning);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(port().sent.find(warning, first + 1), std::string::npos);
  EXPECT_EQ(port().sent.substr(0, 6 + warning.size() + 4), "\x1b[1A\x07\x07" + warning + "\x1b[1B");
  EXPECT_NE(port().sent.find("\r\nYour time limit has expired, please call back tomorrow."),
            std::string::npos);
  // Started at 17:45 with 3 + 1 minutes, so the call ends at 17:49.
  EXPECT_EQ(pc::ToDateTime(host.clock.LocalMicros()).minute, 49);
}

TEST_F(KeyInputTest, MinutesLeftAcrossMidnight) {
  // From 23:50 to 0:08 is 18 minutes, so a limit of 20 leaves 2. A call past its limit on the same
  // day goes negative, 5 - 30 = -25, and is not taken for one that crossed midnight.
  struct {
    int start_hour, start_minute, limit, hour, minute, want;
  } cases[] = {{23, 50, 20, 0, 8, 2},
               {23, 50, 20, 0, 10, 0},
               {23, 50, 30, 0, 5, 15},
               {17, 45, 30, 18, 0, 15},
               {10, 0, 5, 10, 30, -25},
               // Calls that started before 23:00 and run past midnight.
               {22, 30, 120, 0, 10, 20},
               {22, 50, 90, 0, 10, 10},
               {23, 30, 120, 1, 0, 30}};
  for (const auto& c : cases) {
    DoorSession.StartTime = {static_cast<uint16_t>(c.start_hour),
                             static_cast<uint16_t>(c.start_minute), 0, 0};
    DoorSession.TimeLimit = static_cast<int16_t>(c.limit);
    // The 30 seconds do not count: only hours and minutes enter the result.
    host.clock.Set(pc::FromDateTime(2001, 1, 2, c.hour, c.minute, 30));
    EXPECT_EQ(MinutesLeft(), c.want) << c.start_hour << ":" << c.start_minute;
  }
}

TEST_F(KeyInputTest, MinutesBelowZeroExpireWithoutWarning) {
  DoorSession.TimeLimit = -5;
  DoorSession.StartTime = {17, 45, 0, 0};
  // If the reader failed to expire, this key would end the wait and Door would give 255 instead of
  // 0.
  host.clock.After(30 * kSecond, [this] { port().Receive("z"); });
  EXPECT_EQ(Door([] { DoorReadKey(); }), 0);
  EXPECT_EQ(port().sent.find("Warning"), std::string::npos);
  EXPECT_NE(port().sent.find("Your time limit has expired, please call back tomorrow."),
            std::string::npos);
}

TEST_F(KeyInputTest, CarrierLossEndsWithLevel99) {
  host.clock.After(5 * kSecond, [this] { port().carrier = false; });
  int level = Door([] { DoorReadKey(); });
  EXPECT_EQ(level, 99);
  EXPECT_EQ(host.out(), "No carrier..., Exiting with error level 99.\r\n");
}

TEST_F(KeyInputTest, ReceiveErrorDeliversTheByteAndDropsTheRest) {
  port().Receive("abc");
  port().read_error = CommOverrunError;
  EXPECT_EQ(DoorReadKey(), 'a');
  EXPECT_EQ(port().flushes_in, 1);
  EXPECT_TRUE(port().in.empty());
}

TEST(KeyInputLocal, SysopCtrlBreakEndsWith255) {
  test::TestHost host;
  int level = host.RunDoor([] {
    pc::TheMachine().keyboard.CtrlBreak();
    DoorReadKey();
  });
  EXPECT_EQ(level, 255);
  EXPECT_EQ(host.out(), "^C\r\n");
}

}  // namespace
