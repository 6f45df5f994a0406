#pragma once
// The PC's 8 x 16 text font, taken from the Linux console fonts: PSF files
// whose Unicode tables say which glyph shows which character.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace morlaven::picture {

inline constexpr int kGlyphRows = 16;
// One glyph: a byte a row from the top, bit 7 the leftmost pixel.
using GlyphRows = std::array<uint8_t, kGlyphRows>;

// A PSF version 1 font of 8 x 16 glyphs with a Unicode table, gzip
// compressed or not.
class ConsoleFont {
 public:
  // Throws PictureError when the file cannot be read or is not such a font.
  static ConsoleFont Load(const std::string& path);

  // The glyph the font shows for `codePoint`; nullptr when it has none.
  const GlyphRows* Find(char32_t codePoint) const;

 private:
  std::vector<GlyphRows> glyphs_;
  std::unordered_map<char32_t, size_t> byCodePoint_;
};

// The fonts that hold the code page 437 glyphs between them, in the order
// they are asked (console-setup's 16-line VGA fonts), below `directory`.
std::vector<std::string> PcFontFiles(const std::string& directory);

// Every code page 437 code's glyph: code 0 and the blank are empty; the
// others through their Unicode character (Cp437Utf8), asked of `fonts` in
// order. Throws PictureError naming a code that no font shows.
std::array<GlyphRows, 256> PcGlyphs(const std::vector<ConsoleFont>& fonts);

// Every code's glyph from the fonts of PcFontFiles(directory). Throws
// PictureError naming the font, and the package that brings the fonts,
// when one cannot be read.
std::array<GlyphRows, 256> LoadPcGlyphs(const std::string& directory);

}  // namespace morlaven::picture
