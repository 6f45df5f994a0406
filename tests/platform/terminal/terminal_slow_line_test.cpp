// The presenter on a slow line: frames held back while the line is still
// sending, and frames made of as few bytes as their cells need, with the
// same cells whatever the output modes let the cursor controls do.

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/pc/display.h"
#include "platform/terminal/terminal.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

int queuedBytes = 0;
int QueuedBytes(int) { return queuedBytes; }

TEST(SlowLineTest, NoFrameIsComposedWhileTheLastIsStillGoingOut) {
  queuedBytes = 0;
  Presented p({.outputQueued = QueuedBytes});
  p.presenter.TakeOver();
  p.presenter.Idle();
  ASSERT_EQ(p.presenter.framesSent(), 1u);
  p.Received();

  // The line still holds bytes of the last frame: cells change, periods
  // pass, and nothing is added behind them.
  queuedBytes = 1200;
  for (int step = 0; step < 5; ++step) {
    p.Put(step, 0, "ABC", 0x1E);
    fakeNow += TerminalPresenter::kFrameNanos;
    p.presenter.Idle();
  }
  EXPECT_EQ(p.presenter.framesSent(), 1u);
  EXPECT_EQ(p.pty.Drain(), "");

  // Drained: one frame with everything that changed meanwhile.
  queuedBytes = 0;
  fakeNow += TerminalPresenter::kFrameNanos;
  p.presenter.Idle();
  EXPECT_EQ(p.presenter.framesSent(), 2u);
  p.Received();
  p.ExpectShowsPage();

  // A pause starts with its picture sent, however full the line is.
  queuedBytes = 1200;
  p.Put(9, 9, "PAUSE", 0x4F);
  p.presenter.Flush();
  EXPECT_EQ(p.presenter.framesSent(), 3u);
  p.Received();
  p.ExpectShowsPage();
  queuedBytes = 0;
  p.presenter.Restore();
}

// The output modes a terminal may be in, the options, and what each lets
// the frames use.
struct Modes {
  const char* name;
  tcflag_t set, clear;  // c_oflag bits
  bool utf8, erase;
  bool tabs, returns;  // HT, and CR, may be sent
};

void SetOutputModes(const Pty& pty, const Modes& modes) {
  struct termios t = pty.Modes();
  t.c_oflag = (t.c_oflag & ~modes.clear) | modes.set;
  tcsetattr(pty.slave, TCSANOW, &t);
}

// The backdrop and a panel, then the dissolve's order (within every block
// of eight columns, from both edges in) in 32 frames: after every frame the
// terminal shows the page.
std::string DrawAndDissolve(Presented& p) {
  for (int row = 0; row < 25; ++row) {
    p.Put(row, 0, std::string(79, '\xB1'), 0x07);
  }
  p.Put(10, 20, std::string(30, ' '), 0x3F);
  p.Put(11, 20, " Welcome file now installed ! ", 0x3E);
  p.Put(12, 20, std::string(30, '\xCD'), 0x3F);
  p.presenter.Flush();
  std::string bytes = p.Received();
  p.ExpectShowsPage();
  const int order[] = {0, 7, 1, 6, 2, 5, 3, 4};
  int stored = 0;
  for (const int pass : order) {
    for (int cell = pass; cell < 2000; cell += 8) {
      p.Cell(cell / 80, cell % 80)[0] = ' ';
      p.Cell(cell / 80, cell % 80)[1] = 0x07;
      if (++stored % 63 == 0) {
        p.presenter.Flush();
        bytes += p.Received();
        p.ExpectShowsPage();
      }
    }
  }
  p.presenter.Flush();
  bytes += p.Received();
  p.ExpectShowsPage();
  return bytes;
}

TEST(SlowLineTest, TheSameCellsWhateverTheCursorControlsMayDo) {
  const Modes cases[] = {
      {"CR LF as sent, tabs", 0, ONLCR, true, true, true, true},
      {"LF sent as CR LF", OPOST | ONLCR, 0, true, true, true, true},
      {"no output processing", 0, OPOST, true, true, true, true},
      {"tabs expanded", OPOST | TAB3, 0, true, true, false, true},
      {"CR sent as LF", OPOST | OCRNL, 0, true, true, true, false},
      {"no column 0 CR", OPOST | ONOCR, 0, true, true, true, false},
      {"raw bytes, GNU screen", OPOST | ONLCR, 0, false, false, true, true},
  };
  for (const Modes& c : cases) {
    SCOPED_TRACE(c.name);
    Presented p({.utf8 = c.utf8, .erase = c.erase});
    SetOutputModes(p.pty, c);
    p.presenter.TakeOver();
    const std::string bytes = DrawAndDissolve(p);
    EXPECT_EQ(bytes.find('\t') != std::string::npos, c.tabs);
    if (!c.returns) {
      EXPECT_EQ(bytes.find('\r'), std::string::npos);
    }
    // An erase of characters: ESC [ digits X.
    bool erased = false;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 2)) {
      std::size_t end = bytes.find_first_not_of("0123456789", at + 2);
      erased = erased || (end != std::string::npos && bytes[end] == 'X');
    }
    EXPECT_EQ(erased, c.erase);
    p.presenter.Restore();
  }
}

int64_t waited = 0;
void FakeWait(int64_t nanos) {
  waited += nanos;
  fakeNow += nanos;
}

void DeclareSpeed(const Pty& pty, speed_t speed) {
  struct termios t = pty.Modes();
  cfsetospeed(&t, speed);
  tcsetattr(pty.slave, TCSANOW, &t);
}

TEST(SlowLineTest, APauseStartsOnceADeclaredSlowLineHasCarriedItsPicture) {
  // A pty sends at once whatever speed it declares: below 38,400 bit/s the
  // pause waits the time the picture takes at that speed (ten bits a
  // byte), and frames are held back meanwhile; faster, nothing waits.
  struct Case {
    speed_t speed;
    int bits;  // 0: nothing waits
  };
  const Case cases[] = {
      {B2400, 2400}, {B9600, 9600}, {B19200, 19200}, {B38400, 0}, {B115200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Presented p({.wait = FakeWait});
    DeclareSpeed(p.pty, c.speed);
    waited = 0;
    p.presenter.TakeOver();
    for (int row = 0; row < 25; ++row) {
      p.Put(row, 0, std::string(79, '\xB1'), 0x07);
    }
    p.Put(11, 20, " Welcome file now installed ! ", 0x3E);
    p.presenter.Flush();
    const auto sent = static_cast<int64_t>(p.presenter.bytesSent());
    const int64_t expected =
        c.bits > 0 ? sent * 10 * 1'000'000'000 / c.bits : 0;
    EXPECT_NEAR(static_cast<double>(waited), static_cast<double>(expected),
                1e3);
    p.Received();
    p.ExpectShowsPage();
    if (c.bits == 0) {
      p.presenter.Restore();
      continue;
    }
    // A frame goes out; the next is held while the line carries it, then
    // sent with everything that changed meanwhile.
    const uint64_t frames = p.presenter.framesSent();
    fakeNow += TerminalPresenter::kFrameNanos;
    p.Put(3, 0, std::string(60, 'A'), 0x1E);
    p.presenter.Idle();
    EXPECT_EQ(p.presenter.framesSent(), frames + 1);
    p.Put(4, 0, "B", 0x1E);
    fakeNow += TerminalPresenter::kFrameNanos;
    p.presenter.Idle();
    EXPECT_EQ(p.presenter.framesSent(), frames + 1);
    fakeNow += 1'000'000'000;
    p.presenter.Idle();
    EXPECT_EQ(p.presenter.framesSent(), frames + 2);
    p.Received();
    p.ExpectShowsPage();
    // What others write to the screen's terminal (the fatal report) is
    // carried too: the key prompt waits for it.
    p.presenter.AwaitLine();
    waited = 0;
    p.presenter.Carried(p.pty.slave, 960);
    p.presenter.AwaitLine();
    EXPECT_NEAR(static_cast<double>(waited), 9600.0 * 1e9 / c.bits, 1e3);
    p.presenter.Restore();
  }
}

}  // namespace
}  // namespace morlaven::platform
