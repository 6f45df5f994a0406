#pragma once
// A day file's screen as pictures: the art drawn cell for cell, its cells
// in the snapshot format, and a board's day files on one sheet.

#include <array>
#include <string>
#include <vector>

#include "art/ansi_screen.h"
#include "picture/console_font.h"
#include "picture/screen_picture.h"

namespace morlaven::picture {

// The first `rows` rows of the art, 720 pixels wide.
Picture DrawArt(const AnsiScreen& screen, int rows, bool iceColours,
                const std::array<GlyphRows, 256>& glyphs);

struct SheetEntry {
  std::string caption;  // code page 437 text: the DOS name and the day
  bool tonight = false;
  // The screen to draw (its first 25 rows), or none: then `state` is shown.
  const AnsiScreen* screen = nullptr;
  bool iceColours = false;
  std::string state;
};

// Every entry as a captioned thumbnail at half size, four to a row, under
// `heading`; tonight's framed in yellow.
RgbPicture DrawSheet(const std::string& heading,
                     const std::vector<SheetEntry>& entries,
                     const std::array<GlyphRows, 256>& glyphs);

}  // namespace morlaven::picture
