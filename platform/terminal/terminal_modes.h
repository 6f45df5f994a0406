#pragma once
// The terminal's modes while the screen is shown: the termios settings the
// program runs with, and the bytes that take the terminal over and give it
// back.

#include <termios.h>

#include <string>
#include <vector>

#include "platform/terminal/escape_writer.h"

namespace morlaven::platform {

// The terminal modes `saved` with keys watched, not echoed or edited, one
// byte at a time; ISIG stays, so Ctrl-C is SIGINT.
struct termios KeyWatchModes(const struct termios& saved);

// The output speed `modes` declare, in bits a second, where it is below
// 38,400 (stty, a getty, telnetd and sshd set it from the caller's line);
// 0 for a faster or undeclared one (a pty's own is 38,400).
int DeclaredSlowSpeed(const struct termios& modes);

// What output processing in `modes` leaves of the cursor controls.
CursorControls CursorControlsOf(const struct termios& modes);

// The take-over, also after a continue and before a whole redraw: hides the
// cursor, turns autowrap off and sets what the picture relies on whatever
// an earlier program left: the scrolling region the whole screen, origin
// and insert modes off, tab stops every eight columns of a terminal
// `columns` wide (as a fresh terminal has them; at most kTabStopColumns);
// then clears.
constexpr int kTabStopColumns = 1024;
std::string TakeOverBytes(int columns);

// What the terminal holds as it is given back.
struct GiveBack {
  int terminalRows = 0;
  int terminalColumns = 0;
  int shownRows = 0;         // rows of the picture on the terminal
  bool noticeShown = false;  // the terminal's last row holds the notice
  // Per row of the picture shown: it holds nothing to see (blanks on
  // black).
  std::vector<bool> blankRows;
};

// Colours, the rows with nothing to see, autowrap, and the cursor shown at
// (`row`, `column`), clipped to the terminal.
std::string GiveBackBytes(const GiveBack& state, int row, int column);

// The terminal's own modes, taken at the take-over and put back.
class TerminalModes {
 public:
  // Saves the modes of `fd` and sets the key-watching ones (TCSANOW:
  // typed-ahead input is kept); false when `fd` has none.
  bool Take(int fd);
  void GiveBack(int fd) const;
  bool have() const { return have_; }
  const struct termios& saved() const { return saved_; }
  const struct termios& watching() const { return watching_; }

 private:
  struct termios saved_ {};
  struct termios watching_ {};
  bool have_ = false;
};

}  // namespace morlaven::platform
