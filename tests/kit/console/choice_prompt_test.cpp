// The hot-key menu and its prompt, as the caller sees them.
#include "kit/console/choice_prompt.h"

#include <gtest/gtest.h>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/pc/machine.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// Runs the hot-key calls against a test host and a test port, checking both the key returned and
// the exact bytes sent to the caller. Input is queued on the port before a call or scheduled on
// the host's clock to arrive during the wait.
constexpr int64_t kSecond = 1'000'000;

class ChoicePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    DoorSession.TimeLimitOn = false;
    port_ = std::make_unique<test::TestPort>();
  }
  test::TestPort& port() { return *port_; }
  test::TestHost host;
  std::unique_ptr<test::TestPort> port_;
};

// The result takes its spelling from the choices, not from the typing: "q" against "ynQ|" gives
// 'Q'. Enter counts only when the default matches a choice, so with 'x' it is passed over and the
// following "q" decides.
TEST_F(ChoicePrompt, TakesOneOfTheKeysWithoutRegardToCase) {
  struct {
    const char* name;
    std::string typed;
    char enter_default;
    char want;
    const char* echoed;
  } const cases[] = {
      {"lower_for_upper", "q", 0, 'Q', "Q\r\n"},
      {"upper_for_lower", "Y", 0, 'y', "y\r\n"},
      {"others_ignored", "x7\x1b[Ay", 0, 'y', "y\r\n"},
      {"enter_default", "\r", 'n', 'n', "n\r\n"},
      {"enter_default_any_case", "\r", 'N', 'n', "n\r\n"},
      {"enter_without_default", "\rq", 0, 'Q', "Q\r\n"},
      {"default_not_a_choice", "\rq", 'x', 'Q', "Q\r\n"},
      {"pipe_echoed_as_is", "|", 0, '|', "|\r\n"},
  };
  for (const auto& c : cases) {
    port().sent.clear();
    port().Receive(c.typed);
    EXPECT_EQ(DoorGetChoice("ynQ|", c.enter_default), c.want) << c.name;
    EXPECT_EQ(port().sent, c.echoed) << c.name;
    port().in.clear();
  }
}

TEST_F(ChoicePrompt, DeadlineGivesTheDefaultOrNothing) {
  int64_t start = host.clock.LocalMicros();
  // The limit is in milliseconds while the clock counts microseconds, so 10000 equals 10 *
  // kSecond.
  EXPECT_EQ(DoorGetChoice("yn", 'y', 10000), 'y');
  EXPECT_EQ(port().sent, "y\r\n");
  EXPECT_GE(host.clock.LocalMicros() - start, 10 * kSecond);

  // Keys outside the choices do not move the deadline on.
  port().sent.clear();
  start = host.clock.LocalMicros();
  // If the "x" at 6 s restarted the wait, it would end near 16 s and break the 11 s bound.
  host.clock.After(6 * kSecond, [this] { port().Receive("x"); });
  EXPECT_EQ(DoorGetChoice("yn", 0, 10000), 0);
  EXPECT_EQ(port().sent, "");
  EXPECT_LT(host.clock.LocalMicros() - start, 11 * kSecond);
}

TEST_F(ChoicePrompt, MenuIsWrittenWithItsCodesThenAsks) {
  DoorSession.AnsiOn = true;
  port().Receive("b");
  EXPECT_EQ(DoorMenu("|14[A]dd  [B]rowse: ", "AB"), 'B');
  EXPECT_EQ(port().sent, "\x1b[0;1;33m[A]dd  [B]rowse: B\r\n");
  // The local row holds the text alone; the colour code shows only in the bytes sent.
  EXPECT_EQ(host.Row(0).substr(0, 19), "[A]dd  [B]rowse: B ");
}

}  // namespace
