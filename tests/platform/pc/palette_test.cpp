// The PC palette and its ANSI order.

#include "platform/pc/palette.h"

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

TEST(EnvironmentTest, PcColoursInAnsiOrderAndExactPalette) {
  // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey.
  // ANSI: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
  const uint8_t ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7};
  for (uint8_t pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(PcColourToAnsi(pc), ansi[pc]) << "colour " << int(pc);
  }
  EXPECT_EQ(PcColourRgb(0), 0x000000u);
  EXPECT_EQ(PcColourRgb(1), 0x0000AAu);
  EXPECT_EQ(PcColourRgb(4), 0xAA0000u);
  EXPECT_EQ(PcColourRgb(6), 0xAA5500u);  // brown, not dark yellow
  EXPECT_EQ(PcColourRgb(7), 0xAAAAAAu);
  EXPECT_EQ(PcColourRgb(8), 0x555555u);
  EXPECT_EQ(PcColourRgb(14), 0xFFFF55u);
  EXPECT_EQ(PcColourRgb(15), 0xFFFFFFu);
}

}  // namespace
}  // namespace morlaven::platform
