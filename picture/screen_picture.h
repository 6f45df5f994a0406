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
  explicit Picture(int rows = kRows)
      : height(rows * kCellHeight),
        pixels(size_t{kPictureWidth} * static_cast<size_t>(height)) {}
  int height;  // 16 pixels a row of cells; always kPictureWidth wide
  // Each pixel's PC colour (0-15), row by row from the top left.
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * kPictureWidth +
                  static_cast<size_t>(x)];
  }
};

// One cell at `row`, `column` (from 0) as the adapter draws it: the
// visible phase of a blinking cell on the three-bit background, or with
// `iceColours` bit 7 as the background's intensity; the cursor's lines in
// the foreground when `cursor`.
void DrawCell(Picture& picture, int row, int column, uint8_t code,
              uint8_t attribute, const std::array<GlyphRows, 256>& glyphs,
              bool iceColours, bool cursor);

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

// A picture of any size in 8-bit RGB, 0xRRGGBB a pixel, and as a PNG.
struct RgbPicture {
  RgbPicture(int w, int h, uint32_t fill)
      : width(w),
        height(h),
        pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
  int width;
  int height;
  std::vector<uint32_t> pixels;
  uint32_t& At(int x, int y) {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                  static_cast<size_t>(x)];
  }
};
std::string EncodePng(const RgbPicture& picture);

}  // namespace morlaven::picture
