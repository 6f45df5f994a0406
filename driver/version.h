#pragma once
// The program's version: the title panel's "Version 1.0b" and the line of
// --version both come from here.

#include <string_view>

namespace morlaven::driver {

inline constexpr std::string_view kVersion = "1.0b";

}  // namespace morlaven::driver
