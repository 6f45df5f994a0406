#pragma once
// Text: a counted sequence of code page 437 characters, any byte value.

#include <string>

namespace morlaven {
using Text = std::string;

// The letters a-z in upper case; every other byte is left as it is.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline Text UpperAscii(Text text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}
}  // namespace morlaven
