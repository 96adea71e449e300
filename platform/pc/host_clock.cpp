/*
 * Converts between microseconds of local time counted from 1970-01-01 and calendar fields, and
 * derives timer ticks since midnight. Days are split off by floor division, so the time within a
 * day is not negative even before 1970. The date arithmetic works in eras of 400 years, or 146097
 * days.
 */
#include "platform/pc/host_clock.h"

namespace pc {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // 1 March gives 2 / 5 = 0 and 1 April 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero: -1 / 10 is 0, and the correction makes it -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

DateTime ToDateTime(int64_t local_micros) {
  int64_t days = FloorDiv(local_micros, kMicrosPerDay);
  int64_t in_day = local_micros - days * kMicrosPerDay;
  DateTime t{};
  CivilFromDays(days, t.year, t.month, t.day);
  // Sunday is 0. Day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  t.day_of_week = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  int64_t centis = in_day / 10'000;
  t.hundredths = static_cast<int>(centis % 100);
  int64_t secs = centis / 100;
  t.second = static_cast<int>(secs % 60);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.hour = static_cast<int>(secs / 3600);
  return t;
}

int64_t FromDateTime(int year, int month, int day, int hour, int minute, int second,
                     int hundredths) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  return secs * 1'000'000 + hundredths * 10'000;
}

uint32_t TicksSinceMidnight(int64_t local_micros) {
  int64_t in_day = local_micros - FloorDiv(local_micros, kMicrosPerDay) * kMicrosPerDay;
  // Multiplying first keeps the precision that dividing first would lose.
  return static_cast<uint32_t>(in_day * kTicksPerDay / kMicrosPerDay);
}

}  // namespace pc
