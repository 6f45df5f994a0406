/*
 * Turns text cells into pixels and pixels into the bytes of a PNG file, all in memory. DrawScreen
 * walks the grid and has DrawCell store each pixel as a colour number, without bounds checks, so
 * callers must keep rows and columns inside the picture. Each EncodePng overload puts a filter
 * byte before every pixel row and passes the result to Png, which compresses it with zlib and
 * assembles the chunks. Colours become RGB only at encoding.
 */
#include "picture/screen_picture.h"

#include <zlib.h>

#include "platform/pc/palette.h"

namespace morlaven::picture {

namespace {

constexpr uint8_t kLineDrawingFirst = 0xC0;
constexpr uint8_t kLineDrawingLast = 0xDF;

// PNG stores its numbers with the highest byte first, whatever the machine's order: 720 (2D0h)
// becomes 00 00 02 D0.
void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// One chunk: length, type, data, and the CRC of type and data.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, so IEND has length 0 although its type still goes into the
  // CRC.
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  std::string body = type;
  body += data;
  out += body;
  AppendBigEndian(out, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                 static_cast<uInt>(body.size()))));
}

}  // namespace

void DrawCell(Picture& picture, int row, int column, uint8_t code,
              uint8_t attribute, const std::array<GlyphRows, 256>& glyphs,
              bool iceColours, bool cursor) {
  const auto foreground = static_cast<uint8_t>(attribute & 0x0F);
  // Attribute 9Eh gives foreground 14 and background 1, since bit 7 is masked off as blink; with
  // `iceColours` the background is 9.
  const auto background =
      static_cast<uint8_t>((attribute >> 4) & (iceColours ? 0x0F : 0x07));
  const bool lineDrawing =
      code >= kLineDrawingFirst && code <= kLineDrawingLast;
  for (int line = 0; line < kCellHeight; ++line) {
    // The shift puts the glyph's eight pixels in bits 8 to 1 and leaves bit 0, the ninth column,
    // as background.
    uint16_t bits =
        static_cast<uint16_t>(glyphs[code][static_cast<size_t>(line)] << 1);
    if (lineDrawing) {
      // Copies the eighth pixel into the ninth so that lines meet across cells: a full row FFh is
      // 1FEh after the shift and 1FFh here.
      bits = static_cast<uint16_t>(bits | ((bits >> 1) & 1));
    }
    if (cursor && line >= kCursorFirstLine && line <= kCursorLastLine) {
      bits = 0x1FF;
    }
    uint8_t* out = &picture.pixels[static_cast<size_t>(
        (row * kCellHeight + line) * kPictureWidth + column * kCellWidth)];
    for (int x = 0; x < kCellWidth; ++x) {
      // Bit 8 is the leftmost pixel, so x runs against the bit numbers.
      out[x] =
          ((bits >> (kCellWidth - 1 - x)) & 1) != 0 ? foreground : background;
    }
  }
}

Picture DrawScreen(const ScreenSnapshot& snapshot,
                   const std::array<GlyphRows, 256>& glyphs, bool showCursor) {
  Picture picture;
  // Past the last column the console keeps the firmware cursor in column 80.
  const int cursorRow = snapshot.cursorRow - 1;
  // Column 81 is first held to 80 and so becomes index 79; without that no cell would match and
  // the cursor would vanish.
  const int cursorColumn =
      (snapshot.cursorColumn < kColumns ? snapshot.cursorColumn : kColumns) - 1;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const auto cell = static_cast<size_t>(row * kColumns + column);
      DrawCell(picture, row, column, snapshot.codes[cell],
               snapshot.attributes[cell], glyphs, false,
               showCursor && row == cursorRow && column == cursorColumn);
    }
  }
  return picture;
}

namespace {

// A PNG of `width` x `height` whose rows are `rowBytes` each in `raw`.
std::string Png(int width, int height, const std::string& kind,
                const std::string& palette, std::string raw) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBigEndian(header, static_cast<uint32_t>(width));
  AppendBigEndian(header, static_cast<uint32_t>(height));
  // Bit depth 8, the colour type, deflate, adaptive filter, no interlace.
  header += kind;
  // The order is PNG's: the header first, a palette before the image data, the end chunk last.
  AppendChunk(png, "IHDR", header);
  if (!palette.empty()) AppendChunk(png, "PLTE", palette);
  // Room for zlib's worst case. compress2 replaces `size` with the length really used, and the
  // string is cut to it afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw PictureError("the picture could not be compressed");
  }
  compressed.resize(size);
  AppendChunk(png, "IDAT", compressed);
  AppendChunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string EncodePng(const Picture& picture) {
  std::string palette;
  for (uint8_t colour = 0; colour < 16; ++colour) {
    const uint32_t rgb = platform::PcColourRgb(colour);
    palette += static_cast<char>((rgb >> 16) & 0xFF);
    palette += static_cast<char>((rgb >> 8) & 0xFF);
    palette += static_cast<char>(rgb & 0xFF);
  }
  // Each row behind filter type 0 (none); colour type 3, indexed.
  std::string raw;
  raw.reserve(static_cast<size_t>(picture.height) * (kPictureWidth + 1));
  for (int y = 0; y < picture.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(
                   &picture.pixels[static_cast<size_t>(y) * kPictureWidth]),
               kPictureWidth);
  }
  // The explicit length of 5 keeps the NUL bytes; built as a C string, the header would end after
  // two.
  return Png(kPictureWidth, picture.height,
             std::string("\x08\x03\x00\x00\x00", 5), palette, std::move(raw));
}

std::string EncodePng(const RgbPicture& picture) {
  // Colour type 2, RGB.
  std::string raw;
  raw.reserve(static_cast<size_t>(picture.height) *
              (3 * static_cast<size_t>(picture.width) + 1));
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    // Starts a new row at each multiple of the width: for width 3 at pixels 0, 3 and 6. A width of
    // 0 has no pixels, so the division isn't reached.
    if (i % static_cast<size_t>(picture.width) == 0) raw += '\0';
    const uint32_t rgb = picture.pixels[i];
    raw += static_cast<char>((rgb >> 16) & 0xFF);
    raw += static_cast<char>((rgb >> 8) & 0xFF);
    raw += static_cast<char>(rgb & 0xFF);
  }
  return Png(picture.width, picture.height,
             std::string("\x08\x02\x00\x00\x00", 5), "", std::move(raw));
}

}  // namespace morlaven::picture
