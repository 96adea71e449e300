// The caller's remaining minutes, from the DOS clock's hour and minute.
#pragma once

#include <cstdint>

int16_t MinutesLeft();
