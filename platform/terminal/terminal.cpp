#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/pc/cp437.h"
#include "platform/pc/palette.h"
#include "platform/signals.h"

namespace morlaven::platform {

namespace {

// Hides the cursor, turns autowrap off and clears: the take-over, also
// after a continue.
constexpr char kTakeOverBytes[] = "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += digits[--n];
}

}  // namespace

struct termios KeyWatchModes(const struct termios& saved) {
  struct termios modes = saved;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

TerminalPresenter::TerminalPresenter() {
  GlyphEncoding encoding = DecideGlyphEncoding(
      std::getenv("MORLAVEN_CHARSET"), std::getenv("LC_ALL"),
      std::getenv("LC_CTYPE"), std::getenv("LANG"));
  options_.utf8 = encoding.utf8;
  charsetComplaint_ = std::move(encoding.complaint);
  const char* term = std::getenv("TERM");
  int fd = -1;
  if (term != nullptr && *term != '\0')
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (DecideHeadless(fd >= 0, term)) {
    if (fd >= 0) close(fd);
    return;
  }
  fd_ = fd;
  ownsFd_ = true;
  const char* sty = std::getenv("STY");
  const char* tmux = std::getenv("TMUX");
  options_.colour = DecideColourMode(std::getenv("COLORTERM"), term, sty, tmux);
  options_.erase = !DecideInsideScreen(term, sty, tmux);
}

TerminalPresenter::TerminalPresenter(int fd, TerminalOptions options)
    : fd_(fd < 0 ? -1 : fd), options_(options) {}

TerminalPresenter::~TerminalPresenter() {
  // The display may be gone by now (it is made after the presenter): put
  // the terminal back without a last frame, the cursor where the last frame
  // left it.
  if (takenOver_ && !restored_) {
    PutBack(cursorRow_ < 0 ? 0 : cursorRow_,
            cursorColumn_ < 0 ? 0 : cursorColumn_);
  }
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

int64_t TerminalPresenter::Now() const {
  return options_.now != nullptr ? options_.now() : SteadyNanos();
}

void TerminalPresenter::QuerySize() {
  struct winsize size {};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    terminalRows_ = size.ws_row;
    terminalColumns_ = size.ws_col;
  } else {
    terminalRows_ = kRows;
    terminalColumns_ = kColumns;
  }
}

bool TerminalPresenter::NoticeShown() const {
  return terminalRows_ < kNoticeBelowRows || terminalColumns_ < kColumns;
}

int TerminalPresenter::ShownRows() const {
  const int rows = NoticeShown() ? terminalRows_ - 1 : terminalRows_;
  return rows < kRows ? rows : kRows;
}

void TerminalPresenter::AppendNotice() {
  // The long wording where the row holds it, else the short one, which
  // fits 40 columns with any size: "80x25 needed, this is 40x12".
  std::string size;
  AppendNumber(size, terminalColumns_);
  std::string notice =
      "MORLAVEN shows an 80 x 25 screen; this terminal is " + size + " x ";
  AppendNumber(notice, terminalRows_);
  if (notice.size() > static_cast<std::size_t>(terminalColumns_)) {
    notice = "80x25 needed, this is " + size + "x";
    AppendNumber(notice, terminalRows_);
  }
  if (notice.size() > static_cast<std::size_t>(terminalColumns_)) {
    notice.resize(static_cast<std::size_t>(terminalColumns_));
  }
  AppendMove(terminalRows_ - 1, 0);
  // Reverse video in the terminal's own colours: the presenter's, not a
  // cell of the screen.
  frame_ += "\x1b[0;7m";
  frame_ += notice;
  sgr_ = -1;
  atRow_ = -1;
  atColumn_ = -1;
}

void TerminalPresenter::TakeOver() {
  if (Headless() || takenOver_) return;
  takenOver_ = true;
  struct termios raw {};
  if (tcgetattr(fd_, &savedModes_) == 0) {
    haveSavedModes_ = true;
    // What output processing leaves of the cursor controls: a carriage
    // return and a line feed go to the next row's first column unless the
    // driver rewrites them; tabs move unless the driver expands them.
    const tcflag_t out = savedModes_.c_oflag;
    const bool processed = (out & OPOST) != 0;
    lineControls_ = !processed || (out & (OCRNL | ONOCR | ONLRET)) == 0;
    newlineReturns_ = processed && (out & ONLCR) != 0;
    tabsMove_ = !processed || (out & TABDLY) != TAB3;
    // Registered before the change, so a signal in between restores too.
    SetTerminalModes(ModesOwner::kPresenter, fd_, &savedModes_);
    // TCSANOW: typed-ahead input is kept.
    raw = KeyWatchModes(savedModes_);
    tcsetattr(fd_, TCSANOW, &raw);
  }
  SetTerminalTakeOver(fd_, kTakeOverBytes, sizeof kTakeOverBytes - 1,
                      haveSavedModes_ ? &raw : nullptr);
  QuerySize();
  PrepareSignalRestore();
  Send(kTakeOverBytes);
  shadowValid_ = false;
  justCleared_ = true;
  terminalCursorShown_ = false;
  sgr_ = -1;
}

void TerminalPresenter::Idle() { Present(true); }

void TerminalPresenter::Flush() { Present(false); }

void TerminalPresenter::Present(bool paced) {
  if (!takenOver_ || restored_ || broken_ || display_ == nullptr) return;
  if (ConsumeRedrawRequest()) {
    QuerySize();
    shadowValid_ = false;
  }
  int64_t now = Now();
  if (paced && anyFrame_ && now - lastFrame_ < kFrameNanos) return;
  // A slow line that has not sent the last frame yet gets none on top: the
  // next one, composed once it has, holds everything that changed meanwhile.
  if (paced && OutputQueued()) return;
  // Checked at most once a frame period too, so idling stays cheap.
  lastFrame_ = now;
  anyFrame_ = true;
  if (Changed()) SendFrame();
  // A pause or key wait starts once its picture is out, where the kernel
  // can tell (a serial line; a pty returns at once).
  if (!paced && !broken_) {
    while (tcdrain(fd_) != 0 && errno == EINTR) {
    }
  }
}

bool TerminalPresenter::OutputQueued() const {
  if (options_.outputQueued != nullptr) return options_.outputQueued(fd_) > 0;
  int queued = 0;
  return ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;
}

void TerminalPresenter::Restore() {
  if (!takenOver_ || restored_) return;
  Flush();
  int row = 0;
  int column = 0;
  if (display_ != nullptr) {
    row = display_->firmware().cursorRow[0];
    column = display_->firmware().cursorColumn[0];
  }
  PutBack(row, column);
}

void TerminalPresenter::PutBack(int row, int column) {
  restored_ = true;
  Send(RestoreBytes(row, column));
  if (haveSavedModes_) tcsetattr(fd_, TCSANOW, &savedModes_);
  SetTerminalRestore(-1, nullptr, 0);
  SetTerminalModes(ModesOwner::kPresenter, -1, nullptr);
  SetTerminalTakeOver(-1, nullptr, 0, nullptr);
}

bool TerminalPresenter::Changed() const {
  if (!shadowValid_) return true;
  const Firmware& firmware = display_->firmware();
  bool visible = (firmware.cursorShape & Display::kHiddenCursor) == 0;
  if (visible != cursorVisible_ || firmware.cursorRow[0] != cursorRow_ ||
      firmware.cursorColumn[0] != cursorColumn_) {
    return true;
  }
  return std::memcmp(display_->Page0(), shadow_.data(), shadow_.size()) != 0;
}

void TerminalPresenter::SendFrame() {
  frame_.clear();
  if (!shadowValid_) {
    // Whole redraw: also clears what a larger or reflowed terminal shows
    // outside the 80 x 25 cells. Right after the take-over's clear the
    // terminal is known blank, its cursor at home.
    if (!justCleared_) {
      frame_ += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
      terminalCursorShown_ = false;
    }
    sgr_ = -1;
    atRow_ = 0;
    atColumn_ = 0;
  }
  justCleared_ = false;
  if (!shadowValid_ && NoticeShown()) AppendNotice();
  const uint8_t* page = display_->Page0();
  const int rows = ShownRows();
  int columns = terminalColumns_ < kColumns ? terminalColumns_ : kColumns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      if (!CellChanged(row, column)) continue;
      const int erased = options_.erase ? EraseRun(row, column, columns) : 0;
      if (erased > 0) {
        column += erased - 1;
        continue;
      }
      std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      AppendCell(row, column, page[at], page[at + 1]);
    }
  }
  std::memcpy(shadow_.data(), page, shadow_.size());
  shadowValid_ = true;
  AppendCursor();
  PrepareSignalRestore();
  if (!frame_.empty()) {
    Send(frame_);
    ++framesSent_;
  }
}

bool TerminalPresenter::CellChanged(int row, int column) const {
  std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
  const uint8_t* page = display_->Page0();
  return !shadowValid_ || page[at] != shadow_[at] ||
         page[at + 1] != shadow_[at + 1];
}

int TerminalPresenter::EraseRun(int row, int column, int columns) {
  // Blanks (32 or 0, both sent as a blank) of one attribute from here on.
  const uint8_t* page = display_->Page0();
  auto at = [&](int c) {
    return static_cast<std::size_t>(row * kColumns + c) * 2;
  };
  auto blank = [&](int c) { return page[at(c)] == 32 || page[at(c)] == 0; };
  if (!blank(column)) return 0;
  const uint8_t attribute = page[at(column) + 1];
  int end = column;
  // What writing the run's changed cells one by one costs at least: a byte
  // each and a move over every gap.
  int cost = 0;
  int last = column - 1;
  // The last column is left to a cell of its own, so that a row ends with
  // cells written (a capture of the screen trims erased cells at its end).
  for (; end < columns - 1 && blank(end) && page[at(end) + 1] == attribute;
       ++end) {
    if (!CellChanged(row, end)) continue;
    cost += 1 + (end - last > 1 ? (end - last > 2 ? 4 : 3) : 0);
    last = end;
  }
  // An erase of the cells up to the run's last changed one: the erase, and
  // a move on afterwards, since an erase leaves the cursor where it is.
  const int count = last + 1 - column;
  std::string erase = "\x1b[";
  AppendNumber(erase, count);
  erase += 'X';
  if (count < 2 || static_cast<int>(erase.size()) + 4 >= cost) return 0;
  if (row != atRow_ || column != atColumn_) AppendMove(row, column);
  if (attribute != sgr_) AppendAttribute(attribute);
  frame_ += erase;
  return count;
}

void TerminalPresenter::AppendGlyph(uint8_t character) {
  if (options_.utf8) {
    frame_ += Cp437Utf8(character);
  } else {
    frame_ += Cp437RawByte(character);
  }
}

void TerminalPresenter::AppendCell(int row, int column, uint8_t character,
                                   uint8_t attribute) {
  if (row != atRow_ || column != atColumn_) AppendMove(row, column);
  if (attribute != sgr_) AppendAttribute(attribute);
  AppendGlyph(character);
  // With autowrap off the cursor stays on the last column, on some
  // terminals with a pending wrap: treat it as unknown there.
  atColumn_ = column + 1 < terminalColumns_ ? column + 1 : -1;
}

std::string TerminalPresenter::Forward(int row, int from, int to) const {
  // Cursor forward; a count of 1 is left out.
  std::string best = "\x1b[";
  if (to - from > 1) AppendNumber(best, to - from);
  best += 'C';
  // The cells passed over sent again, where the terminal shows them in the
  // current colours already: cheaper for a short gap.
  if (sgr_ >= 0 && shadowValid_) {
    std::string again;
    const uint8_t* page = display_->Page0();
    for (int column = from; column < to && again.size() < best.size();
         ++column) {
      std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      if (page[at + 1] != sgr_ || shadow_[at] != page[at] ||
          shadow_[at + 1] != page[at + 1]) {
        again.clear();
        break;
      }
      again += options_.utf8 ? Cp437Utf8(page[at])
                             : std::string(1, Cp437RawByte(page[at]));
      if (column + 1 == to && again.size() < best.size()) best = again;
    }
  }
  // Tab stops every eight columns (as every terminal starts, and as the
  // terminal libraries assume), then back with a backspace or on.
  if (tabsMove_) {
    std::string tabs;
    for (int stop = (from / 8 + 1) * 8;
         stop < terminalColumns_ && stop - to < 3; stop += 8) {
      tabs += '\t';
      if (tabs.size() >= best.size()) break;
      std::string rest = tabs;
      if (stop > to) {
        rest.append(static_cast<std::size_t>(stop - to), '\b');
      } else if (stop < to) {
        rest += "\x1b[";
        if (to - stop > 1) AppendNumber(rest, to - stop);
        rest += 'C';
      }
      if (rest.size() < best.size()) best = rest;
    }
  }
  return best;
}

void TerminalPresenter::AppendMove(int row, int column) {
  // A full position; a column of 1 is left out.
  std::string best = "\x1b[";
  AppendNumber(best, row + 1);
  if (column > 0) {
    best += ';';
    AppendNumber(best, column + 1);
  }
  best += 'H';
  if (row == atRow_ && atColumn_ >= 0 && column > atColumn_) {
    std::string forward = Forward(row, atColumn_, column);
    if (forward.size() < best.size()) best = forward;
  }
  // A carriage return and line feeds down to the row, then on.
  if (lineControls_ && atRow_ >= 0 && row >= atRow_ && row - atRow_ <= 2 &&
      (row > atRow_ || atColumn_ < 0 || column < atColumn_)) {
    // Where the driver sends a line feed as CR LF, the line feed alone.
    std::string down = newlineReturns_ && row > atRow_ ? "" : "\r";
    down.append(static_cast<std::size_t>(row - atRow_), '\n');
    if (column > 0) down += Forward(row, 0, column);
    const std::size_t sent =
        down.size() +
        (newlineReturns_ ? static_cast<std::size_t>(row - atRow_) : 0);
    if (sent < best.size()) best = down;
  }
  frame_ += best;
  atRow_ = row;
  atColumn_ = column;
}

void TerminalPresenter::AppendColour(bool background, uint8_t colour) {
  if (options_.colour == ColourMode::kTrueColour) {
    uint32_t rgb = PcColourRgb(colour);
    frame_ += background ? "48;2;" : "38;2;";
    AppendNumber(frame_, static_cast<int>((rgb >> 16) & 0xFF));
    frame_ += ';';
    AppendNumber(frame_, static_cast<int>((rgb >> 8) & 0xFF));
    frame_ += ';';
    AppendNumber(frame_, static_cast<int>(rgb & 0xFF));
  } else if (background) {
    AppendNumber(frame_, 40 + PcColourToAnsi(colour));
  } else {
    // Intensity picks the bright set (90-97).
    AppendNumber(frame_, (colour < 8 ? 30 : 90) + PcColourToAnsi(colour));
  }
}

void TerminalPresenter::AppendAttribute(uint8_t attribute) {
  const uint8_t foreground = attribute & 15;
  const uint8_t background = (attribute >> 4) & 7;
  const bool blink = (attribute & 0x80) != 0;
  frame_ += "\x1b[";
  // Only what changed, where the current colours are known; a blink that
  // ends starts afresh (not every terminal knows SGR 25).
  const bool fresh = sgr_ < 0 || ((sgr_ & 0x80) != 0 && !blink);
  bool first = true;
  if (fresh) {
    frame_ += '0';
    first = false;
  }
  if (fresh || foreground != (sgr_ & 15)) {
    if (!first) frame_ += ';';
    AppendColour(false, foreground);
    first = false;
  }
  if (fresh || background != ((sgr_ >> 4) & 7)) {
    if (!first) frame_ += ';';
    AppendColour(true, background);
    first = false;
  }
  if (blink && (fresh || (sgr_ & 0x80) == 0)) frame_ += first ? "5" : ";5";
  frame_ += 'm';
  sgr_ = attribute;
}

void TerminalPresenter::AppendCursor() {
  const Firmware& firmware = display_->firmware();
  bool visible = (firmware.cursorShape & Display::kHiddenCursor) == 0;
  int row = firmware.cursorRow[0];
  int column = firmware.cursorColumn[0];
  // A cursor outside a small terminal, or on its notice, stays hidden.
  if (visible && row < ShownRows() && column < terminalColumns_) {
    if (row != atRow_ || column != atColumn_) AppendMove(row, column);
    if (!terminalCursorShown_) frame_ += "\x1b[?25h";
    terminalCursorShown_ = true;
  } else if (terminalCursorShown_) {
    frame_ += "\x1b[?25l";
    terminalCursorShown_ = false;
  }
  cursorVisible_ = visible;
  cursorRow_ = row;
  cursorColumn_ = column;
}

bool TerminalPresenter::BlankRow(int row) const {
  if (!shadowValid_) return false;
  for (int column = 0; column < kColumns; ++column) {
    std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
    const uint8_t character = shadow_[at];
    if ((character != 0 && character != 32 && character != 255) ||
        (shadow_[at + 1] & 0x70) != 0) {
      return false;
    }
  }
  return true;
}

std::string TerminalPresenter::RestoreBytes(int row, int column) const {
  if (row >= terminalRows_) row = terminalRows_ - 1;
  if (column >= terminalColumns_) column = terminalColumns_ - 1;
  std::string bytes = "\x1b[0m";
  // Rows of the picture that hold nothing to see (blanks on black) are
  // left in the terminal's own colours; the rows from the first of the
  // last such run down are one erase, which takes the notice along.
  const int shown = ShownRows();
  int trailing = shown;
  while (trailing > 0 && BlankRow(trailing - 1)) --trailing;
  for (int r = 0; r < trailing; ++r) {
    if (!BlankRow(r)) continue;
    bytes += "\x1b[";
    AppendNumber(bytes, r + 1);
    bytes += "H\x1b[2K";
  }
  if (trailing < shown) {
    bytes += "\x1b[";
    AppendNumber(bytes, trailing + 1);
    bytes += "H\x1b[J";
  } else if (NoticeShown()) {
    // The notice goes with the run; the screen stays.
    bytes += "\x1b[";
    AppendNumber(bytes, terminalRows_);
    bytes += "H\x1b[2K";
  }
  bytes += "\x1b[?7h\x1b[";
  AppendNumber(bytes, row + 1);
  bytes += ';';
  AppendNumber(bytes, column + 1);
  bytes += "H\x1b[?25h";
  return bytes;
}

bool TerminalPresenter::Shows(int fd) const {
  if (Headless() || !takenOver_) return false;
  // /dev/tty is a device of its own: both being the controlling terminal
  // (tcgetsid answers only for that) says they are one.
  const pid_t session = tcgetsid(fd);
  if (session >= 0 && session == tcgetsid(fd_)) return true;
  struct stat mine {};
  struct stat theirs {};
  return fstat(fd_, &mine) == 0 && fstat(fd, &theirs) == 0 &&
         S_ISCHR(mine.st_mode) && S_ISCHR(theirs.st_mode) &&
         mine.st_rdev == theirs.st_rdev;
}

void TerminalPresenter::StartLineBelow() {
  if (!restored_ || lineStarted_) return;
  lineStarted_ = true;
  // As after a signal: column 1 of the line below the picture (the
  // notice's row, emptied, where there was one).
  const int shown = ShownRows();
  std::string bytes = "\x1b[";
  AppendNumber(bytes, shown > 0 ? shown : 1);
  bytes += "H\n";
  Send(bytes);
}

void TerminalPresenter::PrepareSignalRestore() {
  // After a signal or a stop the shell speaks next: its prompt goes on a
  // fresh line below the picture, in the terminal's own colours (the reset
  // comes before the new line, so a scrolled-in line is not painted).
  // Built afresh every frame: the bytes depend on the terminal's size.
  // With a notice the picture ends above it: the fresh line is the
  // notice's, emptied.
  const int shown = ShownRows();
  std::string bytes = RestoreBytes(shown > 0 ? shown - 1 : 0, 0);
  bytes += '\n';  // the column is the first already, whatever ONLCR says
  SetTerminalRestore(fd_, bytes.data(), bytes.size());
}

void TerminalPresenter::Send(const std::string& bytes) {
  if (broken_) return;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd out {
          fd_, POLLOUT, 0
        };
        poll(&out, 1, 100);
        continue;
      }
      // The terminal is gone (EIO after a hang-up): stop presenting, the
      // run itself goes on.
      broken_ = true;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    bytesSent_ += static_cast<uint64_t>(n);
  }
}

}  // namespace morlaven::platform
