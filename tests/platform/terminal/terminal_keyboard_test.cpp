// The pause on a pseudo-terminal: keys end it and stay queued.

#include "platform/terminal/terminal_keyboard.h"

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

#include "platform/pc/display.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

TEST(KeyboardTest, WaitingKeyEndsThePauseAtOnceAndStaysQueued) {
  Presented p;
  p.presenter.TakeOver();
  // The test never calls Flush itself, so the page checked after the pause must have been sent on
  // the keyboard's side.
  p.Put(0, 0, "PAUSE", 0x0E);
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  ASSERT_EQ(write(p.pty.master, "q", 1), 1);
  // Let the line discipline queue it.
  struct pollfd in {
    p.pty.slave, POLLIN, 0
  };
  // Without this wait the pause could begin before the key is readable, and the test would no
  // longer cover a key that was already waiting. No newline is needed, as the take-over has
  // switched line editing off.
  ASSERT_EQ(poll(&in, 1, 1000), 1);
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(500));
  // The frame went out at the start of the pause.
  p.Received();
  p.ExpectShowsPage();
  char key = 0;
  // The pause only notices the key; this read is what takes it off the queue.
  ASSERT_EQ(read(p.pty.slave, &key, 1), 1);
  EXPECT_EQ(key, 'q');
  p.presenter.Restore();
}

TEST(KeyboardTest, KeyDuringThePauseEndsIt) {
  Presented p;
  p.presenter.TakeOver();
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(p.pty.master, "x", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(5);
  auto took = std::chrono::steady_clock::now() - start;
  typist.join();
  // The bound is below the typist's 200 ms because that thread may start sleeping before the start
  // time is taken. The upper bound stays well under the 5 seconds asked for, so a pause that ran
  // its full length would fail.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(3));
  char key = 0;
  ASSERT_EQ(read(p.pty.slave, &key, 1), 1);
  EXPECT_EQ(key, 'x');
  p.presenter.Restore();
}

TEST(KeyboardTest, PauseWithoutAKeyLastsItsTicks) {
  Presented p;
  p.presenter.TakeOver();
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(1);  // 18 ticks: 0.989 s
  auto took = std::chrono::steady_clock::now() - start;
  // Just under the 989 ms of 18 ticks: a pause one tick short, about 934 ms, fails. The upper
  // bound leaves some 600 ms for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(980));
  EXPECT_LT(took, std::chrono::milliseconds(1600));
  p.presenter.Restore();
}

}  // namespace
}  // namespace morlaven::platform
