// The terminal's modes while the screen is shown: the key-watching modes,
// what the output modes leave of the cursor controls and the line's speed,
// the take-over and give-back bytes, and the modes taken and put back on a
// pseudo-terminal.

#include "platform/terminal/terminal_modes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/signals.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using pty_test::Count;
using pty_test::Pty;

// The starting modes differ from the wanted result on purpose: VMIN 0 with VTIME 5 lets a read
// return empty after half a second, so finding 1 and 0 afterwards proves that both were set, not
// merely carried over.
TEST(TerminalModesTest, KeysAreWatchedOneAtATimeAndCtrlCStaysASignal) {
  struct termios saved {};
  saved.c_iflag = ICRNL | IXON;
  saved.c_oflag = OPOST | ONLCR;
  saved.c_cflag = CS8 | CREAD;
  saved.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  saved.c_cc[VMIN] = 0;
  saved.c_cc[VTIME] = 5;
  saved.c_cc[VINTR] = 3;
  cfsetospeed(&saved, B2400);
  const struct termios watching = KeyWatchModes(saved);
  // ICANON and ECHO go, so keys arrive without Enter and are not drawn over the picture. ISIG must
  // stay: with it, the VINTR character (3, Ctrl-C) raises SIGINT and is not read as a key.
  EXPECT_EQ(watching.c_lflag, static_cast<tcflag_t>(ECHOE | ISIG | IEXTEN));
  EXPECT_EQ(watching.c_iflag, saved.c_iflag);
  EXPECT_EQ(watching.c_oflag, saved.c_oflag);
  EXPECT_EQ(watching.c_cflag, saved.c_cflag);
  EXPECT_EQ(watching.c_cc[VMIN], 1);
  EXPECT_EQ(watching.c_cc[VTIME], 0);
  EXPECT_EQ(watching.c_cc[VINTR], 3);
  EXPECT_EQ(cfgetospeed(&watching), static_cast<speed_t>(B2400));
}

// 0 stands for "no slow line". 19,200 is the fastest speed that still counts, and B0, which means
// hang up, is no speed either.
TEST(TerminalModesTest, OnlyASlowDeclaredOutputSpeedCounts) {
  // A pseudo-terminal's own 38,400 and anything faster is no slow line.
  const std::pair<speed_t, int> cases[] = {
      {B50, 50},   {B300, 300}, {B2400, 2400}, {B19200, 19200},
      {B38400, 0}, {B57600, 0}, {B115200, 0},  {B0, 0},
  };
  for (const auto& [speed, bits] : cases) {
    struct termios modes {};
    cfsetospeed(&modes, speed);
    EXPECT_EQ(DeclaredSlowSpeed(modes), bits) << speed;
  }
}

// The flags besides OPOST act only while OPOST is set, which is why the second raw case expects
// the same as the first. With OPOST and ONLCR an LF goes out as CR LF, so LF alone reaches column
// 1.
TEST(TerminalModesTest, CursorControlsAsTheOutputModesPassThemOn) {
  struct Case {
    const char* what;
    tcflag_t output;
    bool lineControls, tabsMove, newlineReturns;
  };
  // TAB1 and TAB3 are values of one field. On Linux TAB1's bit is also part of TAB3, so the field
  // has to be compared whole under TABDLY; testing for a shared bit would take delayed tabs for
  // expanded ones.
  const Case cases[] = {
      {"raw", 0, true, true, false},
      {"raw, the processing flags ignored", ONLCR | OCRNL | TAB3, true, true,
       false},
      {"processed", OPOST, true, true, false},
      {"processed, ONLCR", OPOST | ONLCR, true, true, true},
      {"CR as LF", OPOST | OCRNL, false, true, false},
      {"no CR on column 1", OPOST | ONOCR, false, true, false},
      {"LF returns", OPOST | ONLRET, false, true, false},
      {"tabs expanded", OPOST | ONLCR | TAB3, true, false, true},
      {"tabs delayed", OPOST | TAB1, true, true, false},
  };
  for (const Case& c : cases) {
    struct termios modes {};
    modes.c_oflag = c.output;
    const CursorControls controls = CursorControlsOf(modes);
    EXPECT_EQ(controls.lineControls, c.lineControls) << c.what;
    EXPECT_EQ(controls.tabsMove, c.tabsMove) << c.what;
    EXPECT_EQ(controls.newlineReturns, c.newlineReturns) << c.what;
  }
}

// Old stops are cleared and the cursor sent home before the first stop is set, since each step
// counts eight columns from the last. 80 columns give (80 - 1) / 8 = 9 stops, the last at 73; 81
// give a tenth at 81. One step too many would halt at the right edge and leave a stray stop there.
TEST(TerminalModesTest, TheTakeOverSetsATabStopEveryEightColumns) {
  const std::string start =
      "\x1b[?25l\x1b[?7l\x1b[0m\x1b[r\x1b[?6l\x1b[4l\x1b[3g\x1b[H";
  const std::string end = "\x1b[H\x1b[2J";
  const std::string stop = "\x1b[8C\x1bH";
  struct Case {
    int columns;
    std::size_t stops;
  };
  // Stops at 9, 17, ... within the width; no wider than kTabStopColumns.
  const Case cases[] = {{0, 0},   {8, 0},    {9, 1},      {80, 9},
                        {81, 10}, {132, 16}, {1024, 127}, {5000, 127}};
  for (const Case& c : cases) {
    const std::string bytes = TakeOverBytes(c.columns);
    // Fatal checks, because the middle is cut out by subtracting unsigned sizes, which would wrap
    // on too short a string.
    ASSERT_EQ(bytes.substr(0, start.size()), start) << c.columns;
    ASSERT_EQ(bytes.substr(bytes.size() - end.size()), end) << c.columns;
    const std::string middle =
        bytes.substr(start.size(), bytes.size() - start.size() - end.size());
    // The count and the length together show that the middle holds stops and nothing else.
    EXPECT_EQ(Count(middle, stop), c.stops) << c.columns;
    EXPECT_EQ(middle.size(), c.stops * stop.size()) << c.columns;
  }
}

// Rows and columns go in counted from 0 and come out counted from 1: row 10, column 4 becomes
// 11;5.
TEST(TerminalModesTest, TheGiveBackClearsRowsWithNothingToSeeAndClips) {
  struct Case {
    const char* what;
    GiveBack state;
    int row, column;
    std::string bytes;
  };
  // The colours are reset ahead of the erases, as many terminals fill erased cells with the
  // current background.
  const std::string on = "\x1b[0m";
  const std::string off = "\x1b[?7h";
  const std::vector<bool> none(25, false);
  std::vector<bool> third = none;
  third[2] = true;
  std::vector<bool> tail = none;
  // Blank rows that run to the picture's end need one erase to the end of the screen, from row 21
  // here. It also covers a notice on row 24, which then gets no erase of its own.
  for (int r = 20; r < 25; ++r) tail[static_cast<std::size_t>(r)] = true;
  std::vector<bool> both = tail;
  both[2] = true;
  const Case cases[] = {
      {"nothing blank",
       {25, 80, 25, false, none},
       24,
       0,
       on + off + "\x1b[25;1H\x1b[?25h"},
      {"one row blank",
       {25, 80, 25, false, third},
       10,
       4,
       on + "\x1b[3H\x1b[2K" + off + "\x1b[11;5H\x1b[?25h"},
      {"the last rows blank: one erase",
       {25, 80, 25, false, both},
       0,
       0,
       on + "\x1b[3H\x1b[2K\x1b[21H\x1b[J" + off + "\x1b[1;1H\x1b[?25h"},
      {"a notice below",
       {24, 80, 23, true, none},
       22,
       0,
       on + "\x1b[24H\x1b[2K" + off + "\x1b[23;1H\x1b[?25h"},
      {"a notice taken by the erase",
       {24, 80, 23, true, tail},
       22,
       0,
       on + "\x1b[21H\x1b[J" + off + "\x1b[23;1H\x1b[?25h"},
      {"clipped to the terminal",
       {12, 40, 11, true, {}},
       30,
       100,
       on + "\x1b[12H\x1b[2K" + off + "\x1b[12;40H\x1b[?25h"},
      {"rows beyond those known are not blank",
       {25, 80, 25, false, {true}},
       0,
       0,
       on + "\x1b[1H\x1b[2K" + off + "\x1b[1;1H\x1b[?25h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GiveBackBytes(c.state, c.row, c.column), c.bytes) << c.what;
  }
}

// The modes belong to the terminal device, not to a process, so the parent can read through its
// own descriptor what the child left behind.
TEST(TerminalModesTest, ModesTakenArePutBackAlsoByASignalInBetween) {
  Pty pty;
  const struct termios before = pty.Modes();
  // Without line mode at the start, the later comparisons could pass with nothing changed.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  TerminalModes modes;
  ASSERT_TRUE(modes.Take(pty.slave));
  EXPECT_TRUE(modes.have());
  EXPECT_EQ(modes.saved().c_lflag, before.c_lflag);
  const struct termios during = pty.Modes();
  EXPECT_EQ(during.c_lflag, modes.watching().c_lflag);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  modes.GiveBack(pty.slave);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  // Called before the fork because the child inherits a copy of this process's state, including
  // whatever the first take left.
  SetTerminalModes(ModesOwner::kPresenter, -1, nullptr);

  // Taken, and a signal comes before the give-back: the handler puts the
  // saved modes back before the run ends.
  const pid_t child = fork();
  // Neither death by signal nor _exit runs destructors, so the child's modes can come back only
  // through the handler. Codes 2 and 3 are ordinary exits, which fail the WIFSIGNALED check and
  // show in its message which step went wrong.
  if (child == 0) {
    InstallSignalHandlers();
    TerminalModes taken;
    if (!taken.Take(pty.slave)) _exit(2);
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);

  // A descriptor that is no terminal has no modes to take or give back.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  TerminalModes none;
  EXPECT_FALSE(none.Take(pipeFds[1]));
  EXPECT_FALSE(none.have());
  // Giving back without a successful take has to be harmless; the test only needs the call to
  // return.
  none.GiveBack(pipeFds[1]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace morlaven::platform
