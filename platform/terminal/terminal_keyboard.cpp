#include "platform/terminal/terminal_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/signals.h"
#include "platform/terminal/terminal.h"

namespace morlaven::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One tick of the PC timer at 18.2 a second.
constexpr std::chrono::nanoseconds kTick{1'000'000'000LL * 10 / 182};

// The prompt waits this long before it empties the keyboard buffer, so a
// key that is still bouncing from the failing command is not taken.
constexpr std::chrono::milliseconds kPromptDelay{250};

// The presentation is asked for a frame this often while a pause waits, so
// a resize or a continue is redrawn.
constexpr int kWatchSliceMs = 50;

}  // namespace

void TerminalKeyboard::Pause(int32_t seconds) {
  presentation_.Flush();
  int64_t ticks = PauseTicks(seconds);
  if (ticks == 0 || fd_ < 0) return;
  const Clock::time_point end = Clock::now() + ticks * kTick;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    int timeout = left.count() < kWatchSliceMs ? static_cast<int>(left.count())
                                               : kWatchSliceMs;
    struct pollfd watch {
      fd_, POLLIN, 0
    };
    int ready = poll(&watch, 1, timeout);
    if (ready < 0 && errno != EINTR) return;
    // A key (or a terminal that hung up) ends the pause; the key is not
    // read, so it stays queued for whatever reads the terminal next.
    if (ready > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      return;
    }
    presentation_.Idle();
  }
}

void WaitForAnyKey() {
  // The prompt stands without its line end while it waits.
  SetOpenPrompt(STDOUT_FILENO);
  // The prompt is out before the wait starts, where the kernel can tell (a
  // serial line), so the keys emptied away are those typed before it showed.
  while (tcdrain(STDOUT_FILENO) != 0 && errno == EINTR) {
  }
  std::this_thread::sleep_for(kPromptDelay);
  struct termios saved {};
  bool haveModes = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveModes) {
    SetTerminalModes(ModesOwner::kPrompt, STDIN_FILENO, &saved);
    struct termios quiet = KeyWatchModes(saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Set again if the run is stopped and continued meanwhile.
    SetTerminalTakeOver(STDIN_FILENO, nullptr, 0, &quiet);
  }
  // Keys typed ahead do not answer the prompt.
  tcflush(STDIN_FILENO, TCIFLUSH);
  // One key: the bytes of one key press arrive together (an arrow key's
  // escape sequence included), so one read takes them all.
  char key[32];
  while (read(STDIN_FILENO, key, sizeof key) < 0 && errno == EINTR) {
  }
  if (haveModes) {
    SetTerminalTakeOver(-1, nullptr, 0, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    SetTerminalModes(ModesOwner::kPrompt, -1, nullptr);
  }
  SetOpenPrompt(-1);
}

}  // namespace morlaven::platform
