/*
 * Builds short display texts: aligned numbers and fields, upper case, and the clock and date in
 * several forms. Nothing is kept between calls; TimeText and DateText each read the DOS clock once
 * and assemble their parts with the number helpers.
 */
#include "kit/output/text_builders.h"

#include <cctype>
#include <string>

#include "platform/dos/date_time.h"

const char* const DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MonthNames[13] = {"",        "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};

// Aligns right but never cuts: -5 in width 4 gives "  -5", and 12345 in width 3 stays "12345".
Text NumberText(int32_t value, uint8_t width) {
  Text digits(std::to_string(value));
  if (digits.size() >= width) return digits;
  return Text::Of(' ', width - digits.size()) + digits;
}

Text TwoDigits(uint32_t value) {
  Text t(std::to_string(value));
  return t.size() == 1 ? "0" + t : t;
}

Text PadText(const Text& text, uint8_t width, char fill) {
  Text t = text.substr(0, width);
  t.resize(width, fill);
  return t;
}

// An odd space goes to the right: 3 characters in width 8 start at offset 2. A longer text keeps
// its middle: 10 characters in width 4 are taken from offset 3.
Text CenterText(const Text& text, uint8_t width, char fill) {
  Text field = Text::Of(fill, width);
  size_t d = text.size();
  if (d <= width) {
    size_t at = (width - d) / 2;
    for (size_t i = 0; i < d; ++i) field[at + i] = text[i];
  } else {
    field = text.substr((d - width) / 2, width);
  }
  return field;
}

Text LeftText(const Text& text, uint8_t n) {
  return text.substr(0, n);
}

// Only ASCII a to z change; accented letters stay as they are.
Text UpperText(const Text& text) {
  Text t = text;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 'a' + 'A');
  return t;
}

Text TimeText(char form) {
  dos::Time t = dos::GetTime();
  Text rest = ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
  if (std::toupper(static_cast<unsigned char>(form)) != 'U')
    return Text(std::to_string(t.hour)) + rest;
  if (t.hour < 12) return Text(std::to_string(t.hour)) + rest + " a.m.";
  if (t.hour == 12) return "12" + rest + " p.m.";
  // Afternoon hours are padded to two places, morning hours are not: 13:05:09 gives " 1:05:09
  // p.m.", while midnight shows as "0:00:00 a.m.".
  return NumberText(t.hour - 12, 2) + rest + " p.m.";
}

Text DateText(char form) {
  dos::Date d = dos::GetDate();
  Text year(std::to_string(d.year));
  // Relies on a four-digit year: 1995 gives "95".
  Text yy = year.substr(2);
  switch (std::toupper(static_cast<unsigned char>(form))) {
    case 'L':
      return Text(DayNames[d.day_of_week]) + " " + MonthNames[d.month] + " " +
             std::to_string(d.day) + ", " + year;
    case 'M':
      return Text(DayNames[d.day_of_week]).substr(0, 3) + " " + year + "-" + TwoDigits(d.month) +
             "-" + TwoDigits(d.day);
    case 'U':
      return TwoDigits(d.month) + "/" + TwoDigits(d.day) + "/" + yy;
    default:
      return yy + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
  }
}
