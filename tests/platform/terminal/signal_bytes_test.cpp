// What a signal sends to the terminal: the give-back with the cursor on a
// fresh line below the picture, handed to the handlers beforehand and
// taken back from them once the terminal is given back.

#include "platform/terminal/signal_bytes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/signals.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using pty_test::Pty;

TEST(SignalBytesTest, TheShellSpeaksNextOnAFreshLineBelowThePicture) {
  struct Case {
    const char* what;
    GiveBack state;
    std::string bytes;
  };
  const std::vector<bool> none(25, false);
  std::vector<bool> lower = none;
  for (int r = 1; r < 25; ++r) lower[static_cast<std::size_t>(r)] = true;
  const Case cases[] = {
      // The cursor on the picture's last row, then a line feed: the prompt
      // comes below it, column 1 (a 25-row terminal scrolls a row).
      {"the whole picture",
       {25, 80, 25, false, none},
       "\x1b[0m\x1b[?7h\x1b[25;1H\x1b[?25h\n"},
      {"rows with nothing to see",
       {25, 80, 25, false, lower},
       "\x1b[0m\x1b[2H\x1b[J\x1b[?7h\x1b[25;1H\x1b[?25h\n"},
      // With a notice the fresh line is the notice's row, emptied.
      {"a notice below",
       {24, 80, 23, true, none},
       "\x1b[0m\x1b[24H\x1b[2K\x1b[?7h\x1b[23;1H\x1b[?25h\n"},
      {"nothing shown yet",
       {25, 80, 0, false, {}},
       "\x1b[0m\x1b[?7h\x1b[1;1H\x1b[?25h\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignalRestoreBytes(c.state), c.bytes) << c.what;
  }
}

// The bytes a child sends to the terminal as SIGTERM ends it, after
// `prepare`.
template <typename Prepare>
std::string SentOnSigterm(Pty& pty, Prepare prepare) {
  const pid_t child = fork();
  if (child == 0) {
    InstallSignalHandlers();
    prepare();
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  return pty.Drain();
}

TEST(SignalBytesTest, TheHandlersSendTheLatestBytesUntilDisarmed) {
  GiveBack first{25, 80, 25, false, std::vector<bool>(25, false)};
  GiveBack later = first;
  later.blankRows[24] = true;
  // The terminal's own output processing turns the line feed into CR LF.
  auto seen = [](const GiveBack& state) {
    std::string bytes = SignalRestoreBytes(state);
    bytes.insert(bytes.size() - 1, 1, '\r');
    return bytes;
  };
  Pty pty;
  EXPECT_EQ(SentOnSigterm(pty,
                          [&] {
                            SignalBytes::Update(pty.slave, first);
                            SignalBytes::Update(pty.slave, later);
                          }),
            seen(later));
  EXPECT_EQ(SentOnSigterm(pty,
                          [&] {
                            SignalBytes::Arm(pty.slave, "\x1b[?25l", nullptr);
                            SignalBytes::Update(pty.slave, first);
                            SignalBytes::Disarm();
                          }),
            "");
}

}  // namespace
}  // namespace morlaven::platform
