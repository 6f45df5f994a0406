#pragma once
// The colour adapter's 16 colours.

#include <cstdint>

namespace morlaven::platform {

// The PC palette as 0xRRGGBB, and as the ANSI colour index 0-7 of the low
// three bits (bit 3, the intensity, selects the bright set).
uint32_t PcColourRgb(uint8_t colour);
uint8_t PcColourToAnsi(uint8_t colour);

}  // namespace morlaven::platform
