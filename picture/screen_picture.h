#pragma once
// A snapshot drawn as the colour adapter showed it: 80 x 25 cells of 9 x 16
// pixels, and that picture as a PNG file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/console_font.h"
#include "picture/snapshot_text.h"

namespace morlaven::picture {

inline constexpr int kCellWidth = 9;
inline constexpr int kCellHeight = kGlyphRows;
inline constexpr int kPictureWidth = kColumns * kCellWidth;  // 720
inline constexpr int kPictureHeight = kRows * kCellHeight;   // 400

// The adapter's text cursor: scan lines 13 and 14 of the 16, what the
// firmware makes of the start shape 0607h in 16-line cells.
inline constexpr int kCursorFirstLine = 13;
inline constexpr int kCursorLastLine = 14;

struct Picture {
  // Each pixel's PC colour (0-15), row by row from the top left.
  std::vector<uint8_t> pixels =
      std::vector<uint8_t>(size_t{kPictureWidth} * kPictureHeight);
  uint8_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * kPictureWidth +
                  static_cast<size_t>(x)];
  }
};

// Attribute bit 7 blinks: the cells are drawn in the phase that shows them
// (the foreground), on the three-bit background; the cursor too, in its
// cell's foreground colour, when `showCursor`. The ninth pixel column
// repeats the eighth for the line-drawing codes C0h-DFh, else it is
// background, as the adapter does.
Picture DrawScreen(const ScreenSnapshot& snapshot,
                   const std::array<GlyphRows, 256>& glyphs, bool showCursor);

// The picture as a PNG file's bytes: 8-bit indexed colour with the 16 PC
// colours as its palette.
std::string EncodePng(const Picture& picture);

}  // namespace morlaven::picture
