// The code page 437 table.

#include "platform/pc/cp437.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morlaven::platform {
namespace {

TEST(Cp437Test, GlyphsAsUtf8) {
  // Codes below 32 have pictures here, so 13 and 27 must come back as a note and an arrow, not as
  // control characters. Codes 0 and 32 share the plain space, while 255 is the no-break space, a
  // different string.
  const std::map<int, std::string> glyphs = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {3, "♥"},   {13, "♪"},
      {27, "←"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {156, "£"}, {176, "░"}, {177, "▒"}, {178, "▓"},
      {179, "│"}, {186, "║"}, {187, "╗"}, {200, "╚"}, {205, "═"},
      {219, "█"}, {224, "α"}, {227, "π"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const auto& [code, glyph] : glyphs) {
    EXPECT_EQ(Cp437Utf8(static_cast<uint8_t>(code)), glyph) << "code " << code;
  }
}

TEST(Cp437Test, EveryCodeHasOneDistinctGlyphExceptTheBlanks) {
  std::map<std::string, int> seen;
  // Starts at 1 because code 0 gives the same space as 32 and would count as a duplicate.
  for (int code = 1; code < 256; ++code) {
    std::string glyph = Cp437Utf8(static_cast<uint8_t>(code));
    ASSERT_FALSE(glyph.empty()) << code;
    // On a repeated glyph emplace keeps the earlier entry, so the message names both codes.
    auto [it, fresh] = seen.emplace(glyph, code);
    EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code;
  }
}

TEST(Cp437Test, RawBytesBlankTheControlCodes) {
  for (int code = 0; code < 256; ++code) {
    // For example 27 and 127 become a space, while 65 and 200 pass unchanged.
    char expected = (code < 32 || code == 127) ? ' ' : static_cast<char>(code);
    EXPECT_EQ(Cp437RawByte(static_cast<uint8_t>(code)), expected) << code;
  }
}

}  // namespace
}  // namespace morlaven::platform
