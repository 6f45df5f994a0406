#pragma once
// Delimited field lookup.

#include <cstdint>

#include "platform/text.h"

namespace morlaven::calendar {

void FindField(const Text& list, const Text& delimiter, const int16_t& n,
               int16_t& start, int16_t& length);

}  // namespace morlaven::calendar
