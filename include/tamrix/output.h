// Writing to the caller and the local screen: DoorWrite and DoorWriteAll, colours,
// the cursor, and texts built from numbers, fields, times and dates.
#pragma once

#include "kit/output/color_codes.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
