// How a name with control characters is shown on one line.

#include "driver/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace morlaven {
namespace {

TEST(FailureLine, ControlCharactersAreShown) {
  EXPECT_EQ(driver::Printable("C:\\BBS \n\r\t\x1a\x7f"),
            "C:\\BBS <LF><CR><TAB><1A><7F>");
  EXPECT_EQ(driver::Printable(std::string("A\0B", 3)), "A<00>B");
}
}  // namespace
}  // namespace morlaven
