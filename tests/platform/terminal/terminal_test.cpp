// The terminal presenter, in-process on a pseudo-terminal.

#include "platform/terminal/terminal.h"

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

#include "platform/pc/cp437.h"
#include "platform/pc/display.h"
#include "platform/pc/palette.h"
#include "platform/signals.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

TEST(PresenterTest, NothingIsSentBeforeTheTakeOver) {
  Presented p;
  p.Put(0, 0, "HELLO", 0x1E);
  p.presenter.Idle();
  p.presenter.Flush();
  EXPECT_EQ(p.pty.Drain(), "");
  EXPECT_EQ(p.presenter.bytesSent(), 0u);
  // Nor at the end of a run that never took the terminal over.
  p.presenter.Restore();
  EXPECT_EQ(p.pty.Drain(), "");
}

TEST(PresenterTest, TakeOverSetsModesHidesCursorAndClears) {
  Presented p;
  struct termios before = p.pty.Modes();
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  p.presenter.TakeOver();
  std::string bytes = p.Received();
  // Whatever an earlier program left: no scrolling region, origin and
  // insert modes off, tab stops every eight columns; then the clear.
  std::string stops;
  for (int stop = 8; stop < 80; stop += 8) stops += "\x1b[8C\x1bH";
  EXPECT_EQ(bytes,
            "\x1b[?25l\x1b[?7l\x1b[0m\x1b[r\x1b[?6l\x1b[4l\x1b[3g\x1b[H" +
                stops + "\x1b[H\x1b[2J");
  struct termios during = p.pty.Modes();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must stay SIGINT";
  EXPECT_EQ(during.c_cc[VMIN], 1);
  // A second take-over does nothing.
  p.presenter.TakeOver();
  EXPECT_EQ(p.pty.Drain(), "");
  p.presenter.Restore();
}

TEST(PresenterTest, FirstFrameOnceThenOnlyChangedCells) {
  Presented p;
  p.presenter.TakeOver();
  p.Received();
  p.Put(2, 10, "MORLAVEN", 0x31);
  p.presenter.Flush();
  std::string first = p.Received();
  EXPECT_EQ(p.presenter.framesSent(), 1u);
  // Every cell once: 2000 glyphs of one byte each here, plus moves and SGRs.
  EXPECT_GE(first.size(), 2000u);
  EXPECT_LT(first.size(), 2400u);
  p.ExpectShowsPage();
  EXPECT_FALSE(p.screen.cursorShown);
  EXPECT_FALSE(p.screen.autowrap);

  // Nothing changed: nothing sent, by Flush or by Idle.
  uint64_t sent = p.presenter.bytesSent();
  p.presenter.Flush();
  fakeNow += TerminalPresenter::kFrameNanos;
  p.presenter.Idle();
  EXPECT_EQ(p.presenter.bytesSent(), sent);
  EXPECT_EQ(p.pty.Drain(), "");

  // Three cells in a row, one two cells on, and one elsewhere in another
  // colour.
  p.Put(10, 20, "ABC", 0x4E);
  p.Put(10, 25, "D", 0x4E);
  p.Put(24, 79, "\xB1", 0x07);
  p.presenter.Flush();
  std::string delta = p.Received();
  p.ExpectShowsPage();
  EXPECT_LT(delta.size(), 60u) << delta;
  // One move for the run of three, one for the far cell; an SGR for each
  // change of attribute only.
  EXPECT_EQ(Count(delta, "H"), 2u) << delta;
  EXPECT_EQ(Count(delta, "m"), 2u) << delta;
  // A gap on the same row is skipped forward, not positioned anew.
  EXPECT_NE(delta.find("\x1b[11;21H\x1b[93;41mABC\x1b[2CD"), std::string::npos)
      << delta;
  EXPECT_NE(delta.find("\x1b[25;80H\x1b[37;40m▒"), std::string::npos) << delta;
  p.presenter.Restore();
}

TEST(PresenterTest, ColoursFollowThePcToAnsiOrder) {
  // The cell before, the cell, and the SGR the cell gives in indexed
  // colour: only what changed from the cell before; a blink that ends
  // starts afresh.
  struct Case {
    uint8_t before, attribute;
    std::string sgr;
  };
  const Case cases[] = {
      {0x00, 0x01, "\x1b[34m"},       // blue
      {0x00, 0x04, "\x1b[31m"},       // red
      {0x00, 0x03, "\x1b[36m"},       // cyan
      {0x00, 0x06, "\x1b[33m"},       // brown
      {0x00, 0x0C, "\x1b[91m"},       // light red
      {0x00, 0x09, "\x1b[94m"},       // light blue
      {0x00, 0x1F, "\x1b[97;44m"},    // white on blue
      {0x07, 0x4E, "\x1b[93;41m"},    // yellow on red
      {0x00, 0x8E, "\x1b[93;5m"},     // blinking yellow
      {0x07, 0xF0, "\x1b[30;47;5m"},  // blinking black on grey
      {0x1F, 0x10, "\x1b[30m"},       // the background kept
      {0x1F, 0x0F, "\x1b[40m"},       // the foreground kept
      {0x8E, 0x0E, "\x1b[0;93;40m"},  // the blink ends
      {0x8E, 0xCE, "\x1b[41m"},       // still blinking
  };
  for (const Case& c : cases) {
    Presented p;
    p.presenter.TakeOver();
    p.presenter.Flush();
    p.Received();
    p.Put(5, 5, "WX", c.before);
    p.Put(5, 6, "X", c.attribute);
    p.presenter.Flush();
    std::string delta = p.Received();
    EXPECT_NE(delta.find("W" + c.sgr + "X"), std::string::npos)
        << "attribute " << int(c.attribute) << ": " << delta;
    p.ExpectShowsPage();
    p.presenter.Restore();
  }
}

TEST(PresenterTest, TrueColourSendsThePcPalette) {
  Presented p({.utf8 = true, .colour = ColourMode::kTrueColour});
  p.presenter.TakeOver();
  p.Put(0, 0, "B", 0x16);  // brown on blue
  p.Put(0, 1, "Z", 0x8E);  // blinking yellow
  p.presenter.Flush();
  std::string bytes = p.Received();
  // Each 24-bit colour in a sequence of its own, with one more parameter
  // at most (an SGR of 11 is dropped by some emulators).
  EXPECT_NE(bytes.find("\x1b[0;38;2;170;85;0m\x1b[48;2;0;0;170mB"),
            std::string::npos);
  // Then only what changed: both colours, and the blink.
  EXPECT_NE(bytes.find("B\x1b[38;2;255;255;85m\x1b[48;2;0;0;0;5mZ"),
            std::string::npos);
  p.ExpectShowsPage();
  p.presenter.Restore();
}

TEST(PresenterTest, GlyphsAsUtf8OrRawBytes) {
  for (bool utf8 : {true, false}) {
    Presented p({.utf8 = utf8});
    p.presenter.TakeOver();
    p.presenter.Flush();
    p.Received();
    p.Put(3, 0, std::string("\x01\xB1\xCD\xDB\xFE\x7F", 6) + '\0', 0x07);
    p.presenter.Flush();
    std::string delta = p.Received();
    std::string expected = utf8 ? "☺▒═█■⌂ " : " \xB1\xCD\xDB\xFE  ";
    EXPECT_NE(delta.find("\x1b[4H" + expected), std::string::npos)
        << (utf8 ? "utf8: " : "raw: ") << delta;
    p.ExpectShowsPage();
    p.presenter.Restore();
  }
}

TEST(PresenterTest, RandomChangesAlwaysEndAsThePage) {
  Presented p;
  p.presenter.TakeOver();
  std::mt19937 random(437);
  for (int frame = 0; frame < 50; ++frame) {
    int changes = static_cast<int>(random() % 40);
    for (int k = 0; k < changes; ++k) {
      int row = static_cast<int>(random() % 25);
      int column = static_cast<int>(random() % 80);
      p.Cell(row, column)[0] = static_cast<uint8_t>(random());
      p.Cell(row, column)[1] = static_cast<uint8_t>(random());
    }
    p.presenter.Flush();
    p.Received();
    p.ExpectShowsPage();
  }
  p.presenter.Restore();
}

TEST(PresenterTest, AtMostOneFrameAPeriodFromIdle) {
  Presented p;
  p.presenter.TakeOver();
  p.presenter.Idle();  // the first frame is due at once
  EXPECT_EQ(p.presenter.framesSent(), 1u);
  p.Put(0, 0, "1", 0x07);
  fakeNow += TerminalPresenter::kFrameNanos / 2;
  p.presenter.Idle();
  EXPECT_EQ(p.presenter.framesSent(), 1u) << "not due yet";
  fakeNow += TerminalPresenter::kFrameNanos / 2;
  p.presenter.Idle();
  EXPECT_EQ(p.presenter.framesSent(), 2u);
  // Flush does not wait for the period.
  p.Put(0, 1, "2", 0x07);
  p.presenter.Flush();
  EXPECT_EQ(p.presenter.framesSent(), 3u);
  p.Received();
  p.ExpectShowsPage();
  p.presenter.Restore();
}

TEST(PresenterTest, ClippedToASmallerTerminalWithANoticeBelow80By24) {
  struct Case {
    int rows, columns;
    int shownRows;       // of the screen, from the top
    const char* notice;  // on the terminal's last row; "" none
  };
  const Case cases[] = {
      {12, 40, 11, "80x25 needed, this is 40x12"},
      {10, 30, 9, "80x25 needed, this is 30x10"},
      {24, 57, 23, "80x25 needed, this is 57x24"},
      {24, 58, 23,
       "MORLAVEN shows an 80 x 25 screen; this terminal is 58 x 24"},
      {5, 20, 4, "80x25 needed, this i"},
      {25, 79, 24,
       "MORLAVEN shows an 80 x 25 screen; this terminal is 79 x 25"},
      {23, 120, 22,
       "MORLAVEN shows an 80 x 25 screen; this terminal is 120 x 23"},
      {40, 60, 25,
       "MORLAVEN shows an 80 x 25 screen; this terminal is 60 x 40"},
      {24, 80, 24, ""},
      {30, 100, 25, ""},
      {1, 80, 0, "MORLAVEN shows an 80 x 25 screen; this terminal is 80 x 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Presented p({}, c.rows, c.columns);
    p.presenter.TakeOver();
    for (int r = 0; r < 25; ++r)
      p.Put(r, 0, std::string(80, static_cast<char>('a' + r % 26)), 7);
    // A visible cursor on the notice's row is not shown there.
    p.display.firmware().cursorShape = 0x0607;
    p.display.firmware().cursorRow[0] = static_cast<uint8_t>(c.rows - 1);
    p.presenter.Flush();
    const std::string bytes = p.Received();
    const int columns = c.columns < 80 ? c.columns : 80;
    p.ExpectShowsPage(c.shownRows, columns);
    // Nothing of the screen below the rows shown, and no move past them.
    for (int r = c.shownRows; r < 25 && r < c.rows; ++r) {
      EXPECT_EQ(p.screen.Attr(r, 0), 0xFF) << "row " << r;
    }
    EXPECT_EQ(bytes.find("\x1b[" + std::to_string(c.rows + 1) + ";"),
              std::string::npos);
    EXPECT_EQ(p.screen.Reversed(c.rows - 1), c.notice);
    if (c.rows < 25 && *c.notice != '\0') {
      EXPECT_FALSE(p.screen.cursorShown);
    }
    // Later frames leave the notice alone.
    p.Put(0, 0, "Z", 0x1E);
    p.presenter.Flush();
    p.Received();
    EXPECT_EQ(p.screen.Reversed(c.rows - 1), c.notice);
    // At exit the notice goes; the screen stays.
    p.presenter.Restore();
    p.Received();
    EXPECT_EQ(p.screen.Reversed(c.rows - 1), "");
    if (c.shownRows > 0) {
      EXPECT_EQ(p.screen.Char(0, 0), 'Z');
    }
  }
}

TEST(PresenterTest, ResizeRedrawsWhole) {
  Presented p({}, 12, 40);
  p.presenter.TakeOver();
  p.Put(20, 70, "Z", 0x1E);
  p.presenter.Flush();
  p.Received();
  EXPECT_EQ(p.screen.Reversed(11).substr(0, 13), "80x25 needed,");
  p.pty.Resize(25, 80);
  p.presenter.Flush();
  EXPECT_EQ(p.pty.Drain(), "") << "no change known yet";
  RequestRedraw();  // as SIGWINCH does
  p.presenter.Flush();
  p.screen.columns = 80;
  std::string bytes = p.Received();
  EXPECT_GE(bytes.size(), 2000u);
  EXPECT_EQ(p.screen.Reversed(11), "") << "the notice is gone";
  p.ExpectShowsPage();
  p.presenter.Restore();
}

TEST(PresenterTest, RestoreLeavesTheTerminalAsFound) {
  Presented p;
  struct termios before = p.pty.Modes();
  p.presenter.TakeOver();
  p.Put(0, 0, "X", 0x4F);
  // The console's cursor at row 12, column 40 (counted from 0: 11, 39).
  p.display.firmware().cursorRow[0] = 11;
  p.display.firmware().cursorColumn[0] = 39;
  p.display.firmware().cursorShape = 0x2607;
  p.presenter.Restore();
  std::string bytes = p.Received();
  // The last frame, then colours, the blank rows below row 1 left in the
  // terminal's own colours, autowrap, cursor place and cursor shown.
  EXPECT_NE(bytes.find("X"), std::string::npos);
  const std::string tail = "\x1b[0m\x1b[2H\x1b[J\x1b[?7h\x1b[12;40H\x1b[?25h";
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  // No cursor-shape sequence (DECSCUSR ends in " q").
  EXPECT_EQ(bytes.find(" q"), std::string::npos);
  EXPECT_TRUE(p.screen.cursorShown);
  EXPECT_TRUE(p.screen.autowrap);
  EXPECT_EQ(p.screen.row(), 11);
  EXPECT_EQ(p.screen.column(), 39);
  struct termios after = p.pty.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  // Restore runs once.
  p.presenter.Restore();
  EXPECT_EQ(p.pty.Drain(), "");
}

TEST(PresenterTest, PutsTheTerminalBackWhenDestroyedAfterTheDisplay) {
  // main makes the presenter first, so the display goes first.
  Pty pty;
  struct termios before = pty.Modes();
  {
    TerminalPresenter presenter(pty.slave, {});
    SteppingPulseClock clock;
    auto display = std::make_unique<Display>(clock, &presenter);
    presenter.Attach(*display);
    presenter.TakeOver();
    display->firmware().cursorRow[0] = 2;
    display->firmware().cursorColumn[0] = 4;
    presenter.Flush();
    display.reset();
  }
  std::string bytes = pty.Drain();
  // Nothing was drawn: every row is blank and left in the terminal's colours.
  const std::string tail = "\x1b[0m\x1b[1H\x1b[J\x1b[?7h\x1b[3;5H\x1b[?25h";
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
}

TEST(PresenterTest, TypedAheadInputSurvivesTakeOverAndRestore) {
  Presented p;
  ASSERT_EQ(write(p.pty.master, "k", 1), 1);
  p.presenter.TakeOver();
  p.presenter.Flush();
  p.presenter.Restore();
  // Still queued, now for a canonical reader: end the line to read it.
  ASSERT_EQ(write(p.pty.master, "\n", 1), 1);
  char buffer[8] = {};
  struct pollfd in {
    p.pty.slave, POLLIN, 0
  };
  ASSERT_EQ(poll(&in, 1, 1000), 1);
  ASSERT_GT(read(p.pty.slave, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 'k');
}

TEST(PresenterTest, AFullOutputIsWrittenOutWhole) {
  // A small non-blocking pipe read slowly: writes come back short or with
  // EAGAIN, and every byte must still go out, in order.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[0], F_SETPIPE_SZ, 4096);
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  SteppingPulseClock clock;
  Display display(clock);
  display.firmware().cursorShape |= Display::kHiddenCursor;
  uint8_t* page = display.Memory(Display::kColourSegment);
  for (int cell = 0; cell < 2000; ++cell) {
    page[cell * 2] = 177;  // three bytes each in UTF-8
    page[cell * 2 + 1] = static_cast<uint8_t>(cell % 128);
  }
  uint64_t sent = 0;
  {
    TerminalPresenter presenter(ends[1], {.utf8 = true});
    presenter.Attach(display);
    presenter.TakeOver();
    presenter.Restore();
    sent = presenter.bytesSent();
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_GT(sent, 6000u);
  EXPECT_EQ(received.size(), sent);
  Screen screen;
  screen.Feed(received, true);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(screen.Char(r, c), 177) << r << "," << c;
      ASSERT_EQ(screen.Attr(r, c), page[(r * 80 + c) * 2 + 1]) << r << "," << c;
    }
  }
}

TEST(PresenterTest, HeadlessWithoutATerminal) {
  TerminalPresenter presenter(-1, {});
  EXPECT_TRUE(presenter.Headless());
  SteppingPulseClock clock;
  Display display(clock, &presenter);
  presenter.Attach(display);
  presenter.TakeOver();
  presenter.Flush();
  presenter.Restore();
  EXPECT_EQ(presenter.bytesSent(), 0u);
}

}  // namespace
}  // namespace morlaven::platform
