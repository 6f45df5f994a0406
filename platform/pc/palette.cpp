#include "platform/pc/palette.h"

namespace morlaven::platform {

uint32_t PcColourRgb(uint8_t colour) {
  static constexpr uint32_t kPalette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kPalette[colour & 15];
}

uint8_t PcColourToAnsi(uint8_t colour) {
  // The PC counts blue, green, red from bit 0; ANSI counts red, green, blue.
  uint8_t c = colour & 7;
  return static_cast<uint8_t>(((c & 1) << 2) | (c & 2) | ((c & 4) >> 2));
}

}  // namespace morlaven::platform
