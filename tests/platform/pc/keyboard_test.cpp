// The pause in timer ticks, and the keyboards that never wait.

#include "platform/pc/keyboard.h"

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

TEST(KeyboardTest, PauseTicks) {
  // The expected values fit 18.2 ticks a second with the fraction dropped: 5 gives 91 and 1 gives
  // 18. Negative seconds give 0, and the largest int32_t gives a count that needs 64 bits.
  const std::pair<int32_t, int64_t> cases[] = {
      {5, 91}, {1, 18}, {10, 182}, {0, 0}, {-5, 0}, {2147483647, 39084202375},
  };
  for (const auto& [seconds, ticks] : cases) {
    EXPECT_EQ(PauseTicks(seconds), ticks) << seconds;
  }
}

TEST(KeyboardTest, HeadlessAndFakePausesReturnAtOnce) {
  auto start = std::chrono::steady_clock::now();
  HeadlessKeyboard headless;
  headless.Pause(5);
  FakeKeyboard fake;
  fake.Pause(5);
  fake.Pause(1);
  // Real pauses would add up to 11 seconds, so a limit of one second tells them apart even on a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(fake.pauses, (std::vector<int32_t>{5, 1}));
}

}  // namespace
}  // namespace morlaven::platform
