#pragma once
// A pseudo-terminal, a small reader of what the presenter sends, and a
// presenter on a pseudo-terminal with a display attached: for the in-process
// tests of the terminal, its keyboard and the signal paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/terminal/terminal.h"
#include "tests/support/utf8.h"

namespace morlaven::platform::pty_test {

// A pseudo-terminal, and a small reader of what the presenter sends.

class Pty {
 public:
  explicit Pty(int rows = 25, int columns = 80) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void Resize(int rows, int columns) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &size);
  }

  // Everything the terminal side has received so far.
  std::string Drain() {
    std::string out;
    char buffer[65536];
    for (;;) {
      struct pollfd in {
        master, POLLIN, 0
      };
      if (poll(&in, 1, 20) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  struct termios Modes() const {
    struct termios modes {};
    tcgetattr(slave, &modes);
    return modes;
  }

  int master = -1;
  int slave = -1;
};

// Interprets the subset of sequences the presenter sends, into a grid of
// code page 437 cells; fails the test on anything else.
class Screen {
 public:
  Screen() {
    Clear();
    for (std::size_t c = 0; c < tabs_.size(); ++c) tabs_[c] = c % 8 == 0;
  }

  void Feed(const std::string& bytes, bool utf8) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = Sequence(bytes, i);
        continue;
      }
      if (b == '\r' || b == '\n' || b == '\t' || b == '\b') {
        LineControl(b);
        ++i;
        continue;
      }
      uint8_t code = 0;
      if (utf8) {
        const std::size_t length = test::GlyphLength(b);
        code = Decode(bytes.substr(i, length));
        i += length;
      } else {
        code = b;
        ++i;
      }
      if (reverse_) {
        // Reverse video is the presenter's notice, not a cell of the page.
        reversed_[row_] += static_cast<char>(code);
      } else if (row_ < 25 && column_ < 80) {
        cells_[At(row_, column_)] = {code, attribute_};
      }
      if (column_ < columns - 1) ++column_;  // autowrap is off
    }
  }

  uint8_t Char(int row, int column) const {
    return cells_[At(row, column)].first;
  }
  uint8_t Attr(int row, int column) const {
    return cells_[At(row, column)].second;
  }
  // What was written in reverse video on `row`.
  std::string Reversed(int row) const {
    const auto at = reversed_.find(row);
    return at != reversed_.end() ? at->second : "";
  }
  bool cursorShown = true;
  bool autowrap = true;
  int columns = 80;
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  void Clear() {
    cells_.fill({32, 0xFF});  // 0xFF: never drawn
    reversed_.clear();
  }

  // A carriage return goes to the first column; a line feed down a row,
  // scrolling the screen up on the last one; a tab to the next tab stop (the
  // last column at most); a backspace back one column.
  void LineControl(unsigned char b) {
    if (b == '\r') {
      column_ = 0;
    } else if (b == '\t') {
      do {
        ++column_;
      } while (column_ < columns - 1 &&
               !tabs_[static_cast<std::size_t>(column_)]);
      column_ = std::min(column_, columns - 1);
    } else if (b == '\b') {
      if (column_ > 0) --column_;
    } else if (row_ < 24) {
      ++row_;
    } else {
      std::copy(cells_.begin() + 80, cells_.end(), cells_.begin());
      std::fill(cells_.end() - 80, cells_.end(),
                std::make_pair(uint8_t{32}, uint8_t{0xFF}));
    }
  }

  static uint8_t Decode(const std::string& glyph) {
    const int code = Cp437FromUtf8(glyph);
    if (code < 0) ADD_FAILURE() << "not a glyph of the table: " << glyph;
    return static_cast<uint8_t>(code < 0 ? 0 : code);
  }

  std::size_t Sequence(const std::string& bytes, std::size_t i) {
    if (bytes.at(i + 1) == 'H') {  // a tab stop at the cursor
      tabs_[static_cast<std::size_t>(column_)] = true;
      return i + 2;
    }
    EXPECT_EQ(bytes.at(i + 1), '[');
    std::size_t j = i + 2;
    bool priv = j < bytes.size() && bytes[j] == '?';
    if (priv) ++j;
    std::vector<int> params{0};
    for (; j < bytes.size(); ++j) {
      char c = bytes[j];
      if (c >= '0' && c <= '9') {
        params.back() = params.back() * 10 + (c - '0');
      } else if (c == ';') {
        params.push_back(0);
      } else {
        break;
      }
    }
    char final = bytes.at(j);
    if (priv && params.size() == 1 && params[0] == 25 &&
        (final == 'h' || final == 'l')) {
      cursorShown = final == 'h';
    } else if (priv && params.size() == 1 && params[0] == 7 &&
               (final == 'h' || final == 'l')) {
      autowrap = final == 'h';
    } else if (!priv && final == 'H') {
      row_ = params.size() > 0 && params[0] > 0 ? params[0] - 1 : 0;
      column_ = params.size() > 1 && params[1] > 0 ? params[1] - 1 : 0;
    } else if (!priv && final == 'C') {
      column_ += params[0] > 0 ? params[0] : 1;
      EXPECT_LT(column_, columns) << "moved past the last column";
    } else if (!priv && final == 'J' && params[0] == 2) {
      Clear();
    } else if (!priv && final == 'J' && params[0] == 0) {
      // From the cursor to the end, in the terminal's own colours here.
      for (int r = row_; r < 25; ++r) {
        for (int c = r == row_ ? column_ : 0; c < 80; ++c) {
          cells_[At(r, c)] = {32, 0xFF};
        }
      }
      for (auto at = reversed_.begin(); at != reversed_.end();) {
        at = at->first >= row_ ? reversed_.erase(at) : std::next(at);
      }
    } else if (!priv && final == 'K' && params[0] == 2) {
      reversed_.erase(row_);
      if (row_ < 25) {
        for (int c = 0; c < 80; ++c) cells_[At(row_, c)] = {32, 0xFF};
      }
    } else if (!priv && final == 'X') {
      // Erased cells take the current background (as every terminal here
      // but GNU screen); the cursor stays.
      const int count = params[0] > 0 ? params[0] : 1;
      EXPECT_LE(column_ + count, columns) << "erased past the last column";
      for (int c = column_; c < column_ + count && c < 80; ++c) {
        if (row_ < 25) cells_[At(row_, c)] = {32, attribute_};
      }
    } else if (!priv && final == 'm') {
      Sgr(params);
    } else if (!priv && final == 'g' && params[0] == 3) {
      tabs_.fill(false);
    } else if (!priv && final == 'r' && params.size() == 1 && params[0] == 0) {
      // The scrolling region the whole screen (as the model has it), the
      // cursor home.
      row_ = 0;
      column_ = 0;
    } else if (final == 'l' && params.size() == 1 &&
               params[0] == (priv ? 6 : 4)) {
      // Origin mode off, replace mode (as the model has them); origin mode
      // homes the cursor.
      if (priv) {
        row_ = 0;
        column_ = 0;
      }
    } else {
      ADD_FAILURE() << "unexpected sequence " << bytes.substr(i, j - i + 1);
    }
    return j + 1;
  }

  void Sgr(const std::vector<int>& params) {
    static constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Parameters change the current colours; 0 starts afresh.
    uint8_t attribute = attribute_;
    for (std::size_t k = 0; k < params.size(); ++k) {
      int p = params[k];
      if (p == 0) {
        attribute = 0x07;
        reverse_ = false;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 5) {
        attribute |= 0x80;
      } else if (p == 25) {
        attribute &= 0x7F;
      } else if (p >= 30 && p <= 37) {
        attribute =
            static_cast<uint8_t>((attribute & 0xF0) | kAnsiToPc[p - 30]);
      } else if (p >= 90 && p <= 97) {
        attribute =
            static_cast<uint8_t>((attribute & 0xF0) | 8 | kAnsiToPc[p - 90]);
      } else if (p >= 40 && p <= 47) {
        attribute =
            static_cast<uint8_t>((attribute & 0x8F) | (kAnsiToPc[p - 40] << 4));
      } else if ((p == 38 || p == 48) && k + 4 < params.size() &&
                 params[k + 1] == 2) {
        uint32_t rgb = static_cast<uint32_t>(
            (params[k + 2] << 16) | (params[k + 3] << 8) | params[k + 4]);
        int colour = -1;
        for (uint8_t c = 0; c < 16; ++c) {
          if (PcColourRgb(c) == rgb) colour = c;
        }
        EXPECT_GE(colour, 0) << "not a PC colour";
        if (p == 38) {
          attribute = static_cast<uint8_t>((attribute & 0xF0) | colour);
        } else {
          EXPECT_LT(colour, 8) << "backgrounds have three bits";
          attribute =
              static_cast<uint8_t>((attribute & 0x8F) | ((colour & 7) << 4));
        }
        k += 4;
      } else {
        ADD_FAILURE() << "unexpected SGR parameter " << p;
      }
    }
    attribute_ = attribute;
  }

  static std::size_t At(int row, int column) {
    return static_cast<std::size_t>(row * 80 + column);
  }

  std::array<std::pair<uint8_t, uint8_t>, 2000> cells_;
  std::map<int, std::string> reversed_;
  std::array<bool, 1024> tabs_{};
  bool reverse_ = false;
  int row_ = 0;
  int column_ = 0;
  uint8_t attribute_ = 0x07;
};

inline int64_t fakeNow = 0;
inline int64_t FakeNow() { return fakeNow; }

// A presenter on a pseudo-terminal, with a display attached.
struct Presented {
  explicit Presented(TerminalOptions options = {}, int rows = 25,
                     int columns = 80)
      : pty(rows, columns), presenter(pty.slave, WithFakeClock(options)) {
    presenter.Attach(display);
    screen.columns = columns;
    // Hidden, as the console's first operation leaves the text cursor.
    display.firmware().cursorShape |= Display::kHiddenCursor;
  }
  static TerminalOptions WithFakeClock(TerminalOptions options) {
    if (options.now == nullptr) options.now = FakeNow;
    return options;
  }

  uint8_t* Cell(int row, int column) {
    return display.Memory(Display::kColourSegment) + (row * 80 + column) * 2;
  }
  void Put(int row, int column, const std::string& text, uint8_t attribute) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      Cell(row, column + static_cast<int>(k))[0] =
          static_cast<uint8_t>(text[k]);
      Cell(row, column + static_cast<int>(k))[1] = attribute;
    }
  }
  // Feeds what the terminal received to the screen model.
  std::string Received() {
    std::string bytes = pty.Drain();
    screen.Feed(bytes, presenter.options().utf8);
    return bytes;
  }
  // The model shows exactly page 0 (code 0 shows as a blank).
  void ExpectShowsPage(int rows = 25, int columns = 80) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        uint8_t code = Cell(r, c)[0];
        if (!presenter.options().utf8 && (code < 32 || code == 127)) {
          code = 32;
        }
        ASSERT_EQ(screen.Char(r, c), code == 0 ? 32 : code)
            << "row " << r << " column " << c;
        ASSERT_EQ(screen.Attr(r, c), Cell(r, c)[1])
            << "row " << r << " column " << c;
      }
    }
  }

  Pty pty;
  SteppingPulseClock clock;
  Display display{clock};
  TerminalPresenter presenter;
  Screen screen;
};

inline std::size_t Count(const std::string& haystack,
                         const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace morlaven::platform::pty_test
