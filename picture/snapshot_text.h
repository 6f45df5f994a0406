#pragma once
// Snapshots as MORLAVEN_SCREEN_DUMP writes them, read back into cells.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/geometry.h"

namespace morlaven::picture {

inline constexpr int kRows = platform::kScreenRows;
inline constexpr int kColumns = platform::kScreenColumns;

// What a file handed to the picture command got wrong, in words for its
// user.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScreenSnapshot {
  std::string kind;  // "pause" or "exit"
  // Row by row from the top left: each cell's code page 437 code (a blank
  // reads as 32) and attribute byte.
  std::array<uint8_t, kRows * kColumns> codes{};
  std::array<uint8_t, kRows * kColumns> attributes{};
  // The console cursor as written, counted from 1: column 81 is past the end.
  int cursorRow = 1;
  int cursorColumn = 1;
};

// Every snapshot of a dump file's text, in order. Throws PictureError naming
// the line that is not as a snapshot writes it.
std::vector<ScreenSnapshot> ReadSnapshots(std::string_view text);

}  // namespace morlaven::picture
