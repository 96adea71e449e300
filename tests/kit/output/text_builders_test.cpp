/*
 * Checks the helpers that turn numbers, strings and the clock into text. The number and field
 * helpers share one table of results and wanted texts. The date and time texts run as
 * parameterised cases, each setting a fake clock first, so the real time plays no part.
 */
#include "kit/output/text_builders.h"

#include <gtest/gtest.h>

#include "platform/pc/host_clock.h"
#include "tests/support/test_host.h"

namespace {

// The width is a minimum for NumberText but exact for PadText, which also cuts. CenterText puts
// the smaller half of the fill on the left: AB in 5 gets 1 before and 2 after. A longer text loses
// both ends, so ABCDEFG in 3 drops two on each side.
TEST(TextBuilders, NumbersAndFields) {
  struct {
    Text got;
    const char* want;
  } cases[] = {
      {NumberText(5, 3), "  5"},
      {NumberText(1234, 3), "1234"},
      {NumberText(-7, 0), "-7"},
      {NumberText(-2147483647 - 1, 0), "-2147483648"},
      {TwoDigits(7), "07"},
      {TwoDigits(12), "12"},
      {TwoDigits(123), "123"},
      {PadText("ABCDEF", 4, ' '), "ABCD"},
      {PadText("AB", 4, '.'), "AB.."},
      {PadText("", 0, '.'), ""},
      {CenterText("AB", 5, '-'), "-AB--"},
      {CenterText("ABCDEFG", 3, ' '), "CDE"},
      {CenterText("ABC", 3, '-'), "ABC"},
      {LeftText("ABCDEF", 2), "AB"},
      {LeftText("AB", 9), "AB"},
      {UpperText("abc-xyz \x84"), "ABC-XYZ \x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

struct ClockCase {
  int y, mo, d, h, mi, s;
  char form;
  bool date;
  const char* want;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.want;
}

class ClockTexts : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTexts, FromTheDosClock) {
  const ClockCase& c = GetParam();
  test::TestHost host;
  host.clock.Set(pc::FromDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s));
  EXPECT_EQ(c.date ? DateText(c.form) : TimeText(c.form), c.want);
}

// The U time shows midnight as hour 0, and pads the hour only after noon: 13 - 12 = 1 becomes "
// 1", while 9 a.m. gets no space. The E time runs to 24 hours, unpadded.
INSTANTIATE_TEST_SUITE_P(
    Forms, ClockTexts,
    ::testing::Values(ClockCase{2000, 3, 1, 12, 0, 0, 'U', false, "12:00:00 p.m."},
                      ClockCase{2000, 3, 1, 0, 0, 0, 'u', false, "0:00:00 a.m."},
                      ClockCase{2000, 3, 1, 0, 5, 9, 'U', false, "0:05:09 a.m."},
                      ClockCase{2000, 3, 1, 9, 30, 0, 'U', false, "9:30:00 a.m."},
                      ClockCase{2000, 3, 1, 13, 5, 0, 'U', false, " 1:05:00 p.m."},
                      ClockCase{2000, 3, 1, 23, 59, 59, 'U', false, "11:59:59 p.m."},
                      ClockCase{2000, 3, 1, 9, 5, 3, 'E', false, "9:05:03"},
                      ClockCase{2000, 3, 1, 17, 45, 0, 'E', false, "17:45:00"},
                      ClockCase{2000, 3, 1, 8, 0, 0, 'L', true, "Wednesday March 1, 2000"},
                      ClockCase{2000, 3, 1, 8, 0, 0, 'U', true, "03/01/00"},
                      ClockCase{1997, 1, 5, 8, 0, 0, 'L', true, "Sunday January 5, 1997"},
                      ClockCase{1997, 1, 5, 8, 0, 0, 'm', true, "Sun 1997-01-05"},
                      ClockCase{1997, 1, 5, 8, 0, 0, 'X', true, "97-01-05"},
                      ClockCase{2005, 12, 31, 8, 0, 0, 'U', true, "12/31/05"}));

}  // namespace
