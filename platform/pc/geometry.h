#pragma once
// The PC's text screen: 25 rows of 80 columns. Stated here alone: the
// display, the console, the terminal, the snapshots, the day files' art and
// the pictures all count from it.

#include <cstdint>

namespace morlaven::platform {

inline constexpr uint8_t kScreenRows = 25;
inline constexpr uint8_t kScreenColumns = 80;

}  // namespace morlaven::platform
