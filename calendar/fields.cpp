#include "calendar/fields.h"

#include <cstddef>
#include <limits>

#include "platform/error.h"

namespace morlaven::calendar {

namespace {

// Positions and lengths are reported in 16 bits. A list long enough to put
// one beyond 32767 cannot be answered truthfully: that is an overflow, as
// any 16-bit result out of range is, rather than a wrapped position that
// would select some other part of the list.
int16_t Position16(size_t value) {
  if (value > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
    Raise(err::kOverflow);
  }
  return static_cast<int16_t>(value);
}

}  // namespace

void FindField(const Text& list, const Text& delimiter, const int16_t& n,
               int16_t& start, int16_t& length) {
  if (delimiter.empty()) {
    length = -1;  // start keeps whatever the caller's variable held
    return;
  }
  const char d = delimiter[0];
  if (list.empty()) {
    start = 1;
    length = 0;
    return;
  }
  // Fields are counted in 8 bits (255 wraps to 0) against the low 8 bits of
  // n, so n 257 finds field 1 and n 0 the 256th.
  const auto wanted = static_cast<uint8_t>(n);
  uint8_t counter = 1;
  size_t fieldBegin = 0;  // counted from 0 here, from 1 in the results
  for (;;) {
    const size_t found = list.find(d, fieldBegin);
    if (counter == wanted) {
      const size_t fieldEnd = found == Text::npos ? list.size() : found;
      start = Position16(fieldBegin + 1);
      length = Position16(fieldEnd - fieldBegin);
      return;
    }
    if (found == Text::npos || found + 1 == list.size()) {
      start = Position16(list.size() + 1);
      length = 0;
      return;
    }
    fieldBegin = found + 1;
    ++counter;
  }
}

}  // namespace morlaven::calendar
