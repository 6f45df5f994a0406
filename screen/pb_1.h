#pragma once
// The window module: DrawWindow frames, blanks, titles, shadows and grows a
// window. All fourteen arguments by reference; title, shadow and explode are
// reset after every call that completes, an out-of-range frameStyle to 0.
// That is the system's own window module: its callers rely on the
// written-back arguments, so they stay (ARCHITECTURE.md).

#include <cstdint>

#include "platform/text.h"
#include "screen/console.h"

namespace morlaven::screen {

void DrawWindow(Console& console, int16_t& top, int16_t& left, int16_t& bottom,
                int16_t& right, int16_t& frameStyle, Text& frameChar,
                int16_t& foreColor, int16_t& backColor, int16_t& explode,
                int16_t& shadow, int16_t& titleColor, Text& title,
                int16_t& page, int16_t& fastWrite);

}  // namespace morlaven::screen
