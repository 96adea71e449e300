#include "platform/dos/date_time.h"

#include "platform/pc/machine.h"

namespace dos {

Date GetDate() {
  pc::DateTime t = pc::ToDateTime(pc::TheMachine().Now());
  return {static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
          static_cast<uint16_t>(t.day), static_cast<uint16_t>(t.day_of_week)};
}

Time GetTime() {
  pc::DateTime t = pc::ToDateTime(pc::TheMachine().Now());
  return {static_cast<uint16_t>(t.hour), static_cast<uint16_t>(t.minute),
          static_cast<uint16_t>(t.second), static_cast<uint16_t>(t.hundredths)};
}

}  // namespace dos
