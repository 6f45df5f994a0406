#pragma once
// The one code page 437 table: how each character code is shown.

#include <cstdint>
#include <string_view>

namespace morlaven::platform {

// The glyph of `code` as a NUL-terminated UTF-8 string (code 0: a blank;
// 1-31 and 127: their display glyphs, e.g. 1 is U+263A).
const char* Cp437Utf8(uint8_t code);

// The code whose glyph is `glyph` (one UTF-8 glyph as Cp437Utf8 gives it);
// a blank is 32. -1 when no code has that glyph.
int Cp437FromUtf8(std::string_view glyph);

// The byte sent to a terminal that takes code page 437 itself: the code,
// except that 0-31 and 127 become blanks.
char Cp437RawByte(uint8_t code);

}  // namespace morlaven::platform
