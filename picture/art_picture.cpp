/*
 * Draws ANSI screens as pictures and lays several out on one captioned sheet. DrawArt turns a
 * screen into a picture of PC colour numbers; DrawSheet computes the grid and, for an entry with a
 * screen, has DrawArt make the full-size picture and DrawThumbnail halve it into RGB. Fill and
 * DrawThumbnail do not clip, so what they draw must fit the sheet size that DrawSheet derives from
 * the layout constants.
 */
#include "picture/art_picture.h"

#include <algorithm>

#include "platform/pc/palette.h"

namespace morlaven::picture {

namespace {

constexpr int kPerRow = 4;
constexpr int kThumbWidth = kPictureWidth / 2;                    // 360
constexpr int kThumbHeight = kFirstScreenRows * kCellHeight / 2;  // 200
constexpr int kGap = 16;
constexpr int kFrame = 4;
constexpr int kCaption = kCellHeight + 6;
constexpr uint32_t kSheetBackground = 0x202020;
constexpr uint32_t kCaptionColour = 0xAAAAAA;
constexpr uint32_t kTonightColour = 0xFFFF55;
constexpr uint32_t kMissingColour = 0x555555;

// `text` in the PC font at (x, y), clipped to the picture.
void DrawText(RgbPicture& sheet, int x, int y, const std::string& text,
              uint32_t colour, const std::array<GlyphRows, 256>& glyphs) {
  for (const char c : text) {
    const GlyphRows& glyph = glyphs[static_cast<uint8_t>(c)];
    for (int line = 0; line < kCellHeight; ++line) {
      for (int bit = 0; bit < 8; ++bit) {
        const int px = x + bit;
        const int py = y + line;
        // Only the right and bottom edges are tested, so x and y must not be negative. Long text
        // is cut at the sheet's edge, not at its own column.
        if (px >= sheet.width || py >= sheet.height) continue;
        if ((glyph[static_cast<size_t>(line)] >> (7 - bit) & 1) != 0) {
          sheet.At(px, py) = colour;
        }
      }
    }
    x += kCellWidth;
  }
}

void Fill(RgbPicture& sheet, int x, int y, int w, int h, uint32_t colour) {
  for (int py = y; py < y + h; ++py) {
    for (int px = x; px < x + w; ++px) sheet.At(px, py) = colour;
  }
}

// Each 2 x 2 block of the picture as the mean of its four colours.
void DrawThumbnail(RgbPicture& sheet, int x, int y, const Picture& picture) {
  // Reads 720 x 400 pixels, so the picture must hold at least kFirstScreenRows rows.
  for (int ty = 0; ty < kThumbHeight; ++ty) {
    for (int tx = 0; tx < kThumbWidth; ++tx) {
      uint32_t sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint32_t rgb =
              platform::PcColourRgb(picture.At(2 * tx + dx, 2 * ty + dy));
          sum[0] += rgb >> 16 & 0xFF;
          sum[1] += rgb >> 8 & 0xFF;
          sum[2] += rgb & 0xFF;
        }
      }
      // Each channel is averaged apart, since a mean of colour numbers would mean nothing. One
      // pixel of AAh among three of 0 gives 170 / 4 = 42.
      sheet.At(x + tx, y + ty) =
          (sum[0] / 4) << 16 | (sum[1] / 4) << 8 | sum[2] / 4;
    }
  }
}

}  // namespace

Picture DrawArt(const AnsiScreen& screen, int rows, bool iceColours,
                const std::array<GlyphRows, 256>& glyphs) {
  Picture picture(rows);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kArtColumns; ++column) {
      // The screen counts rows and columns from 1, the picture from 0. Rows the art never reached
      // come back as blanks, so `rows` may exceed its height.
      const ArtCell cell = screen.At(row + 1, column + 1);
      DrawCell(picture, row, column, cell.code,
               ShownAttribute(cell, iceColours), glyphs, iceColours, false);
    }
  }
  return picture;
}

RgbPicture DrawSheet(const std::string& heading,
                     const std::vector<SheetEntry>& entries,
                     const std::array<GlyphRows, 256>& glyphs) {
  const int count = static_cast<int>(entries.size());
  // Rounded up: 5 entries give (5 + 3) / 4 = 2 lines.
  const int lines = (count + kPerRow - 1) / kPerRow;
  const int cellWidth = kThumbWidth + kGap;
  const int cellHeight = kCaption + kThumbHeight + kGap;
  const int top = kGap + kCellHeight + kGap;
  // An empty list still gets one line's height. Two lines make 48 + 2 * 238 = 524 pixels.
  RgbPicture sheet(kGap + kPerRow * cellWidth,
                   top + std::max(lines, 1) * cellHeight, kSheetBackground);
  DrawText(sheet, kGap, kGap, heading, kCaptionColour, glyphs);
  for (int i = 0; i < count; ++i) {
    const SheetEntry& entry = entries[static_cast<size_t>(i)];
    const int x = kGap + (i % kPerRow) * cellWidth;
    const int y = top + (i / kPerRow) * cellHeight;
    const uint32_t captionColour =
        entry.tonight ? kTonightColour : kCaptionColour;
    DrawText(sheet, x, y,
             entry.tonight ? entry.caption + "  * tonight" : entry.caption,
             captionColour, glyphs);
    const int thumbY = y + kCaption;
    // The frame is a solid block that must be drawn before the thumbnail, which covers all but its
    // 4-pixel border.
    if (entry.tonight) {
      Fill(sheet, x - kFrame, thumbY - kFrame, kThumbWidth + 2 * kFrame,
           kThumbHeight + 2 * kFrame, kTonightColour);
    }
    if (entry.screen != nullptr) {
      DrawThumbnail(
          sheet, x, thumbY,
          DrawArt(*entry.screen, kFirstScreenRows, entry.iceColours, glyphs));
    } else {
      Fill(sheet, x, thumbY, kThumbWidth, kThumbHeight, kMissingColour);
      const int width = static_cast<int>(entry.state.size()) * kCellWidth;
      // Centred, but a state wider than the thumbnail starts at its left edge and runs on to the
      // right.
      DrawText(sheet, x + std::max(0, (kThumbWidth - width) / 2),
               thumbY + (kThumbHeight - kCellHeight) / 2, entry.state, 0xFFFFFF,
               glyphs);
    }
  }
  return sheet;
}

}  // namespace morlaven::picture
