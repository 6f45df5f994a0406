#include "platform/terminal/terminal_modes.h"

#include "platform/signals.h"

namespace morlaven::platform {

struct termios KeyWatchModes(const struct termios& saved) {
  struct termios modes = saved;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

int DeclaredSlowSpeed(const struct termios& modes) {
  static constexpr struct {
    speed_t speed;
    int bits;
  } kSpeeds[] = {{B50, 50},     {B75, 75},      {B110, 110},   {B134, 134},
                 {B150, 150},   {B200, 200},    {B300, 300},   {B600, 600},
                 {B1200, 1200}, {B1800, 1800},  {B2400, 2400}, {B4800, 4800},
                 {B9600, 9600}, {B19200, 19200}};
  const speed_t speed = cfgetospeed(&modes);
  for (const auto& known : kSpeeds) {
    if (known.speed == speed) return known.bits;
  }
  return 0;
}

CursorControls CursorControlsOf(const struct termios& modes) {
  // A carriage return and a line feed go to the next row's first column
  // unless the driver rewrites them; tabs move unless the driver expands
  // them.
  const tcflag_t out = modes.c_oflag;
  const bool processed = (out & OPOST) != 0;
  CursorControls controls;
  controls.lineControls = !processed || (out & (OCRNL | ONOCR | ONLRET)) == 0;
  controls.newlineReturns = processed && (out & ONLCR) != 0;
  controls.tabsMove = !processed || (out & TABDLY) != TAB3;
  return controls;
}

std::string TakeOverBytes(int columns) {
  // ESC [ r: no scrolling region; ESC [ ? 6 l: origin mode off; ESC [ 4 l:
  // replace mode; ESC [ 3 g: no tab stops, then one (ESC H) every eight
  // columns from the home position.
  std::string bytes =
      "\x1b[?25l\x1b[?7l\x1b[0m\x1b[r\x1b[?6l\x1b[4l\x1b[3g\x1b[H";
  if (columns > kTabStopColumns) columns = kTabStopColumns;
  for (int stop = 8; stop < columns; stop += 8) bytes += "\x1b[8C\x1bH";
  bytes += "\x1b[H\x1b[2J";
  return bytes;
}

std::string GiveBackBytes(const GiveBack& state, int row, int column) {
  if (row >= state.terminalRows) row = state.terminalRows - 1;
  if (column >= state.terminalColumns) column = state.terminalColumns - 1;
  auto blank = [&](int r) {
    return static_cast<std::size_t>(r) < state.blankRows.size() &&
           state.blankRows[static_cast<std::size_t>(r)];
  };
  std::string bytes = "\x1b[0m";
  // Rows of the picture that hold nothing to see (blanks on black) are
  // left in the terminal's own colours; the rows from the first of the
  // last such run down are one erase, which takes the notice along.
  const int shown = state.shownRows;
  int trailing = shown;
  while (trailing > 0 && blank(trailing - 1)) --trailing;
  for (int r = 0; r < trailing; ++r) {
    if (!blank(r)) continue;
    bytes += "\x1b[";
    AppendNumber(bytes, r + 1);
    bytes += "H\x1b[2K";
  }
  if (trailing < shown) {
    bytes += "\x1b[";
    AppendNumber(bytes, trailing + 1);
    bytes += "H\x1b[J";
  } else if (state.noticeShown) {
    // The notice goes with the run; the screen stays.
    bytes += "\x1b[";
    AppendNumber(bytes, state.terminalRows);
    bytes += "H\x1b[2K";
  }
  bytes += "\x1b[?7h\x1b[";
  AppendNumber(bytes, row + 1);
  bytes += ';';
  AppendNumber(bytes, column + 1);
  bytes += "H\x1b[?25h";
  return bytes;
}

bool TerminalModes::Take(int fd) {
  if (tcgetattr(fd, &saved_) != 0) return false;
  have_ = true;
  // Registered before the change, so a signal in between restores too.
  SetTerminalModes(ModesOwner::kPresenter, fd, &saved_);
  watching_ = KeyWatchModes(saved_);
  tcsetattr(fd, TCSANOW, &watching_);
  return true;
}

void TerminalModes::GiveBack(int fd) const {
  if (have_) tcsetattr(fd, TCSANOW, &saved_);
}

}  // namespace morlaven::platform
