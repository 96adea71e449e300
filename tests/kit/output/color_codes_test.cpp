/*
 * Checks how pipe codes and @X codes in a text turn into ANSI sequences, and what the colour
 * setters send to the caller. The expanders are called directly on a Text, which they change in
 * place, while DoorWrite and the setters are judged by the bytes the test port records. Results
 * depend on switches in DoorSession, above all AnsiOn, and on the theme colours that the startup
 * puts in the host configuration.
 */
#include "kit/output/color_codes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// A door started without host files (so with the default theme colours), and a
// caller's port that records what is sent.
class ColorCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    KitStartup();
    // Set after the startup, which leaves AnsiOn false on a run without host files.
    DoorSession.AnsiOn = true;
    port.emplace();
  }
  test::TestHost host;
  std::optional<test::TestPort> port;
};

struct Expansion {
  const char* in;
  const char* out;
};

TEST_F(ColorCodes, PipeCodes) {
  // 00 to 15 are foregrounds, 20 to 35 the same sixteen blinking (35 - 20 = 15, bright white), 40
  // to 47 backgrounds and 51 to 54 the theme colours. The numbers tried in the gaps up to 59
  // vanish, while 60 and incomplete codes stay as text.
  const Expansion cases[] = {
      {"||07A", "|\x1b[0;37mA"},
      {"|00|09|15", "\x1b[0;30m\x1b[0;1;34m\x1b[0;1;37m"},
      {"|6", "|6"},
      {"|60", "|60"},
      {"ab|", "ab|"},
      {"|1", "|1"},
      {"|1x", "|1x"},
      {"|20", "\x1b[5;30m"},
      {"|35", "\x1b[5;1;37m"},
      {"|40|47", "\x1b[40m\x1b[47m"},
      {"a|16b|19|36|39|48|50|55|59c", "abc"},
      {"|51|52|53|54", "\x1b[0;37m\x1b[0;1;34m\x1b[0;1;37m\x1b[0;34m"},
      {"@X1F|12", "@X1F\x1b[0;1;31m"},
  };
  for (const Expansion& c : cases) {
    Text t = c.in;
    ExpandPipeCodes(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST_F(ColorCodes, AtXCodes) {
  // The first hex digit is the background and the second the foreground. For 1F the sequence
  // resets to grey, brightens it to white and sets blue behind, so no 37 is needed. A first digit
  // of 8 means blink on black; 90 resets, and 91 to 94 pick theme colours.
  const Expansion cases[] = {
      {"@X1F", "\x1b[0;1;44m"},
      {"@x1F", "\x1b[0;1;44m"},
      {"a@x1fb", "ab"},
      {"@X4E", "\x1b[1;33;41m"},
      {"@X07", "\x1b[0m\x1b[0;37m"},
      {"@X0C", "\x1b[0m\x1b[1;31m"},
      {"@X12", "\x1b[0;32;44m"},
      {"@X7F", "\x1b[0;1;47m"},
      {"@X80", "\x1b[0;30m\x1b[5m"},
      {"@X88", "\x1b[1;30m\x1b[5m"},
      {"@X89", "\x1b[0;34m\x1b[5m"},
      {"@X8F", "\x1b[0;37m\x1b[5m"},
      {"@X90", "\x1b[00m"},
      {"@X91@X94", "\x1b[0;37m\x1b[0;34m"},
      {"<@X95@X9A@X9F>", "<>"},
      {"@XG0", "@XG0"},
      {"@XA0", "@XA0"},
      {"@X1G", "@X1G"},
      {"@X1", "@X1"},
      {"mail@", "mail@"},
      {"@@X07", "@\x1b[0m\x1b[0;37m"},
      {"@USERNAME@", "@USERNAME@"},
  };
  for (const Expansion& c : cases) {
    Text t = c.in;
    ExpandColorCodes(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST_F(ColorCodes, WithoutAnsiCodesAreRemovedAndNothingReplacesThem) {
  DoorSession.AnsiOn = false;
  DoorWrite("|14Hi@X1Fthere|6");
  EXPECT_EQ(port->sent, "Hithere|6");
  EXPECT_EQ(host.Row(0).substr(0, 10), "Hithere|6 ");
}

TEST_F(ColorCodes, ExpansionIsCutAt255) {
  std::string codes;
  for (int i = 0; i < 85; ++i) codes += "|15";  // 255 characters, each code 9 long
  Text t = codes;
  ExpandPipeCodes(t);
  std::string want;
  // 28 whole codes of 9 characters make 252, which leaves room for the first 3 characters of the
  // next one.
  for (int i = 0; i < 28; ++i) want += "\x1b[0;1;37m";
  want += "\x1b[0";
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t.view(), want);
}

TEST_F(ColorCodes, Setters) {
  struct {
    void (*set)();
    const char* sent;
  } cases[] = {
      {[] { SetForeground(7); }, "\x1b[0;37m"},
      {[] { SetForeground(15); }, "\x1b[0;1;37m"},
      {[] { SetForeground(129); }, "\x1b[5;34m"},
      {[] { SetForeground(143); }, "\x1b[5;1;37m"},
      {[] { SetBackground(4); }, "\x1b[41m"},
      {[] { SetColors(15, 0); }, "\x1b[0;1;37m\x1b[40m"},
      {[] { SetColors(3, 1); }, "\x1b[0;36m\x1b[44m"},
  };
  for (const auto& c : cases) {
    port->sent.clear();
    c.set();
    EXPECT_EQ(port->sent, c.sent);
  }

  // SetColors emits pipe codes even where the door turned them off, and leaves them off.
  DoorSession.PipeCodesOn = false;
  port->sent.clear();
  SetColors(14, 1);
  EXPECT_EQ(port->sent, "\x1b[0;1;33m\x1b[44m");
  EXPECT_FALSE(DoorSession.PipeCodesOn);
  // The same sequences also reach the local screen: background 1 and yellow (14) make 0x1E.
  EXPECT_EQ(pc::TheMachine().console.text_attr, 0x1E);

  DoorSession.AnsiOn = false;
  port->sent.clear();
  SetForeground(14);
  SetBackground(1);
  SetColors(14, 1);
  EXPECT_EQ(port->sent, "");
}

}  // namespace
