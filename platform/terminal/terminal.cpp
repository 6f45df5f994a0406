#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/signals.h"
#include "platform/terminal/signal_bytes.h"

namespace morlaven::platform {

namespace {

// The codeset of the system's locale `name` where the name gives none
// ("en_US": ISO-8859-1); empty when it is not installed.
std::string InstalledCodeset(const char* name) {
  if (name == nullptr || std::strchr(name, '.') != nullptr) return "";
  locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "";
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

EscapeOptions WriterOptions(const TerminalOptions& options) {
  return {.utf8 = options.utf8,
          .colour = options.colour,
          .glyphs = options.glyphs,
          .mono = options.mono,
          .underline = options.underline};
}

}  // namespace

TerminalPresenter::TerminalPresenter() {
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcCtype = std::getenv("LC_CTYPE");
  const char* lang = std::getenv("LANG");
  const std::string installed =
      InstalledCodeset(LocaleName(lcAll, lcCtype, lang));
  GlyphEncoding encoding = DecideGlyphEncoding(
      std::getenv("MORLAVEN_CHARSET"), lcAll, lcCtype, lang, installed.c_str());
  options_.utf8 = encoding.utf8;
  if (!encoding.eightBit.empty()) {
    // A set iconv does not know, or not of one byte a glyph: UTF-8.
    if (MakeGlyphTable(encoding.eightBit, glyphTable_)) {
      options_.glyphs = &glyphTable_;
      eightBit_ = encoding.eightBit;
    } else {
      options_.utf8 = true;
    }
  }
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
  options_.mono = DecideMonochrome(std::getenv("NO_COLOR"));
  options_.underline = DecideUnderline(term);
  // An erase fills with a colour, which a monochrome page has none of.
  options_.erase = !DecideInsideScreen(term, sty, tmux) && !options_.mono;
  writer_ = EscapeWriter(WriterOptions(options_));
}

TerminalPresenter::TerminalPresenter(int fd, TerminalOptions options)
    : fd_(fd < 0 ? -1 : fd),
      options_(options),
      writer_(WriterOptions(options)) {
  if (options_.mono) options_.erase = false;
}

std::string TerminalPresenter::StandInNotice() const {
  if (writer_.standInsSent() == 0) return "";
  return "morlaven: the terminal's character set (" + eightBit_ +
         ") lacks some of the screen's glyphs: they were shown as ASCII "
         "stand-ins";
}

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
  writer_.SetColumns(terminalColumns_);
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
  writer_.Notice(terminalRows_ - 1, notice);
}

void TerminalPresenter::TakeOver() {
  if (Headless() || takenOver_) return;
  takenOver_ = true;
  if (modes_.Take(fd_)) {
    writer_.SetControls(CursorControlsOf(modes_.saved()));
    lineBits_ = DeclaredSlowSpeed(modes_.saved());
  }
  QuerySize();
  const std::string takeOver = TakeOverBytes(terminalColumns_);
  SignalBytes::Arm(fd_, takeOver, modes_.have() ? &modes_.watching() : nullptr);
  SignalBytes::Update(fd_, GiveBackState());
  Send(takeOver);
  damage_.Invalidate();
  justCleared_ = true;
  terminalCursorShown_ = false;
  writer_.Forget();
}

void TerminalPresenter::Idle() { Present(true); }

void TerminalPresenter::Flush() { Present(false); }

void TerminalPresenter::Present(bool paced) {
  if (!takenOver_ || restored_ || broken_ || display_ == nullptr) return;
  if (ConsumeRedrawRequest()) {
    QuerySize();
    damage_.Invalidate();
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
    AwaitLine();
  }
}

void TerminalPresenter::Carry(std::size_t bytes) {
  if (lineBits_ <= 0) return;
  // Ten bits a byte: a start bit, eight data bits, a stop bit.
  const int64_t now = Now();
  if (lineFreeAt_ < now) lineFreeAt_ = now;
  lineFreeAt_ += static_cast<int64_t>(bytes) * 10 * 1'000'000'000 / lineBits_;
}

void TerminalPresenter::Carried(int fd, std::size_t bytes) {
  if (Shows(fd)) Carry(bytes);
}

void TerminalPresenter::AwaitLine() {
  if (lineBits_ <= 0 || broken_) return;
  for (;;) {
    const int64_t left = lineFreeAt_ - Now();
    if (left <= 0) return;
    if (options_.wait != nullptr) {
      options_.wait(left);
      continue;
    }
    struct timespec pause {
      static_cast<time_t>(left / 1'000'000'000),
          static_cast<long>(left % 1'000'000'000)
    };
    nanosleep(&pause, nullptr);
  }
}

bool TerminalPresenter::OutputQueued() const {
  if (lineBits_ > 0 && Now() < lineFreeAt_) return true;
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
  Send(GiveBackBytes(GiveBackState(), row, column));
  modes_.GiveBack(fd_);
  SignalBytes::Disarm();
}

GiveBack TerminalPresenter::GiveBackState() const {
  GiveBack state;
  state.terminalRows = terminalRows_;
  state.terminalColumns = terminalColumns_;
  state.shownRows = ShownRows();
  state.noticeShown = NoticeShown();
  for (int row = 0; row < state.shownRows; ++row) {
    state.blankRows.push_back(damage_.BlankRow(row));
  }
  return state;
}

bool TerminalPresenter::Changed() const {
  if (!damage_.valid()) return true;
  const Firmware& firmware = display_->firmware();
  bool visible = (firmware.cursorShape & Display::kHiddenCursor) == 0;
  if (visible != cursorVisible_ || firmware.cursorRow[0] != cursorRow_ ||
      firmware.cursorColumn[0] != cursorColumn_) {
    return true;
  }
  return damage_.PageChanged();
}

void TerminalPresenter::SendFrame() {
  writer_.Take();
  const bool whole = !damage_.valid();
  if (whole) {
    // Whole redraw: the take-over's bytes again, which set the tab stops of
    // a resized terminal and clear what a larger or reflowed one shows
    // outside the 80 x 25 cells. Right after the take-over's clear the
    // terminal is known blank, its cursor at home.
    if (!justCleared_) {
      writer_.Append(TakeOverBytes(terminalColumns_));
      terminalCursorShown_ = false;
    }
    writer_.Home();
  }
  justCleared_ = false;
  if (whole && NoticeShown()) AppendNotice();
  const uint8_t* page = display_->Page0();
  const int rows = ShownRows();
  int columns = terminalColumns_ < kColumns ? terminalColumns_ : kColumns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      if (!damage_.CellChanged(row, column)) continue;
      const std::size_t at =
          static_cast<std::size_t>(row * kColumns + column) * 2;
      const int erased =
          options_.erase ? damage_.EraseRun(row, column, columns) : 0;
      if (erased > 0) {
        if (row != writer_.row() || column != writer_.column()) {
          writer_.Move(row, column, &damage_);
        }
        if (writer_.SgrDiffers(page[at + 1])) writer_.Attribute(page[at + 1]);
        writer_.Erase(erased);
        column += erased - 1;
        continue;
      }
      writer_.Cell(row, column, page[at], page[at + 1], &damage_);
    }
  }
  damage_.Commit();
  AppendCursor();
  SignalBytes::Update(fd_, GiveBackState());
  const std::string frame = writer_.Take();
  if (!frame.empty()) {
    Send(frame);
    ++framesSent_;
  }
}

void TerminalPresenter::AppendCursor() {
  const Firmware& firmware = display_->firmware();
  bool visible = (firmware.cursorShape & Display::kHiddenCursor) == 0;
  int row = firmware.cursorRow[0];
  int column = firmware.cursorColumn[0];
  // A cursor outside a small terminal, or on its notice, stays hidden.
  if (visible && row < ShownRows() && column < terminalColumns_) {
    if (row != writer_.row() || column != writer_.column()) {
      writer_.Move(row, column, &damage_);
    }
    if (!terminalCursorShown_) writer_.ShowCursor(true);
    terminalCursorShown_ = true;
  } else if (terminalCursorShown_) {
    writer_.ShowCursor(false);
    terminalCursorShown_ = false;
  }
  cursorVisible_ = visible;
  cursorRow_ = row;
  cursorColumn_ = column;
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
    Carry(static_cast<std::size_t>(n));
  }
}

}  // namespace morlaven::platform
