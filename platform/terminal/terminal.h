#pragma once
// The terminal presenter: page 0 of the emulated display shown on the
// controlling terminal. The only code that writes escape sequences.

#include <termios.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/pc/display.h"
#include "platform/pc/presentation.h"
#include "platform/terminal/environment.h"

namespace morlaven::platform {

// The terminal modes `saved` with keys watched, not echoed or edited, one
// byte at a time; ISIG stays, so Ctrl-C is SIGINT.
struct termios KeyWatchModes(const struct termios& saved);

struct TerminalOptions {
  bool utf8 = true;
  ColourMode colour = ColourMode::kIndexed;
  // Steady time in nanoseconds; nullptr: the steady clock. For tests.
  int64_t (*now)() = nullptr;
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
  void Attach(const Display& display) { display_ = &display; }

  void TakeOver() override;
  void Idle() override;
  void Flush() override;
  void Restore() override;
  bool Headless() const override { return fd_ < 0; }

  // The terminal's file descriptor (-1 when headless): the keyboard watches it.
  int fd() const { return fd_; }
  const TerminalOptions& options() const { return options_; }
  // What the environment's MORLAVEN_CHARSET got wrong, if anything.
  const std::string& charsetComplaint() const { return charsetComplaint_; }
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
  void AppendCell(int row, int column, uint8_t character, uint8_t attribute);
  void AppendMove(int row, int column);
  void AppendAttribute(uint8_t attribute);
  void AppendCursor();
  void Send(const std::string& bytes);
  // Colours, autowrap, cursor (at `row`, `column`) and modes put back.
  void PutBack(int row, int column);
  // Hands the bytes that give the terminal back after a signal or a stop
  // to the signal handlers.
  void PrepareSignalRestore();
  std::string RestoreBytes(int row, int column) const;

  int fd_ = -1;
  bool ownsFd_ = false;
  TerminalOptions options_;
  std::string charsetComplaint_;
  const Display* display_ = nullptr;
  bool takenOver_ = false;
  bool restored_ = false;
  bool broken_ = false;  // a write failed for good: the terminal is gone
  struct termios savedModes_ {};
  bool haveSavedModes_ = false;

  int terminalRows_ = kRows;
  int terminalColumns_ = kColumns;

  // What the terminal shows: characters and attributes of page 0 as last
  // sent; `shadowValid_` false means nothing is known and all is sent.
  std::array<uint8_t, 2 * kCells> shadow_{};
  bool shadowValid_ = false;
  // The firmware cursor as of the last frame, and the terminal's cursor.
  bool cursorVisible_ = false;
  int cursorRow_ = -1;
  int cursorColumn_ = -1;
  bool terminalCursorShown_ = false;

  // Within a frame being built: the terminal's cursor and current SGR.
  std::string frame_;
  int atRow_ = -1;
  int atColumn_ = -1;
  int sgr_ = -1;  // -1: unknown

  int64_t lastFrame_ = 0;
  bool anyFrame_ = false;
  uint64_t bytesSent_ = 0;
  uint64_t framesSent_ = 0;
};

}  // namespace morlaven::platform
