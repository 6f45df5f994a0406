#pragma once
// The bytes of the screen's glyphs in a terminal's 8-bit character set
// (ISO-8859-*, KOI8-*, ...): each code page 437 glyph the set has as its
// byte, the others as a fixed ASCII stand-in. Never a byte of 80h-9Fh, which
// an 8-bit terminal takes as C1 controls.

#include <array>
#include <cstdint>
#include <string>

namespace morlaven::platform {

// The ASCII stand-in of each code page 437 code (a blank for code 0).
char AsciiStandIn(uint8_t code);

struct GlyphTable {
  std::array<char, 256> bytes{};
  // Codes shown by their stand-in: the set lacks their glyph.
  std::array<bool, 256> standIn{};
};

// The table for the character set `codeset` (a name iconv knows, such as
// "ISO-8859-1" or "KOI8-R"); false when iconv does not know it or it is
// not a set of one byte a character.
bool MakeGlyphTable(const std::string& codeset, GlyphTable& table);

}  // namespace morlaven::platform
