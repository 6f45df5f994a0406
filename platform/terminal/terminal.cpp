#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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
  options_.colour = DecideColourMode(std::getenv("COLORTERM"));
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
  std::string notice = "MORLAVEN shows an 80 x 25 screen; this terminal is ";
  AppendNumber(notice, terminalColumns_);
  notice += " x ";
  AppendNumber(notice, terminalRows_);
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
  // Checked at most once a frame period too, so idling stays cheap.
  lastFrame_ = now;
  anyFrame_ = true;
  if (Changed()) SendFrame();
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
  atRow_ = -1;
  atColumn_ = -1;
  if (!shadowValid_) {
    // Whole redraw: also clears what a larger or reflowed terminal shows
    // outside the 80 x 25 cells.
    frame_ += "\x1b[0m\x1b[?25l\x1b[2J";
    sgr_ = -1;
    terminalCursorShown_ = false;
  }
  if (!shadowValid_ && NoticeShown()) AppendNotice();
  const uint8_t* page = display_->Page0();
  const int rows = ShownRows();
  int columns = terminalColumns_ < kColumns ? terminalColumns_ : kColumns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      if (shadowValid_ && page[at] == shadow_[at] &&
          page[at + 1] == shadow_[at + 1]) {
        continue;
      }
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

void TerminalPresenter::AppendCell(int row, int column, uint8_t character,
                                   uint8_t attribute) {
  if (row != atRow_ || column != atColumn_) AppendMove(row, column);
  if (attribute != sgr_) AppendAttribute(attribute);
  if (options_.utf8) {
    frame_ += Cp437Utf8(character);
  } else {
    frame_ += Cp437RawByte(character);
  }
  // With autowrap off the cursor stays on the last column, on some
  // terminals with a pending wrap: treat it as unknown there.
  atColumn_ = column + 1 < terminalColumns_ ? column + 1 : -1;
}

void TerminalPresenter::AppendMove(int row, int column) {
  if (row == atRow_ && atColumn_ >= 0 && column > atColumn_) {
    // Forward on the same row: shorter than a full position.
    frame_ += "\x1b[";
    if (column - atColumn_ > 1) AppendNumber(frame_, column - atColumn_);
    frame_ += 'C';
    atColumn_ = column;
    return;
  }
  frame_ += "\x1b[";
  AppendNumber(frame_, row + 1);
  frame_ += ';';
  AppendNumber(frame_, column + 1);
  frame_ += 'H';
  atRow_ = row;
  atColumn_ = column;
}

void TerminalPresenter::AppendAttribute(uint8_t attribute) {
  uint8_t foreground = attribute & 15;
  uint8_t background = (attribute >> 4) & 7;
  frame_ += "\x1b[0;";
  if (options_.colour == ColourMode::kTrueColour) {
    for (int part = 0; part < 2; ++part) {
      uint32_t rgb = PcColourRgb(part == 0 ? foreground : background);
      frame_ += part == 0 ? "38;2;" : ";48;2;";
      AppendNumber(frame_, static_cast<int>((rgb >> 16) & 0xFF));
      frame_ += ';';
      AppendNumber(frame_, static_cast<int>((rgb >> 8) & 0xFF));
      frame_ += ';';
      AppendNumber(frame_, static_cast<int>(rgb & 0xFF));
    }
  } else {
    // Intensity picks the bright set (90-97); backgrounds have 3 bits.
    int base = foreground < 8 ? 30 : 90;
    AppendNumber(frame_, base + PcColourToAnsi(foreground));
    frame_ += ';';
    AppendNumber(frame_, 40 + PcColourToAnsi(background));
  }
  if ((attribute & 0x80) != 0) frame_ += ";5";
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

std::string TerminalPresenter::RestoreBytes(int row, int column) const {
  if (row >= terminalRows_) row = terminalRows_ - 1;
  if (column >= terminalColumns_) column = terminalColumns_ - 1;
  std::string bytes = "\x1b[0m";
  if (NoticeShown()) {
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
