#pragma once
// The terminal presenter: page 0 of the emulated display shown on the
// controlling terminal. It decides when a frame goes out and what it holds;
// the bytes come from the escape writer (escape_writer.h), the cells that
// changed from the damage (damage.h), the modes and the take-over and
// give-back bytes from terminal_modes.h, a signal's from signal_bytes.h.

#include <cstdint>
#include <string>

#include "platform/pc/display.h"
#include "platform/pc/presentation.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/damage.h"
#include "platform/terminal/environment.h"
#include "platform/terminal/escape_writer.h"
#include "platform/terminal/terminal_modes.h"

namespace morlaven::platform {

struct TerminalOptions {
  bool utf8 = true;
  ColourMode colour = ColourMode::kIndexed;
  // Without UTF-8: the bytes of the locale's 8-bit set; nullptr: code page
  // 437's own.
  const GlyphTable* glyphs = nullptr;
  // NO_COLOR: the monochrome display's attributes (no erases, which take a
  // colour); `underline` where the terminal shows SGR 4 as one.
  bool mono = false;
  bool underline = true;
  // Whether an erase fills the cells with the current background, as every
  // terminal does but GNU screen (which leaves them in its own colours):
  // runs of blanks then go out as one erase.
  bool erase = false;
  // Steady time in nanoseconds; nullptr: the steady clock. For tests.
  int64_t (*now)() = nullptr;
  // Bytes written to `fd` that the line has not sent yet; nullptr: what
  // the kernel says (TIOCOUTQ). For tests.
  int (*outputQueued)(int fd) = nullptr;
  // Waits `nanos` nanoseconds; nullptr: sleeps. For tests.
  void (*wait)(int64_t nanos) = nullptr;
};

class TerminalPresenter final : public Presentation {
 public:
  // At most about 60 frames a second.
  static constexpr int64_t kFrameNanos = 1'000'000'000 / 60;

  // From the environment: /dev/tty when there is one and TERM allows it,
  // else headless. The glyph encoding is decided either way.
  TerminalPresenter();
  // On `fd`, a terminal that stays the caller's; fd < 0: headless.
  TerminalPresenter(int fd, TerminalOptions options);
  ~TerminalPresenter() override;
  TerminalPresenter(const TerminalPresenter&) = delete;
  TerminalPresenter& operator=(const TerminalPresenter&) = delete;

  // The display whose page 0 and firmware cursor are shown. It may be
  // destroyed before the presenter: Restore() first for the last frame.
  void Attach(const Display& display) {
    display_ = &display;
    damage_.Watch(display.Page0());
  }

  void TakeOver() override;
  void Idle() override;
  void Flush() override;
  void Restore() override;
  bool Headless() const override { return fd_ < 0; }

  // Whether the screen was shown on the terminal that `fd` is (standard
  // error, say).
  bool Shows(int fd) const;
  // After Restore, before the first line written to that terminal: the
  // cursor to column 1 of a fresh line below the picture. Once.
  void StartLineBelow();

  // The terminal's file descriptor (-1 when headless): the keyboard watches it.
  int fd() const { return fd_; }
  const TerminalOptions& options() const { return options_; }
  // `bytes` written to the terminal `fd` by others (the fatal report on
  // standard output): where it is the screen's terminal, its line carries
  // them too.
  void Carried(int fd, std::size_t bytes);
  // Where the terminal's output speed is declared slow, returns once
  // everything sent has had the time it takes at that speed: a pause, a key
  // wait and the key prompt start with their picture at the caller.
  void AwaitLine();

  // What the environment's MORLAVEN_CHARSET got wrong, if anything.
  const std::string& charsetComplaint() const { return charsetComplaint_; }
  // After the run: the one line saying that glyphs the locale's 8-bit set
  // lacks were shown as ASCII stand-ins; empty when none was.
  std::string StandInNotice() const;
  // What was sent to the terminal so far.
  uint64_t bytesSent() const { return bytesSent_; }
  uint64_t framesSent() const { return framesSent_; }

 private:
  static constexpr int kRows = Display::kScreenRows;
  static constexpr int kColumns = Display::kScreenColumns;
  static constexpr int kCells = kRows * kColumns;
  // A terminal of 80 x 24 shows all but the last row without a notice.
  static constexpr int kNoticeBelowRows = 24;

  int64_t Now() const;
  void QuerySize();
  // Below 80 x 24 either way the terminal's last row holds a notice of the
  // size the screen needs; the screen's rows above it are shown.
  bool NoticeShown() const;
  int ShownRows() const;
  void AppendNotice();
  // Idle and Flush: a redraw request taken, then a frame if anything
  // changed; `paced`: only once a frame period is over.
  void Present(bool paced);
  // Builds and sends one frame: the cells that differ from what the
  // terminal shows, then the cursor.
  void SendFrame();
  bool Changed() const;
  void AppendCursor();
  void Send(const std::string& bytes);
  // Colours, autowrap, cursor (at `row`, `column`) and modes put back.
  void PutBack(int row, int column);
  // What the terminal holds now, for the give-back's bytes.
  GiveBack GiveBackState() const;
  // Whether the line still carries the last frame: the kernel's queue (a
  // serial line), or the time a declared slow speed takes (a pty).
  bool OutputQueued() const;
  // `bytes` more on the line.
  void Carry(std::size_t bytes);

  int fd_ = -1;
  bool ownsFd_ = false;
  TerminalOptions options_;
  std::string charsetComplaint_;
  // The locale's 8-bit set, where its bytes are sent.
  GlyphTable glyphTable_;
  std::string eightBit_;
  const Display* display_ = nullptr;
  bool takenOver_ = false;
  bool restored_ = false;
  bool lineStarted_ = false;
  bool broken_ = false;  // a write failed for good: the terminal is gone
  TerminalModes modes_;

  int terminalRows_ = kRows;
  int terminalColumns_ = kColumns;

  // What the terminal shows of page 0, and the writer of the bytes that
  // change it.
  Damage damage_;
  EscapeWriter writer_;
  // The take-over has just cleared the terminal: the first frame need not.
  bool justCleared_ = false;
  // The firmware cursor as of the last frame, and the terminal's cursor.
  bool cursorVisible_ = false;
  int cursorRow_ = -1;
  int cursorColumn_ = -1;
  bool terminalCursorShown_ = false;

  // A declared output speed below 38,400 bit/s (0: none), and when the line
  // is done with what was sent, at that speed.
  int lineBits_ = 0;
  int64_t lineFreeAt_ = 0;

  int64_t lastFrame_ = 0;
  bool anyFrame_ = false;
  uint64_t bytesSent_ = 0;
  uint64_t framesSent_ = 0;
};

}  // namespace morlaven::platform
