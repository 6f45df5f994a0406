// A day file's screen as pictures, on a glyph set made for the test: the
// art drawn cell for cell with its colours and iCE colours, and a board's
// sheet of thumbnails: its size, tonight's frame, a thumbnail as the mean
// of the screen's pixels, a day file that could not be drawn.

#include "picture/art_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/palette.h"

namespace morlaven::picture {
namespace {

// 'X' lights every pixel, 'S' every other one; everything else is blank.
std::array<GlyphRows, 256> TestGlyphs() {
  std::array<GlyphRows, 256> glyphs{};
  for (int line = 0; line < kGlyphRows; ++line) {
    const auto at = static_cast<std::size_t>(line);
    glyphs['X'][at] = 0xFF;
    glyphs['S'][at] = line % 2 == 0 ? 0xAA : 0x55;
  }
  return glyphs;
}

AnsiScreen Art(const std::string& bytes) {
  AnsiScreen screen;
  screen.Feed(bytes);
  screen.Finish();
  return screen;
}

TEST(ArtPictureTest, TheArtCellForCellWithItsColours) {
  const std::array<GlyphRows, 256> glyphs = TestGlyphs();
  // Bright red X, a blinking blank on blue, a concealed blinking X on blue
  // (as its background whatever bit 7 makes of it), then a blank row.
  const AnsiScreen screen =
      Art("\x1b[1;31mX\x1b[0;5;44m \x1b[8mX\x1b[0m\r\n\r\nX");
  struct Case {
    bool iceColours;
    uint8_t blinkingBackground;
  };
  // Without iCE colours bit 7 blinks (drawn in its visible phase on the
  // three-bit background); with them it brightens the background.
  for (const Case c : {Case{false, 0x01}, Case{true, 0x09}}) {
    const Picture picture = DrawArt(screen, 3, c.iceColours, glyphs);
    EXPECT_EQ(picture.height, 48);
    EXPECT_EQ(picture.At(4, 8), 0x0C);
    EXPECT_EQ(picture.At(9 + 4, 8), c.blinkingBackground) << c.iceColours;
    EXPECT_EQ(picture.At(18 + 4, 8), c.blinkingBackground) << c.iceColours;
    EXPECT_EQ(picture.At(4, 16 + 8), 0x00);
    EXPECT_EQ(picture.At(4, 32 + 8), 0x07);
    EXPECT_EQ(picture.At(719, 47), 0x00);
  }
}

TEST(ArtPictureTest, ASheetOfThumbnailsFourToARow) {
  const std::array<GlyphRows, 256> glyphs = TestGlyphs();
  // White on black shade: every other pixel lit, so each 2 x 2 block is
  // half white, half black.
  const AnsiScreen shade = Art("\x1b[1;37mS");
  const AnsiScreen red = Art("\x1b[41m" + std::string(80, ' '));
  std::vector<SheetEntry> entries(5);
  entries[0] = {"SUNG", false, &shade, false, ""};
  entries[1] = {"MONG", true, &red, false, ""};
  entries[2] = {"TUEG", false, nullptr, false, "missing"};
  entries[3] = {"WEDG", false, &red, false, ""};
  entries[4] = {"THUG", false, &red, false, ""};
  RgbPicture sheet = DrawSheet("Board", entries, glyphs);
  // 16 around and between 360 x 200 thumbnails under 22-pixel captions,
  // below a heading of one row.
  EXPECT_EQ(sheet.width, 16 + 4 * (360 + 16));
  EXPECT_EQ(sheet.height, 48 + 2 * (22 + 200 + 16));
  const uint32_t background = 0x202020;
  const int thumbY = 48 + 22;
  const uint32_t white = platform::PcColourRgb(15);
  const uint32_t half = (white >> 16 & 0xFF) / 2 * 0x010101;
  struct Pixel {
    const char* what;
    int x, y;
    uint32_t rgb;
  };
  const Pixel pixels[] = {
      {"the sheet's corner", 0, 0, background},
      {"the shade's thumbnail, a mean of four", 16, thumbY, half},
      {"beyond the shade's one cell", 16 + 10, thumbY, 0x000000},
      {"tonight's frame", 16 + 376 - 2, thumbY - 2, 0xFFFF55},
      {"tonight's thumbnail", 16 + 376 + 100, thumbY + 2,
       platform::PcColourRgb(4)},
      {"a day file not drawn", 16 + 2 * 376 + 5, thumbY + 5, 0x555555},
      {"the second line's first thumbnail", 16 + 100, thumbY + 238 + 2,
       platform::PcColourRgb(4)},
      {"an empty place on the second line", 16 + 376 + 100, thumbY + 238 + 100,
       background},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(sheet.At(p.x, p.y), p.rgb) << p.what;
  }
  // A sheet without entries still has its heading's room.
  EXPECT_EQ(DrawSheet("Board", {}, glyphs).height, 48 + 238);
}

}  // namespace
}  // namespace morlaven::picture
