// DOS date and time (interrupt 21h functions 2Ah and 2Ch), from the machine clock.
#pragma once

#include <cstdint>

namespace dos {

struct Date {
  uint16_t year, month, day, day_of_week;
};
struct Time {
  uint16_t hour, minute, second, hundredths;
};

Date GetDate();
Time GetTime();

}  // namespace dos
