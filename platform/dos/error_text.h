// A DOS error number as words for a message to the sysop.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

std::string ErrorText(uint16_t error);

}  // namespace dos
