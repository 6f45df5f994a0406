#pragma once
// UTF-8 as the tests read it back from a terminal or a snapshot.

#include <cstddef>

namespace morlaven::test {

// The length in bytes of the UTF-8 glyph that starts with `lead`.
inline std::size_t GlyphLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace morlaven::test
