#pragma once
// Text: a counted sequence of code page 437 characters, any byte value.

#include <string>

namespace morlaven {
using Text = std::string;
}
