// Ctrl-Z where nothing can stop the run: a session leader on its own
// terminal with no job-control shell (as `xterm -e` or `setsid` starts it),
// whose stop the kernel discards, and a run that started with SIGTSTP
// ignored.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/pc/display.h"
#include "platform/signals.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_keyboard.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WaitForKeyModes(const Pty& pty, int timeoutMs = 3000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if ((pty.Modes().c_lflag & (ICANON | ECHO)) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What the child saw: how long its pause lasted, and whether the terminal
// was in the program's modes (no echo, no line editing) when it ended.
struct PauseReport {
  int64_t pauseMs = -1;
  bool keyModes = false;
};

TEST(StopTest, CtrlZThatStopsNothingLeavesThePauseAndItsKeyWorking) {
  struct Case {
    const char* name;
    bool ignored;  // SIGTSTP ignored from the start
  };
  const Case cases[] = {{"orphaned process group", false},
                        {"SIGTSTP ignored", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Presented p({.now = SteadyNow});  // the child idles in real time
    struct termios before = p.pty.Modes();
    p.Put(7, 7, "PAUSE", 0x4E);  // the child's page is a copy of this one
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      // A session of its own with the pty as its controlling terminal:
      // its process group is the foreground one, and orphaned.
      setsid();
      ioctl(p.pty.slave, TIOCSCTTY, 0);
      if (c.ignored) signal(SIGTSTP, SIG_IGN);
      InstallSignalHandlers();
      p.presenter.TakeOver();
      TerminalKeyboard keyboard(p.presenter, p.pty.slave);
      const int64_t start = SteadyNow();
      keyboard.Pause(5);
      PauseReport seen;
      seen.pauseMs = (SteadyNow() - start) / 1'000'000;
      struct termios modes {};
      tcgetattr(p.pty.slave, &modes);
      seen.keyModes = (modes.c_lflag & (ICANON | ECHO)) == 0;
      p.presenter.Restore();
      ssize_t n = write(report[1], &seen, sizeof seen);
      _exit(n == sizeof seen ? 0 : 1);
    }
    close(report[1]);
    ASSERT_TRUE(WaitForKeyModes(p.pty));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Received();
    p.ExpectShowsPage();

    // Ctrl-Z on the terminal: SIGTSTP to the foreground group.
    ASSERT_EQ(write(p.pty.master, "\x1a", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG | WUNTRACED), 0)
        << "the run stopped or ended: status " << status;
    EXPECT_EQ(p.pty.Modes().c_lflag & (ICANON | ECHO), 0u)
        << "the terminal was left given back";
    // The screen as the run draws it: the whole page, the cursor hidden,
    // neither given back nor redrawn.
    EXPECT_EQ(p.Received(), "");
    p.ExpectShowsPage();
    EXPECT_FALSE(p.screen.cursorShown);
    EXPECT_FALSE(p.screen.autowrap);

    // A key ends the pause at once, and the terminal stays the program's
    // until it ends.
    ASSERT_EQ(write(p.pty.master, "k", 1), 1);
    PauseReport seen;
    ASSERT_EQ(read(report[0], &seen, sizeof seen),
              static_cast<ssize_t>(sizeof seen));
    close(report[0]);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(seen.pauseMs, 3000) << "the key did not end the pause";
    EXPECT_TRUE(seen.keyModes);
    EXPECT_EQ(p.pty.Modes().c_lflag, before.c_lflag);
  }
}

}  // namespace
}  // namespace morlaven::platform
