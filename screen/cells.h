#pragma once
// Screen-cell routines: direct access to display memory, paced by the
// retrace pulses. They check no argument (callers keep to their limits); a
// store that would fall off the screen is dropped.
// The system's own: 16-bit arguments taken by reference (a routine reads
// and writes its caller's variables), kept as they are (ARCHITECTURE.md).

#include <cstdint>

#include "platform/pc/display.h"
#include "platform/text.h"

namespace morlaven::screen {

void MakeAttr(const int16_t& foreground, const int16_t& background,
              int16_t& attribute);
void PutText(platform::Display& display, const Text& text, const int16_t& row,
             const int16_t& column, const int16_t& attribute,
             const int16_t& page, const int16_t& fastWrite);
void PaintAttr(platform::Display& display, const int16_t& top,
               const int16_t& left, const int16_t& bottom, const int16_t& right,
               const int16_t& attribute, const int16_t& page,
               const int16_t& fastWrite);
void DissolveClear(platform::Display& display, const int16_t& attribute);
void RetraceDelay(platform::Display& display, const int32_t& count);

}  // namespace morlaven::screen
