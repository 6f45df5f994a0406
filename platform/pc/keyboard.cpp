/*
 * Turns a pause in seconds into timer ticks, fractions dropped: 1 s gives 18.
 */
#include "platform/pc/keyboard.h"

namespace morlaven::platform {

int64_t PauseTicks(int32_t seconds) {
  if (seconds <= 0) return 0;
  return static_cast<int64_t>(seconds) * 182 / 10;
}

}  // namespace morlaven::platform
