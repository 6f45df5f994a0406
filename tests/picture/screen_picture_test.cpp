// A snapshot drawn as the colour adapter showed it, on a glyph set made for
// the test: the ninth pixel column, the blinking cells' phase and iCE
// colours, the cursor's lines; and the PNG file's bytes read back chunk by
// chunk.

#include "picture/screen_picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/pc/palette.h"

namespace morlaven::picture {
namespace {

constexpr uint8_t kShade = 0xB1;  // every other pixel, rows alternating
constexpr uint8_t kLine = 0xC4;   // a line-drawing code: row 7 lit
constexpr uint8_t kBlock = 0xDB;  // every pixel lit

std::array<GlyphRows, 256> TestGlyphs() {
  std::array<GlyphRows, 256> glyphs{};
  for (int line = 0; line < kGlyphRows; ++line) {
    const auto at = static_cast<std::size_t>(line);
    glyphs[kShade][at] = line % 2 == 0 ? 0xAA : 0x55;
    glyphs[kBlock][at] = 0xFF;
  }
  glyphs[kLine][7] = 0xFF;
  return glyphs;
}

TEST(ScreenPicture, CellsAsTheAdapterDrawsThem) {
  const std::array<GlyphRows, 256> glyphs = TestGlyphs();
  Picture picture(1);
  DrawCell(picture, 0, 0, kShade, 0x1F, glyphs, false, false);
  DrawCell(picture, 0, 1, kLine, 0x0E, glyphs, false, false);
  DrawCell(picture, 0, 2, kBlock, 0xCE, glyphs, false, false);
  DrawCell(picture, 0, 3, ' ', 0xCE, glyphs, true, false);
  DrawCell(picture, 0, 4, ' ', 0x47, glyphs, false, true);
  DrawCell(picture, 0, 5, ' ', 0xCE, glyphs, false, false);
  DrawCell(picture, 0, 79, kBlock, 0x02, glyphs, false, false);
  struct Pixel {
    const char* what;
    int x, y;
    uint8_t colour;
  };
  const Pixel pixels[] = {
      {"shade lit", 0, 0, 0x0F},
      {"shade dark", 1, 0, 0x01},
      {"shade next row", 0, 1, 0x01},
      {"shade's ninth column is background", 8, 0, 0x01},
      // C0h-DFh repeat the eighth column into the ninth.
      {"line", 9 + 4, 7, 0x0E},
      {"line's ninth column", 9 + 8, 7, 0x0E},
      {"above the line", 9 + 4, 6, 0x00},
      // Blinking cells in the visible phase on the three-bit background;
      // with iCE colours bit 7 brightens the background instead.
      {"blinking block", 18 + 3, 5, 0x0E},
      {"blinking block's ninth column", 18 + 8, 5, 0x0E},
      {"blinking blank", 45 + 3, 5, 0x04},
      {"iCE background", 27 + 3, 5, 0x0C},
      // The cursor: lines 13 and 14, all nine columns, in the foreground.
      {"above the cursor", 36 + 4, 12, 0x04},
      {"cursor", 36 + 0, 13, 0x07},
      {"cursor's ninth column", 36 + 8, 14, 0x07},
      {"below the cursor", 36 + 4, 15, 0x04},
      {"the last cell", 719, 15, 0x02},
      {"an undrawn cell", 300, 8, 0x00},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(picture.At(p.x, p.y), p.colour) << p.what;
  }
}

TEST(ScreenPicture, TheCursorWhereTheSnapshotHasItOrNone) {
  const std::array<GlyphRows, 256> glyphs = TestGlyphs();
  ScreenSnapshot snapshot;
  snapshot.codes.fill(' ');
  snapshot.attributes.fill(0x1F);
  struct Case {
    int row, column;  // as written, from 1
    bool shown;
    int x, y;  // a pixel of the cursor's first line
  };
  // Past the end of a row it is drawn in column 80.
  const Case cases[] = {{1, 1, true, 0, 13},
                        {25, 81, true, 711, 384 + 13},
                        {12, 40, true, 39 * 9, 11 * 16 + 13},
                        {12, 40, false, 39 * 9, 11 * 16 + 13}};
  for (const Case& c : cases) {
    snapshot.cursorRow = c.row;
    snapshot.cursorColumn = c.column;
    const Picture picture = DrawScreen(snapshot, glyphs, c.shown);
    EXPECT_EQ(picture.height, 400);
    EXPECT_EQ(picture.At(c.x, c.y), c.shown ? 0x0F : 0x01)
        << c.row << "," << c.column;
    EXPECT_EQ(picture.At(c.x, c.y - 1), 0x01);
  }
}

uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  }
  return value;
}

TEST(ScreenPicture, ThePngIsIndexedWithThePcColoursAndHoldsEveryPixel) {
  Picture picture(2);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<uint8_t>((i / 7) % 16);
  }
  const std::string png = EncodePng(picture);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Each chunk: its length, type and data, and the CRC of type and data.
  std::string types;
  std::string header;
  std::string palette;
  std::string compressed;
  for (std::size_t at = 8; at < png.size();) {
    const uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    const std::string body = png.substr(at + 4, 4 + length);
    EXPECT_EQ(BigEndian(png, at + 8 + length),
              crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                    static_cast<uInt>(body.size())))
        << type;
    types += type + " ";
    if (type == "IHDR") header = data;
    if (type == "PLTE") palette = data;
    if (type == "IDAT") compressed += data;
    at += 12 + length;
  }
  EXPECT_EQ(types, "IHDR PLTE IDAT IEND ");
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(BigEndian(header, 0), 720u);
  EXPECT_EQ(BigEndian(header, 4), 32u);
  EXPECT_EQ(header.substr(8), std::string("\x08\x03\x00\x00\x00", 5));
  ASSERT_EQ(palette.size(), 48u);
  for (uint8_t colour = 0; colour < 16; ++colour) {
    const uint32_t rgb = platform::PcColourRgb(colour);
    const std::size_t at = colour * 3u;
    const uint32_t entry =
        static_cast<uint32_t>(static_cast<uint8_t>(palette[at]) << 16 |
                              static_cast<uint8_t>(palette[at + 1]) << 8 |
                              static_cast<uint8_t>(palette[at + 2]));
    EXPECT_EQ(entry, rgb) << static_cast<int>(colour);
  }
  std::string raw(32 * 721, '\x7f');
  uLongf size = static_cast<uLongf>(raw.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                       reinterpret_cast<const Bytef*>(compressed.data()),
                       static_cast<uLong>(compressed.size())),
            Z_OK);
  ASSERT_EQ(size, raw.size());
  int wrong = 0;
  for (std::size_t y = 0; y < 32; ++y) {
    wrong += raw[y * 721] != '\0';  // filter type 0
    for (std::size_t x = 0; x < 720; ++x) {
      wrong += static_cast<uint8_t>(raw[y * 721 + 1 + x]) !=
               picture.pixels[y * 720 + x];
    }
  }
  EXPECT_EQ(wrong, 0);

  // An RGB picture of any size: colour type 2.
  RgbPicture rgb(3, 2, 0x123456);
  rgb.At(2, 1) = 0xABCDEF;
  const std::string truecolour = EncodePng(rgb);
  EXPECT_EQ(BigEndian(truecolour, 16), 3u);
  EXPECT_EQ(BigEndian(truecolour, 20), 2u);
  EXPECT_EQ(truecolour.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));
}

}  // namespace
}  // namespace morlaven::picture
