// The signal paths, in a child process on a pseudo-terminal with the
// terminal checked afterwards.

#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "platform/terminal/snapshot.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_keyboard.h"
#include "tests/support/pty_presenter.h"
#include "tests/support/temp_dir.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

// Signals, in a child process with the terminal checked afterwards.

// Runs `child` in a forked process on its own process group; returns its
// wait status.
template <typename Child>
int InChild(Child child, pid_t* pidOut = nullptr, bool wait = true) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    child();
    _exit(0);
  }
  if (pidOut != nullptr) *pidOut = pid;
  int status = 0;
  if (wait) waitpid(pid, &status, 0);
  return status;
}

bool WaitForModes(const Pty& pty, bool raw, int timeoutMs = 3000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    bool isRaw = (pty.Modes().c_lflag & ICANON) == 0;
    if (isRaw == raw) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Registers `temp`, a file in `dir`, for removal on a signal, as the
// welcome file's replacement does: by its name in the held directory.
void CleanUp(const std::filesystem::path& dir,
             const std::filesystem::path& temp) {
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  ASSERT_GE(dirFd, 0);
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  SetCleanupFile(dirFd, temp.filename().c_str(), st.st_dev, st.st_ino,
                 ::geteuid(), ::getegid());
}

class SignalTest : public ::testing::Test {
 protected:
  const test::TempDir temp_{"snapshot"};
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(SignalTest, EndingSignalsRestoreRemoveAndDieBySignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    Presented p;
    struct termios before = p.pty.Modes();
    std::filesystem::path temp = dir_ / "MORLAVEN.$$$";
    test::WriteFile(temp, "partial");
    int status = InChild([&] {
      InstallSignalHandlers();
      CleanUp(dir_, temp);
      p.presenter.TakeOver();
      p.Put(0, 0, "X", 0x1E);
      p.display.firmware().cursorRow[0] = 23;
      p.display.firmware().cursorColumn[0] = 79;
      p.presenter.Flush();
      raise(sig);
      _exit(99);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status))
        << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(std::filesystem::exists(temp)) << "signal " << sig;
    struct termios after = p.pty.Modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << sig;
    std::string bytes = p.Received();
    // Wherever the console cursor was, the shell's prompt comes on a fresh
    // line below the picture, in the terminal's own colours.
    // Rows 2 to 25 hold nothing to see: left in the terminal's colours.
    const std::string tail =
        "\x1b[0m\x1b[2H\x1b[J\x1b[?7h\x1b[25;1H\x1b[?25h\r\n";
    EXPECT_EQ(p.screen.row(), 24);
    EXPECT_EQ(p.screen.column(), 0);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_TRUE(p.screen.cursorShown);
  }
}

TEST_F(SignalTest, OnASmallTerminalThePromptTakesTheNoticesRow) {
  struct Case {
    int rows, columns;
    std::string tail;
  };
  // The notice is emptied, and the new line goes from the picture's last
  // row to the row below it: the notice's, or the one after row 25.
  const Case cases[] = {
      // Blank rows below the first: one erase to the end, the notice too.
      {12, 40, "\x1b[0m\x1b[2H\x1b[J\x1b[?7h\x1b[11;1H\x1b[?25h\r\n"},
      {40, 60, "\x1b[0m\x1b[2H\x1b[J\x1b[?7h\x1b[25;1H\x1b[?25h\r\n"},
      {1, 80, "\x1b[0m\x1b[1H\x1b[2K\x1b[?7h\x1b[1;1H\x1b[?25h\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Presented p({}, c.rows, c.columns);
    const int status = InChild([&] {
      InstallSignalHandlers();
      p.presenter.TakeOver();
      p.Put(0, 0, "X", 0x1E);
      p.presenter.Flush();
      raise(SIGTERM);
      _exit(99);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    const std::string bytes = p.pty.Drain();
    ASSERT_GE(bytes.size(), c.tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - c.tail.size()), c.tail);
  }
}

TEST_F(SignalTest, HeldSignalActsAtRelease) {
  std::filesystem::path marker = dir_ / "renamed";
  std::filesystem::path temp = dir_ / "MORLAVEN.$$$";
  test::WriteFile(temp, "new");
  int status = InChild([&] {
    InstallSignalHandlers();
    CleanUp(dir_, temp);
    {
      SignalHold hold;
      kill(getpid(), SIGTERM);
      // Still alive inside the hold: the rename happens whole.
      std::filesystem::rename(temp, marker);
      ClearCleanupFile();
    }
    _exit(99);  // not reached: the held signal ends the run at release
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// Holds inside holds: one that holds off more than the hold around it
// holds those off too, one that holds off no more changes nothing, and
// each release puts back the mask it found.
TEST_F(SignalTest, HoldsInsideHoldsHoldOffTheirOwnSignals) {
  int status = InChild([&] {
    InstallSignalHandlers();
    sigset_t all;
    sigemptyset(&all);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                    SIGCONT, SIGTSTP, SIGVTALRM, SIGPROF, SIGWINCH}) {
      sigaddset(&all, sig);
    }
    auto blocked = [](int sig) {
      sigset_t now;
      sigprocmask(SIG_BLOCK, nullptr, &now);
      return sigismember(&now, sig) == 1;
    };
    int failures = 0;
    {
      SignalHold ending;  // the ending signals, not SIGWINCH
      if (!blocked(SIGTERM) || blocked(SIGWINCH)) failures |= 1;
      {
        SignalHold wider(all);
        raise(SIGWINCH);
        if (!blocked(SIGWINCH) || ConsumeRedrawRequest()) failures |= 2;
        {
          SignalHold same;
          if (!blocked(SIGWINCH)) failures |= 4;
        }
        if (!blocked(SIGWINCH)) failures |= 8;
      }
      // The resize came at the wider hold's release; the ending signals
      // are still held off.
      if (!ConsumeRedrawRequest() || blocked(SIGWINCH) || !blocked(SIGTERM)) {
        failures |= 16;
      }
    }
    if (blocked(SIGTERM)) failures |= 32;
    _exit(failures);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SignalTest, ResizeAsksForAWholeRedraw) {
  int status = InChild([&] {
    InstallSignalHandlers();
    bool before = ConsumeRedrawRequest();
    raise(SIGWINCH);
    bool first = ConsumeRedrawRequest();
    bool second = ConsumeRedrawRequest();
    _exit(!before && first && !second ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SignalTest, IgnoredSignalStaysIgnored) {
  int status = InChild([&] {
    signal(SIGHUP, SIG_IGN);
    InstallSignalHandlers();
    raise(SIGHUP);
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_F(SignalTest, StopRestoresAndContinueTakesOverAndRedraws) {
  Presented p({.now = SteadyNow});  // the child idles in real time
  struct termios before = p.pty.Modes();
  p.Put(7, 7, "STOP", 0x4E);  // the child's page is a copy of this one
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = 0;
  InChild(
      [&] {
        close(go[1]);
        InstallSignalHandlers();
        p.presenter.TakeOver();
        p.presenter.Flush();
        // Idles as a run does until told to end.
        for (;;) {
          struct pollfd in {
            go[0], POLLIN, 0
          };
          if (poll(&in, 1, 5) > 0) break;
          p.presenter.Idle();
        }
        p.presenter.Restore();
      },
      &pid, false);
  close(go[0]);
  ASSERT_TRUE(WaitForModes(p.pty, true));
  p.Received();

  kill(pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(p.pty.Modes().c_lflag, before.c_lflag);
  std::string stopped = p.Received();
  EXPECT_NE(stopped.find("\x1b[?25h"), std::string::npos);
  EXPECT_TRUE(p.screen.cursorShown);

  kill(pid, SIGCONT);
  ASSERT_TRUE(WaitForModes(p.pty, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string continued = p.Received();
  EXPECT_FALSE(p.screen.cursorShown);
  EXPECT_GE(continued.size(), 2000u) << "redrawn whole";
  p.ExpectShowsPage();

  ASSERT_EQ(write(go[1], "x", 1), 1);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  close(go[1]);
  EXPECT_EQ(p.pty.Modes().c_lflag, before.c_lflag);
}

TEST_F(SignalTest, KeyPromptRestoresModesOnASignal) {
  Pty pty;
  struct termios before = pty.Modes();
  pid_t pid = 0;
  InChild(
      [&] {
        dup2(pty.slave, STDIN_FILENO);
        InstallSignalHandlers();
        WaitForAnyKey();
        _exit(3);
      },
      &pid, false);
  ASSERT_TRUE(WaitForModes(pty, true));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
}

TEST_F(SignalTest, KeyPromptDiscardsTypedAheadAndReadsOneKeyUnshown) {
  Pty pty;
  struct termios before = pty.Modes();
  ASSERT_EQ(write(pty.master, "typed ahead\n", 12), 12);
  pid_t pid = 0;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  InChild(
      [&] {
        dup2(pty.slave, STDIN_FILENO);
        WaitForAnyKey();
        // Whatever is left after the key is still readable here.
        fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
        char rest[64];
        ssize_t n = read(STDIN_FILENO, rest, sizeof rest);
        ssize_t w = write(done[1], rest, n > 0 ? static_cast<size_t>(n) : 0);
        (void)w;
        _exit(0);
      },
      &pid, false);
  close(done[1]);
  ASSERT_TRUE(WaitForModes(pty, true));
  // Past the delay and the emptying of the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pty.Drain();  // the echo of what was typed ahead
  ASSERT_EQ(write(pty.master, "z", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  char rest[64];
  EXPECT_EQ(read(done[0], rest, sizeof rest), 0) << "nothing left over";
  close(done[0]);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  // Not echoed: the terminal side received nothing.
  EXPECT_EQ(pty.Drain(), "");
}

}  // namespace
}  // namespace morlaven::platform
