// The terminal presenter, its environment decisions, the code page 437
// table, snapshots, the keyboard's pause and the signal paths, in-process on
// a pseudo-terminal.

#include "platform/terminal.h"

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

#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/snapshot.h"
#include "tests/e2e_support.h"
#include "tests/temp_dir.h"

namespace morlaven::platform {
namespace {

// ---------------------------------------------------------------------------
// Decisions from the environment.

TEST(EnvironmentTest, HeadlessWithoutTerminalOrUsableTerm) {
  // A null term stands for an unset TERM, so unset and empty are separate cases here.
  struct Case {
    bool tty;
    const char* term;
    bool headless;
  };
  // A usable TERM counts for nothing without a terminal: {false, "xterm"} is headless. The name
  // "dumb" has to match whole, so "dumb-ish" still counts as a usable terminal.
  const Case cases[] = {
      {true, "xterm-256color", false},
      {true, "linux", false},
      {true, "screen", false},
      {true, "dumb", true},
      {true, "", true},
      {true, nullptr, true},
      {false, "xterm", true},
      {false, nullptr, true},
      {true, "dumb-ish", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideHeadless(c.tty, c.term), c.headless)
        << "tty " << c.tty << " TERM " << (c.term ? c.term : "(unset)");
  }
}

// The two accepted words are truecolor and 24bit. TrueColor shows that case is ignored, while the
// spelling truecolour and the number 256 fall back to indexed colour, as an empty or unset
// variable does.
TEST(EnvironmentTest, TrueColourOnlyWhenColortermSaysSo) {
  struct Case {
    const char* colorterm;
    ColourMode mode;
  };
  const Case cases[] = {
      {"truecolor", ColourMode::kTrueColour},
      {"24bit", ColourMode::kTrueColour},
      {"TrueColor", ColourMode::kTrueColour},
      {"", ColourMode::kIndexed},
      {nullptr, ColourMode::kIndexed},
      {"yes", ColourMode::kIndexed},
      {"truecolour", ColourMode::kIndexed},
      {"256", ColourMode::kIndexed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideColourMode(c.colorterm), c.mode)
        << "COLORTERM " << (c.colorterm ? c.colorterm : "(unset)");
  }
}

TEST(EnvironmentTest, GlyphEncodingFromTheCharsetAndTheLocale) {
  // The four strings are passed to DecideGlyphEncoding in this order, nullptr meaning unset. The
  // last two fields are the expected outcome: UTF-8 or raw bytes, and whether a complaint is
  // returned.
  struct Case {
    const char* charset;  // MORLAVEN_CHARSET
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
    bool complaint;
  };
  const char* no = nullptr;
  const Case cases[] = {
      // UTF-8 whatever the locale says, a C or POSIX one included.
      {no, no, no, "C.UTF-8", true, false},
      {no, no, no, "de_DE.utf8", true, false},
      {no, no, no, "C", true, false},
      {no, "C", "C", "C", true, false},
      {no, no, no, "POSIX", true, false},
      {no, no, no, no, true, false},
      {no, no, no, "en_US.ISO-8859-1", true, false},
      {no, no, no, "ru_RU.KOI8-R", true, false},
      {no, no, no, "fr_FR@euro", true, false},
      // Raw bytes for a code page 437 codeset, spelt either way.
      {no, no, no, "en_US.IBM437", false, false},
      {no, no, no, "en_US.cp437", false, false},
      {no, no, no, "en_US.CP-437@euro", false, false},
      {no, no, no, "en_US.IBM437x", true, false},
      // The first non-empty of LC_ALL, LC_CTYPE and LANG is the locale.
      {no, "C.UTF-8", "en_US.IBM437", "en_US.IBM437", true, false},
      {no, "en_US.IBM437", "C.UTF-8", "C.UTF-8", false, false},
      {no, no, "en_US.IBM437", "C.UTF-8", false, false},
      {no, "", "", "en_US.CP437", false, false},
      {no, "", "C", "en_US.CP437", true, false},
      // MORLAVEN_CHARSET over the locale; empty counts as unset.
      {"cp437", no, no, "C.UTF-8", false, false},
      {"CP437", "C", no, no, false, false},
      {"ibm437", no, no, no, false, false},
      {"utf-8", no, no, "en_US.IBM437", true, false},
      {"UTF8", "en_US.cp437", no, no, true, false},
      {"utf-8", no, no, "C", true, false},
      {"", no, no, "en_US.IBM437", false, false},
      // Anything else is complained about and the default holds.
      {"latin1", no, no, "C", true, true},
      {"latin1", no, no, "en_US.IBM437", false, true},
      {"437", no, no, no, true, true},
      {"utf-16", no, no, no, true, true},
      {" utf-8", no, no, no, true, true},
  };
  // Quotes round a value and a bare dash for null keep an empty variable apart from an unset one
  // in failure messages.
  const auto shown = [](const char* value) {
    return value != nullptr ? std::string("\"") + value + "\"" : "-";
  };
  for (const Case& c : cases) {
    const GlyphEncoding encoding =
        DecideGlyphEncoding(c.charset, c.lcAll, c.lcCtype, c.lang);
    const std::string where = "MORLAVEN_CHARSET " + shown(c.charset) +
                              " LC_ALL " + shown(c.lcAll) + " LC_CTYPE " +
                              shown(c.lcCtype) + " LANG " + shown(c.lang);
    EXPECT_EQ(encoding.utf8, c.utf8) << where;
    // The table checks just whether there is a complaint; its exact wording is compared after the
    // loop.
    EXPECT_EQ(!encoding.complaint.empty(), c.complaint) << where;
  }
  // The complaint names the variable, the value and what is done instead.
  EXPECT_EQ(DecideGlyphEncoding("latin1", nullptr, nullptr, "C").complaint,
            "morlaven: MORLAVEN_CHARSET: \"latin1\" is not cp437 or utf-8; "
            "using UTF-8");
  // The escape byte inside the value comes out as a question mark, so printing the complaint
  // cannot start a control sequence on the terminal. The fallback named is the locale's: IBM437
  // gives cp437 here, where the C locale above gave UTF-8.
  EXPECT_EQ(
      DecideGlyphEncoding("x\x1b[2J", nullptr, nullptr, "en_US.IBM437")
          .complaint,
      "morlaven: MORLAVEN_CHARSET: \"x?[2J\" is not cp437 or utf-8; using "
      "cp437");
}

// The two orders differ by swapping bit 0 and bit 2: PC blue 1 (001) is ANSI 4 (100), PC cyan 3
// (011) is ANSI 6 (110), while 0, 2, 5 and 7 stay put.
TEST(EnvironmentTest, PcColoursInAnsiOrderAndExactPalette) {
  // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey.
  // ANSI: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
  const uint8_t ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7};
  // Colours 8 to 15 map to the same eight numbers as 0 to 7. Brightness is not part of the result,
  // so a caller has to express it separately, as the 90 to 97 codes in the presenter tests do.
  for (uint8_t pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(PcColourToAnsi(pc), ansi[pc]) << "colour " << int(pc);
  }
  EXPECT_EQ(PcColourRgb(0), 0x000000u);
  EXPECT_EQ(PcColourRgb(1), 0x0000AAu);
  EXPECT_EQ(PcColourRgb(4), 0xAA0000u);
  EXPECT_EQ(PcColourRgb(6), 0xAA5500u);  // brown, not dark yellow
  EXPECT_EQ(PcColourRgb(7), 0xAAAAAAu);
  EXPECT_EQ(PcColourRgb(8), 0x555555u);
  EXPECT_EQ(PcColourRgb(14), 0xFFFF55u);
  EXPECT_EQ(PcColourRgb(15), 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// The code page 437 table.

TEST(Cp437Test, GlyphsAsUtf8) {
  // Codes 0 and 32 share the plain space, but 255 is a no-break space, which keeps it apart from
  // 32 when a glyph is turned back into its code.
  const std::map<int, std::string> glyphs = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {3, "♥"},   {13, "♪"},
      {27, "←"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {156, "£"}, {176, "░"}, {177, "▒"}, {178, "▓"},
      {179, "│"}, {186, "║"}, {187, "╗"}, {200, "╚"}, {205, "═"},
      {219, "█"}, {224, "α"}, {227, "π"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const auto& [code, glyph] : glyphs) {
    EXPECT_EQ(Cp437Utf8(static_cast<uint8_t>(code)), glyph) << "code " << code;
  }
}

// The loop starts at 1 because code 0 has the same glyph as 32. The other 255 glyphs must differ,
// or Screen::Decode could not tell which code the presenter meant.
TEST(Cp437Test, EveryCodeHasOneDistinctGlyphExceptTheBlanks) {
  std::map<std::string, int> seen;
  for (int code = 1; code < 256; ++code) {
    std::string glyph = Cp437Utf8(static_cast<uint8_t>(code));
    ASSERT_FALSE(glyph.empty()) << code;
    // A second emplace with the same glyph leaves the first entry in place, so the message below
    // names both codes that collide.
    auto [it, fresh] = seen.emplace(glyph, code);
    EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code;
  }
}

TEST(Cp437Test, RawBytesBlankTheControlCodes) {
  for (int code = 0; code < 256; ++code) {
    // Codes below 32 and 127 would act as controls on a terminal instead of drawing, hence the
    // blank. From 128 up the byte goes out as it is.
    char expected = (code < 32 || code == 127) ? ' ' : static_cast<char>(code);
    EXPECT_EQ(Cp437RawByte(static_cast<uint8_t>(code)), expected) << code;
  }
}

// ---------------------------------------------------------------------------
// A pseudo-terminal, and a small reader of what the presenter sends.

class Pty {
 public:
  // Opens the pair with its size already set, so a presenter made on the slave finds the wanted
  // size at once. A constructor cannot use ASSERT, so a failure is recorded and both descriptors
  // stay at -1.
  explicit Pty(int rows = 25, int columns = 80) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    // Non-blocking on the master alone, so that a read in Drain cannot hang. The slave is a
    // separate open file and stays blocking for the presenter and the keyboard.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // The object owns both descriptors; a copy would close them a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Changes the size the kernel reports for the terminal but tells the presenter nothing. A test
  // has to follow it with RequestRedraw, as ResizeRedrawsWhole does.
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
      // Twenty milliseconds of silence count as the end of the output. Each call therefore takes
      // at least that long when nothing goes wrong, and a child that writes later needs a wait
      // before the call.
      if (poll(&in, 1, 20) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Modes belong to the terminal and not to a process, so reading them through the parent's slave
  // also shows what a forked child has set.
  struct termios Modes() const {
    struct termios modes {};
    tcgetattr(slave, &modes);
    return modes;
  }

  // The value -1 means not open, which the destructor checks.
  int master = -1;
  int slave = -1;
};

// Interprets the subset of sequences the presenter sends, into a grid of
// code page 437 cells; fails the test on anything else.
class Screen {
 public:
  Screen() { Clear(); }

  // Cursor, colours and cells carry over from one call to the next, but a sequence or glyph may
  // not be split between calls: a cut escape sequence makes bytes.at throw, and a cut glyph fails
  // in Decode.
  void Feed(const std::string& bytes, bool utf8) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = Sequence(bytes, i);
        continue;
      }
      if (b == '\r' || b == '\n') {
        LineControl(b);
        ++i;
        continue;
      }
      uint8_t code = 0;
      // The first byte gives the glyph's length, and Decode turns the whole glyph back into its
      // code. For instance ▒ takes three bytes and comes back as 177. Raw output is one byte for
      // one cell.
      if (utf8) {
        const std::size_t length = e2e::GlyphLength(b);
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
        // The grid holds the 25 x 80 page and no more, while the cursor may stand lower on a
        // taller terminal. The test keeps such writes out of the array.
        cells_[At(row_, column_)] = {code, attribute_};
      }
      // At the last column the cursor stays put, so a further glyph would overwrite that cell. A
      // presenter that forgot to move to the next row would show up as a wrong page.
      if (column_ < columns - 1) ++column_;  // autowrap is off
    }
  }

  // Rows and columns are counted from 0 here, unlike the positions inside escape sequences, and
  // must lie within 25 x 80 because nothing checks them.
  uint8_t Char(int row, int column) const {
    return cells_[At(row, column)].first;
  }
  // FFh marks a cell not drawn since the last clear. It is also the attribute for blinking white
  // on grey, so a test that looks for undrawn cells must draw with other attributes.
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
  // Width of the terminal being modelled. It limits cursor movement, while cells are stored 80 to
  // a row whatever its value. A test that changes the terminal's width must change this too,
  // before feeding the new output.
  int columns = 80;
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  // Cursor position and colours are left alone, as the terminal's own clear-screen sequence leaves
  // them; the presenter has to send a home and a colour reset itself.
  void Clear() {
    cells_.fill({32, 0xFF});  // 0xFF: never drawn
    reversed_.clear();
  }

  // A carriage return goes to the first column; a line feed down a row,
  // scrolling the screen up on the last one.
  void LineControl(unsigned char b) {
    if (b == '\r') {
      column_ = 0;
    } else if (row_ < 24) {
      ++row_;
    } else {
      // Rows 1 to 24 are copied down over rows 0 to 23. The destination starts before the source,
      // which std::copy allows for overlapping ranges. The emptied last row then counts as
      // undrawn.
      std::copy(cells_.begin() + 80, cells_.end(), cells_.begin());
      std::fill(cells_.end() - 80, cells_.end(),
                std::make_pair(uint8_t{32}, uint8_t{0xFF}));
    }
  }

  // An unknown glyph is recorded as a failure and read as code 0, so the rest of the stream is
  // still interpreted.
  static uint8_t Decode(const std::string& glyph) {
    const int code = Cp437FromUtf8(glyph);
    if (code < 0) ADD_FAILURE() << "not a glyph of the table: " << glyph;
    return static_cast<uint8_t>(code < 0 ? 0 : code);
  }

  // Reads one sequence starting at the escape byte at i and returns the index after its final
  // letter. For ESC [11;21H the parameters are 11 and 21, the final letter is H, and the cursor
  // goes to row 10, column 20 counted from 0.
  std::size_t Sequence(const std::string& bytes, std::size_t i) {
    EXPECT_EQ(bytes.at(i + 1), '[');
    std::size_t j = i + 2;
    bool priv = j < bytes.size() && bytes[j] == '?';
    if (priv) ++j;
    // Starting with one zero lets the branches below read params[0] without a check, and makes an
    // omitted number look like 0: ESC [H gives {0} and means the top left corner.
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
    // Throws when the bytes end inside a sequence, which ends the test instead of letting half a
    // sequence pass.
    char final = bytes.at(j);
    // Private mode 25 is the visible cursor and 7 is autowrap; h switches a mode on and l switches
    // it off.
    if (priv && params.size() == 1 && params[0] == 25 &&
        (final == 'h' || final == 'l')) {
      cursorShown = final == 'h';
    } else if (priv && params.size() == 1 && params[0] == 7 &&
               (final == 'h' || final == 'l')) {
      autowrap = final == 'h';
    } else if (!priv && final == 'H') {
      // Positions on the wire count from 1, and a missing or zero number means 1, so both cases
      // end at index 0.
      row_ = params.size() > 0 && params[0] > 0 ? params[0] - 1 : 0;
      column_ = params.size() > 1 && params[1] > 0 ? params[1] - 1 : 0;
    } else if (!priv && final == 'C') {
      // A missing or zero count moves one column. The check below treats running past the edge as
      // an error, where a real terminal would silently stop at the last column and hide it.
      column_ += params[0] > 0 ? params[0] : 1;
      EXPECT_LT(column_, columns) << "moved past the last column";
    } else if (!priv && final == 'J' && params[0] == 2) {
      Clear();
    } else if (!priv && final == 'K' && params[0] == 2) {
      // Erasing a line removes the notice as well as the cells. The notice of a 40-row terminal
      // stands on row 39, outside the grid, hence the test before touching cells_.
      reversed_.erase(row_);
      if (row_ < 25) {
        for (int c = 0; c < 80; ++c) cells_[At(row_, c)] = {32, 0xFF};
      }
    } else if (!priv && final == 'm') {
      Sgr(params);
    } else {
      ADD_FAILURE() << "unexpected sequence " << bytes.substr(i, j - i + 1);
    }
    return j + 1;
  }

  // Rebuilds a PC attribute from the parameters: bits 0 to 3 foreground, 4 to 6 background, 7
  // blink. It starts from 07h and not from the current colours, so a sequence has to give the full
  // colours it wants. Trace for 0;93;41: 07h, then 0Eh (bright yellow), then 4Eh (on red).
  void Sgr(const std::vector<int>& params) {
    // Swapping bits 0 and 2 twice gives the same number back, so this table is the same as the one
    // from PC to ANSI.
    static constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    uint8_t attribute = 0x07;
    for (std::size_t k = 0; k < params.size(); ++k) {
      int p = params[k];
      if (p == 0) {
        attribute = 0x07;
        // Reverse video lasts until a 0 arrives, even across sequences, because it is kept in a
        // member and not in the local attribute.
        reverse_ = false;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 5) {
        attribute |= 0x80;
      } else if (p >= 30 && p <= 37) {
        // The mask F0h keeps background and blink while the foreground is replaced; the branch for
        // 90 to 97 also sets bit 3 for the bright half.
        attribute =
            static_cast<uint8_t>((attribute & 0xF0) | kAnsiToPc[p - 30]);
      } else if (p >= 90 && p <= 97) {
        attribute =
            static_cast<uint8_t>((attribute & 0xF0) | 8 | kAnsiToPc[p - 90]);
      } else if (p >= 40 && p <= 47) {
        // The mask 8Fh keeps blink and foreground, so 5 may come before or after the background
        // parameter.
        attribute =
            static_cast<uint8_t>((attribute & 0x8F) | (kAnsiToPc[p - 40] << 4));
      } else if ((p == 38 || p == 48) && k + 4 < params.size() &&
                 params[k + 1] == 2) {
        // Red, green and blue are packed as PcColourRgb packs them: 170;85;0 becomes AA5500h,
        // which the search below finds as colour 6.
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
          // Bit 7 of the attribute is blink, so a background above 7 has nowhere to go.
          EXPECT_LT(colour, 8) << "backgrounds have three bits";
          attribute =
              static_cast<uint8_t>((attribute & 0x8F) | ((colour & 7) << 4));
        }
        // Skips the 2 and the three colour values; the loop's own increment steps over the 38 or
        // 48. Without this, a colour value such as 85 would be read as a parameter of its own.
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

  // Code and attribute of the 25 x 80 cells, row after row.
  std::array<std::pair<uint8_t, uint8_t>, 2000> cells_;
  // Text in reverse video by row counted from 0. A map and not an array, since the notice's row
  // can lie below the 25 rows of the page.
  std::map<int, std::string> reversed_;
  bool reverse_ = false;
  int row_ = 0;
  int column_ = 0;
  uint8_t attribute_ = 0x07;
};

// Nanoseconds, shared by the tests in this process and not reset between them. Tests add to it and
// rely on differences, so time runs forward whatever order they run in.
int64_t fakeNow = 0;
int64_t FakeNow() { return fakeNow; }

// A presenter on a pseudo-terminal, with a display attached.
struct Presented {
  // The presenter gets the slave side, while the test reads the master side through Received.
  // Attaching the display comes before any frame, since the display's page is what the presenter
  // draws.
  explicit Presented(TerminalOptions options = {}, int rows = 25,
                     int columns = 80)
      : pty(rows, columns), presenter(pty.slave, WithFakeClock(options)) {
    presenter.Attach(display);
    screen.columns = columns;
    // Hidden, as the console's first operation leaves the text cursor.
    display.firmware().cursorShape |= Display::kHiddenCursor;
  }
  // Fills in the fake clock where the options name none, so a test can still pass a real one, as
  // the stop and continue test does. It is static because it runs while the members are still
  // being made.
  static TerminalOptions WithFakeClock(TerminalOptions options) {
    if (options.now == nullptr) options.now = FakeNow;
    return options;
  }

  // Points at the character byte, with the attribute byte after it. Row 10, column 20 is cell 820,
  // byte 1640. Rows and columns count from 0.
  uint8_t* Cell(int row, int column) {
    return display.Memory(Display::kColourSegment) + (row * 80 + column) * 2;
  }
  // Text is taken as code page 437 bytes, one to a cell, so a UTF-8 literal would fill several
  // cells. There is no clipping: text running past column 79 continues on the next row, and on row
  // 24 it would leave the page.
  void Put(int row, int column, const std::string& text, uint8_t attribute) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      Cell(row, column + static_cast<int>(k))[0] =
          static_cast<uint8_t>(text[k]);
      Cell(row, column + static_cast<int>(k))[1] = attribute;
    }
  }
  // Feeds what the terminal received to the screen model.
  std::string Received() {
    // Draining takes the bytes away for good. A test that calls Drain directly leaves the model
    // behind, which matters unless the answer is expected to be empty.
    std::string bytes = pty.Drain();
    screen.Feed(bytes, presenter.options().utf8);
    return bytes;
  }
  // The model shows exactly page 0 (code 0 shows as a blank).
  void ExpectShowsPage(int rows = 25, int columns = 80) {
    // Compares the top left part of the page, the size a clipped terminal can show. An ASSERT in
    // here returns from this helper and not from the calling test.
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        uint8_t code = Cell(r, c)[0];
        // In raw output the control codes go out as blanks, so the model cannot tell them from a
        // space; in UTF-8 they have glyphs and are compared as they are.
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

  // Order matters. The presenter needs the pty's slave when it is made, and the display needs the
  // clock. Destruction runs backwards, so the presenter goes while the display and the terminal
  // are still there.
  Pty pty;
  SteppingPulseClock clock;
  Display display{clock};
  TerminalPresenter presenter;
  Screen screen;
};

// Counts occurrences that do not overlap. The needle must not be empty: the search would then find
// the same place for ever.
std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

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
  // Checks that the terminal starts in line mode with echo, since otherwise finding both switched
  // off later would prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  p.presenter.TakeOver();
  std::string bytes = p.Received();
  // Colours are reset before the screen is cleared, because many terminals erase with the current
  // background colour.
  EXPECT_EQ(bytes, "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J");
  struct termios during = p.pty.Modes();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must stay SIGINT";
  // A read is satisfied by a single byte, so one key press is enough.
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
  // A cursor move for each of the 25 rows would take about 170 bytes, so 400 leaves room for those
  // and a few colour changes, but not for a colour sequence on every cell.
  EXPECT_LT(first.size(), 2400u);
  p.ExpectShowsPage();
  EXPECT_FALSE(p.screen.cursorShown);
  EXPECT_FALSE(p.screen.autowrap);

  // Nothing changed: nothing sent, by Flush or by Idle.
  uint64_t sent = p.presenter.bytesSent();
  p.presenter.Flush();
  // A whole period passes so that a frame is due; Idle stays silent because nothing changed and
  // not because it is too early.
  fakeNow += TerminalPresenter::kFrameNanos;
  p.presenter.Idle();
  EXPECT_EQ(p.presenter.bytesSent(), sent);
  EXPECT_EQ(p.pty.Drain(), "");

  // Three cells in a row, one two cells on, and one elsewhere in another
  // colour.
  p.Put(10, 20, "ABC", 0x4E);
  // After ABC in columns 20 to 22 the cursor stands in column 23, so D in column 25 is reached by
  // moving two to the right.
  p.Put(10, 25, "D", 0x4E);
  p.Put(24, 79, "\xB1", 0x07);
  p.presenter.Flush();
  std::string delta = p.Received();
  p.ExpectShowsPage();
  EXPECT_LT(delta.size(), 60u) << delta;
  // One move for the run of three, one for the far cell; an SGR for each
  // change of attribute only.
  EXPECT_EQ(Count(delta, "H"), 2u) << delta;
  // The glyphs drawn contain neither H nor m, so the two counts see final letters of sequences
  // alone. The two colour changes are to 4Eh for the letters and to 07h for the last cell.
  EXPECT_EQ(Count(delta, "m"), 2u) << delta;
  // A gap on the same row is skipped forward, not positioned anew.
  EXPECT_NE(delta.find("\x1b[11;21H\x1b[0;93;41mABC\x1b[2CD"),
            std::string::npos)
      << delta;
  // Row 24, column 79 from 0 is 25;80 on the wire, and attribute 07h is foreground 37 on
  // background 40.
  EXPECT_NE(delta.find("\x1b[25;80H\x1b[0;37;40m▒"), std::string::npos)
      << delta;
  p.presenter.Restore();
}

TEST(PresenterTest, ColoursFollowThePcToAnsiOrder) {
  // attribute, the SGR it gives in indexed colour.
  const std::pair<uint8_t, std::string> cases[] = {
      {0x01, "\x1b[0;34;40m"},    // blue
      {0x04, "\x1b[0;31;40m"},    // red
      {0x03, "\x1b[0;36;40m"},    // cyan
      {0x06, "\x1b[0;33;40m"},    // brown
      {0x0C, "\x1b[0;91;40m"},    // light red
      {0x09, "\x1b[0;94;40m"},    // light blue
      {0x1F, "\x1b[0;97;44m"},    // white on blue
      {0x4E, "\x1b[0;93;41m"},    // yellow on red
      {0x8E, "\x1b[0;93;40;5m"},  // blinking yellow
      {0xF0, "\x1b[0;30;47;5m"},  // blinking black on grey
  };
  for (const auto& [attribute, sgr] : cases) {
    // A fresh presenter with its first frame already read leaves the one changed cell in the
    // delta. Attribute 8Eh traces as Eh, bright colour 6, giving 93; background 0 giving 40; and
    // bit 7 giving the 5.
    Presented p;
    p.presenter.TakeOver();
    p.presenter.Flush();
    p.Received();
    p.Put(5, 5, "X", attribute);
    p.presenter.Flush();
    std::string delta = p.Received();
    EXPECT_NE(delta.find(sgr + "X"), std::string::npos)
        << "attribute " << int(attribute) << ": " << delta;
    p.ExpectShowsPage();
    p.presenter.Restore();
  }
}

TEST(PresenterTest, TrueColourSendsThePcPalette) {
  Presented p({.utf8 = true, .colour = ColourMode::kTrueColour});
  p.presenter.TakeOver();
  // Foreground 6 is AA5500h, sent as 170;85;0, and background 1 is 0000AAh, sent as 0;0;170.
  p.Put(0, 0, "B", 0x16);  // brown on blue
  // The blink bit is not part of the background: 8 in the high half is background 0 with a 5 added
  // at the end.
  p.Put(0, 1, "Z", 0x8E);  // blinking yellow
  p.presenter.Flush();
  std::string bytes = p.Received();
  EXPECT_NE(bytes.find("\x1b[0;38;2;170;85;0;48;2;0;0;170mB"),
            std::string::npos);
  EXPECT_NE(bytes.find("\x1b[0;38;2;255;255;85;48;2;0;0;0;5mZ"),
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
    // The zero is appended as a character because a literal read as a C string would end there.
    // The seven codes are 1, 177, 205, 219, 254, 127 and 0; raw output blanks the first and the
    // last two.
    p.Put(3, 0, std::string("\x01\xB1\xCD\xDB\xFE\x7F", 6) + '\0', 0x07);
    p.presenter.Flush();
    std::string delta = p.Received();
    std::string expected = utf8 ? "☺▒═█■⌂ " : " \xB1\xCD\xDB\xFE  ";
    // The glyphs follow the move directly, with no colour sequence between, because attribute 07h
    // is what the frame before ended with.
    EXPECT_NE(delta.find("\x1b[4;1H" + expected), std::string::npos)
        << (utf8 ? "utf8: " : "raw: ") << delta;
    p.ExpectShowsPage();
    p.presenter.Restore();
  }
}

TEST(PresenterTest, RandomChangesAlwaysEndAsThePage) {
  Presented p;
  p.presenter.TakeOver();
  // A fixed seed repeats the same changes in each run, so a failure can be reproduced.
  std::mt19937 random(437);
  for (int frame = 0; frame < 50; ++frame) {
    int changes = static_cast<int>(random() % 40);
    for (int k = 0; k < changes; ++k) {
      int row = static_cast<int>(random() % 25);
      int column = static_cast<int>(random() % 80);
      // Keeping the low byte can give any code and any attribute, so control codes, code 0,
      // blinking and equal colours all may turn up. Writing a cell's old value again is possible
      // as well.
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
  // The two halves add up to a full period only while kFrameNanos is even; with an odd value the
  // second Idle would come one nanosecond early.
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
  // The fields give rows first, while the notice and the trace give columns first: {12, 40} reads
  // as 40 x 12.
  struct Case {
    int rows, columns;
    int shownRows;       // of the screen, from the top
    const char* notice;  // on the terminal's last row; "" none
  };
  // A notice takes the terminal's last row, so 12 rows leave 11 for the picture, while 40 rows
  // still show the full 25. The text is cut at the terminal's width, as at 40 and 30 columns. At
  // 80 x 24 the page just loses its last row, without a notice.
  const Case cases[] = {
      {12, 40, 11, "MORLAVEN shows an 80 x 25 screen; this t"},
      {10, 30, 9, "MORLAVEN shows an 80 x 25 scre"},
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
    // Puts the cursor on the terminal's last row, which is where the notice stands when there is
    // one.
    p.display.firmware().cursorRow[0] = static_cast<uint8_t>(c.rows - 1);
    p.presenter.Flush();
    const std::string bytes = p.Received();
    const int columns = c.columns < 80 ? c.columns : 80;
    p.ExpectShowsPage(c.shownRows, columns);
    // Nothing of the screen below the rows shown, and no move past them.
    for (int r = c.shownRows; r < 25 && r < c.rows; ++r) {
      // The page holds attribute 7 in these rows, so FFh can only mean that nothing was drawn
      // there.
      EXPECT_EQ(p.screen.Attr(r, 0), 0xFF) << "row " << r;
    }
    // On 12 rows this looks for a move to row 13. A terminal would clamp such a move to its last
    // row and so draw over the notice.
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
      // The Z of the later frame is still in the corner, so taking the notice away did not clear
      // the picture.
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
  EXPECT_EQ(p.screen.Reversed(11).substr(0, 9), "MORLAVEN ");
  p.pty.Resize(25, 80);
  // The presenter still works with the old size and no cell has changed, so there is nothing to
  // send.
  p.presenter.Flush();
  EXPECT_EQ(p.pty.Drain(), "") << "no change known yet";
  RequestRedraw();  // as SIGWINCH does
  p.presenter.Flush();
  // The model has to be widened before it reads the new frame. At 40 columns the cursor would
  // stick at column 39 and the right half of the page would be lost.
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
  // No Flush came before, so the X can reach the terminal only through the last frame that Restore
  // sends itself.
  p.presenter.Restore();
  std::string bytes = p.Received();
  // The last frame, then colours, autowrap, cursor place and cursor shown.
  EXPECT_NE(bytes.find("X"), std::string::npos);
  const std::string tail = "\x1b[0m\x1b[?7h\x1b[12;40H\x1b[?25h";
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  // No cursor-shape sequence (DECSCUSR ends in " q").
  EXPECT_EQ(bytes.find(" q"), std::string::npos);
  EXPECT_TRUE(p.screen.cursorShown);
  EXPECT_TRUE(p.screen.autowrap);
  EXPECT_EQ(p.screen.row(), 11);
  EXPECT_EQ(p.screen.column(), 39);
  struct termios after = p.pty.Modes();
  // Both the flags and the control characters are compared, because taking over changes flags and
  // also relies on VMIN.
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
    // The display also gets the presenter as an argument here, unlike in Presented, so the two
    // refer to each other while both are alive.
    auto display = std::make_unique<Display>(clock, &presenter);
    presenter.Attach(*display);
    presenter.TakeOver();
    display->firmware().cursorRow[0] = 2;
    display->firmware().cursorColumn[0] = 4;
    presenter.Flush();
    // Nothing in this test calls Restore; destruction has to do it. Once the display is gone its
    // cursor can no longer be read, yet the tail must still place it at 3;5, from row 2 and column
    // 4.
    display.reset();
  }
  std::string bytes = pty.Drain();
  const std::string tail = "\x1b[0m\x1b[?7h\x1b[3;5H\x1b[?25h";
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
}

TEST(PresenterTest, TypedAheadInputSurvivesTakeOverAndRestore) {
  Presented p;
  // Sent before the take-over: a mode change that also flushes input would lose it.
  ASSERT_EQ(write(p.pty.master, "k", 1), 1);
  p.presenter.TakeOver();
  p.presenter.Flush();
  p.presenter.Restore();
  // Still queued, now for a canonical reader: end the line to read it.
  ASSERT_EQ(write(p.pty.master, "\n", 1), 1);
  // Filled with zeros, so a wrong or missing key cannot match by chance.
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
  // The page alone needs 6000 bytes, more than this pipe is asked to hold, so the writer has to
  // meet a full pipe and wait for the reader.
  fcntl(ends[0], F_SETPIPE_SZ, 4096);
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  std::string received;
  // The thread fills received on its own; the main thread does not look at it until after the
  // join.
  std::thread reader([&] {
    char buffer[512];
    ssize_t n;
    // Ends when read returns 0, which happens once the write end has been closed.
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
    // Neighbouring cells differ in attribute, which adds colour sequences and makes a lost or
    // repeated piece visible. Staying below 128 keeps the blink bit clear.
    page[cell * 2 + 1] = static_cast<uint8_t>(cell % 128);
  }
  uint64_t sent = 0;
  {
    // A pipe is not a terminal and has no modes to set or put back, yet the drawing must go out in
    // full.
    TerminalPresenter presenter(ends[1], {.utf8 = true});
    presenter.Attach(display);
    presenter.TakeOver();
    presenter.Restore();
    // Read after Restore, so the count includes the closing sequences, and before the presenter is
    // gone.
    sent = presenter.bytesSent();
  }
  // Must come before the join: the reader's loop runs until the write end is closed.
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
  // Descriptor -1 means that there is no terminal. The calls below must then be harmless and send
  // nothing.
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

// ---------------------------------------------------------------------------
// Snapshots.

class SnapshotTest : public ::testing::Test {
 protected:
  // Declared before dir_, which refers to the path inside it. Each test has its own fixture and so
  // its own directory, removed at the end.
  const test::TempDir temp_{"snapshot"};
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(SnapshotTest, ExactFormatAppended) {
  SteppingPulseClock clock;
  Display display(clock);
  uint8_t* page = display.Memory(Display::kColourSegment);
  // Row 1: "A☺▒" then code 0; row 25, column 80: █ in 4Eh.
  page[0] = 'A';
  page[1] = 0x1F;
  page[2] = 1;
  page[4] = 177;
  page[6] = 0;
  page[7] = 0x8E;
  // Byte 3998 is cell 1999, which is row 24, column 79 counted from 0: the last cell of the page.
  page[3998] = 219;
  page[3999] = 0x4E;
  std::string path = (dir_ / "dump").string();
  Snapshots snapshots(path);
  snapshots.Take("pause", display, 19, 57);
  // Column 81 is one past the edge and is expected in the file as given, without clamping.
  snapshots.Take("exit", display, 1, 81);

  std::string blankRow(80, ' ');
  std::string greyRow;
  for (int k = 0; k < 80; ++k) greyRow += "07";
  std::string one = "--- pause\n";
  // Four cells and 76 blanks make the 80 characters; code 0 is written as a space.
  one += "A☺▒ " + std::string(76, ' ') + "\n";
  for (int r = 2; r <= 24; ++r) one += blankRow + "\n";
  one += std::string(79, ' ') + "█\n";
  // Two digits to a cell: the first four attributes 1F, 07, 07 and 8E replace the first eight
  // digits of the grey row.
  one += "1F07078E" + greyRow.substr(8) + "\n";
  for (int r = 2; r <= 24; ++r) one += greyRow + "\n";
  one += greyRow.substr(0, 158) + "4E\n";
  one += "cursor 19 57\n";
  std::string two = one;
  // The first nine characters are the heading "--- pause" without its line end.
  two.replace(0, 9, "--- exit");
  // The last 13 characters are "cursor 19 57" with its line end.
  two.replace(two.size() - 13, 13, "cursor 1 81\n");
  // Both dumps one after the other show that the second Take appended to the file and did not
  // replace it.
  EXPECT_EQ(test::ReadFile(path), one + two);
}

TEST_F(SnapshotTest, EmptyPathTakesNothing) {
  SteppingPulseClock clock;
  Display display(clock);
  Snapshots snapshots("");
  // Standard error is captured to show that an empty path is no error: nothing is written and
  // nothing is reported.
  testing::internal::CaptureStderr();
  snapshots.Take("pause", display, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SnapshotTest, UnwritableFileReportedOnceAndTheRunGoesOn) {
  SteppingPulseClock clock;
  Display display(clock);
  // A directory of the path that does not exist; and /dev/full, whose
  // writes fail with ENOSPC.
  for (std::string path :
       {(dir_ / "none" / "dump").string(), std::string("/dev/full")}) {
    // One object takes both snapshots, so the single line expected below covers two failures. The
    // first path fails when it is opened, the second when it is written.
    Snapshots snapshots(path);
    testing::internal::CaptureStderr();
    snapshots.Take("pause", display, 1, 1);
    snapshots.Take("exit", display, 1, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
}

// ---------------------------------------------------------------------------
// The pause and the key prompt.

TEST(KeyboardTest, PauseTicks) {
  // There are 18.2 ticks to a second, with the fraction dropped: 1 second is 18, 5 seconds are 91.
  // Negative times give 0. The largest input gives a number beyond 32 bits, so the product needs
  // 64-bit arithmetic.
  const std::pair<int32_t, int64_t> cases[] = {
      {5, 91}, {1, 18}, {10, 182}, {0, 0}, {-5, 0}, {2147483647, 39084202375},
  };
  for (const auto& [seconds, ticks] : cases) {
    EXPECT_EQ(PauseTicks(seconds), ticks) << seconds;
  }
}

TEST(KeyboardTest, HeadlessAndFakePausesReturnAtOnce) {
  auto start = std::chrono::steady_clock::now();
  HeadlessKeyboard headless;
  headless.Pause(5);
  FakeKeyboard fake;
  fake.Pause(5);
  fake.Pause(1);
  // Real pauses would add up to 11 seconds, so one second separates the two cases clearly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(fake.pauses, (std::vector<int32_t>{5, 1}));
}

TEST(KeyboardTest, WaitingKeyEndsThePauseAtOnceAndStaysQueued) {
  Presented p;
  p.presenter.TakeOver();
  p.Put(0, 0, "PAUSE", 0x0E);
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  ASSERT_EQ(write(p.pty.master, "q", 1), 1);
  // Let the line discipline queue it.
  struct pollfd in {
    p.pty.slave, POLLIN, 0
  };
  // A single q without a line end becomes readable because TakeOver left line mode; in line mode
  // this poll would time out.
  ASSERT_EQ(poll(&in, 1, 1000), 1);
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(500));
  // The frame went out at the start of the pause.
  p.Received();
  p.ExpectShowsPage();
  char key = 0;
  // The pause noticed the key without reading it, so the next reader still gets it.
  ASSERT_EQ(read(p.pty.slave, &key, 1), 1);
  EXPECT_EQ(key, 'q');
  p.presenter.Restore();
}

TEST(KeyboardTest, KeyDuringThePauseEndsIt) {
  Presented p;
  p.presenter.TakeOver();
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(p.pty.master, "x", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(5);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT, which could return from the test and destroy a thread that is
  // still joinable, ending the whole program.
  typist.join();
  // The typist's 200 ms start a little before the measured time does, so the limit leaves some
  // slack.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(3));
  char key = 0;
  ASSERT_EQ(read(p.pty.slave, &key, 1), 1);
  EXPECT_EQ(key, 'x');
  p.presenter.Restore();
}

TEST(KeyboardTest, PauseWithoutAKeyLastsItsTicks) {
  Presented p;
  p.presenter.TakeOver();
  TerminalKeyboard keyboard(p.presenter, p.pty.slave);
  auto start = std::chrono::steady_clock::now();
  keyboard.Pause(1);  // 18 ticks: 0.989 s
  auto took = std::chrono::steady_clock::now() - start;
  // 18 ticks of 18.2 a second are 0.989 s, not a full second; the limit lies just under that.
  EXPECT_GE(took, std::chrono::milliseconds(980));
  EXPECT_LT(took, std::chrono::milliseconds(1600));
  p.presenter.Restore();
}

// ---------------------------------------------------------------------------
// Signals, in a child process with the terminal checked afterwards.

// Runs `child` in a forked process on its own process group; returns its
// wait status.
template <typename Child>
int InChild(Child child, pid_t* pidOut = nullptr, bool wait = true) {
  // The child gets a copy of the memory but shares the terminal's descriptors, so the parent can
  // see what it sends and the modes it sets, but not changes to its page. A failed EXPECT in the
  // child does not count in the parent; results have to come back through the exit status.
  pid_t pid = fork();
  if (pid == 0) {
    // The parent stays in another group of the same session, so the child's group is not orphaned.
    // In an orphaned group the default action of SIGTSTP would be discarded and the child would
    // not stop.
    setpgid(0, 0);
    child();
    // Leaves without running destructors or the rest of the test program, which would otherwise
    // restore the shared terminal or run further tests a second time.
    _exit(0);
  }
  if (pidOut != nullptr) *pidOut = pid;
  int status = 0;
  // Without waiting, the returned status is just 0, and the caller has to take the process number
  // and call waitpid itself.
  if (wait) waitpid(pid, &status, 0);
  return status;
}

// Polls until line mode is off (raw) or on, and returns false after about three seconds by
// default. This is how the parent learns that a child has come as far as setting the terminal.
bool WaitForModes(const Pty& pty, bool raw, int timeoutMs = 3000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    bool isRaw = (pty.Modes().c_lflag & ICANON) == 0;
    if (isRaw == raw) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SignalTest : public SnapshotTest {};

TEST_F(SignalTest, EndingSignalsRestoreRemoveAndDieBySignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    Presented p;
    struct termios before = p.pty.Modes();
    std::filesystem::path temp = dir_ / "MORLAVEN.$$$";
    // Written by the parent, so its absence afterwards must come from the child's handler.
    test::WriteFile(temp, "partial");
    int status = InChild([&] {
      InstallSignalHandlers();
      SetCleanupFile(temp.c_str());
      p.presenter.TakeOver();
      p.Put(0, 0, "X", 0x1E);
      // Row 23, column 79 would be 24;80 if the console's cursor were followed. The expected tail
      // goes to 25;1 instead.
      p.display.firmware().cursorRow[0] = 23;
      p.display.firmware().cursorColumn[0] = 79;
      p.presenter.Flush();
      raise(sig);
      _exit(99);  // not reached
    });
    // The process has to die of the signal itself and not exit with a number, so that a shell sees
    // what ended it.
    ASSERT_TRUE(WIFSIGNALED(status))
        << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(std::filesystem::exists(temp)) << "signal " << sig;
    struct termios after = p.pty.Modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << sig;
    std::string bytes = p.Received();
    // Wherever the console cursor was, the shell's prompt comes on a fresh
    // line below the picture, in the terminal's own colours.
    const std::string tail = "\x1b[0m\x1b[?7h\x1b[25;1H\x1b[?25h\r\n";
    EXPECT_EQ(p.screen.row(), 24);
    EXPECT_EQ(p.screen.column(), 0);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_TRUE(p.screen.cursorShown);
  }
}

TEST_F(SignalTest, OnASmallTerminalThePromptTakesTheNoticesRow) {
  struct Case {
    int rows, columns;
    std::string tail;
  };
  // The notice is emptied, and the new line goes from the picture's last
  // row to the row below it: the notice's, or the one after row 25.
  const Case cases[] = {
      {12, 40, "\x1b[0m\x1b[12H\x1b[2K\x1b[?7h\x1b[11;1H\x1b[?25h\r\n"},
      {40, 60, "\x1b[0m\x1b[40H\x1b[2K\x1b[?7h\x1b[25;1H\x1b[?25h\r\n"},
      {1, 80, "\x1b[0m\x1b[1H\x1b[2K\x1b[?7h\x1b[1;1H\x1b[?25h\r\n"},
  };
  // For 12 x 40, row 12 is emptied, the cursor goes to 11;1, and the line feed brings it to row
  // 12. For 40 x 60 the notice on row 40 is emptied, but the line feed goes from row 25 to row 26.
  // With one row the line feed can only scroll.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Presented p({}, c.rows, c.columns);
    const int status = InChild([&] {
      InstallSignalHandlers();
      p.presenter.TakeOver();
      p.Put(0, 0, "X", 0x1E);
      p.presenter.Flush();
      raise(SIGTERM);
      _exit(99);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The bytes are compared as they are, because the screen model scrolls at row 25 whatever the
    // terminal's height.
    const std::string bytes = p.pty.Drain();
    ASSERT_GE(bytes.size(), c.tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - c.tail.size()), c.tail);
  }
}

TEST_F(SignalTest, HeldSignalActsAtRelease) {
  std::filesystem::path marker = dir_ / "renamed";
  std::filesystem::path temp = dir_ / "MORLAVEN.$$$";
  test::WriteFile(temp, "new");
  int status = InChild([&] {
    InstallSignalHandlers();
    SetCleanupFile(temp.c_str());
    {
      SignalHold hold;
      // The signal is sent at the moment the file is half way between its two names. Acting on it
      // here would remove the temporary file before the rename.
      kill(getpid(), SIGTERM);
      // Still alive inside the hold: the rename happens whole.
      std::filesystem::rename(temp, marker);
      // Once renamed, the file is no longer partial, so the cleanup is called off before the hold
      // ends.
      SetCleanupFile(nullptr);
    }
    _exit(99);  // not reached: the held signal ends the run at release
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(SignalTest, ResizeAsksForAWholeRedraw) {
  int status = InChild([&] {
    InstallSignalHandlers();
    bool before = ConsumeRedrawRequest();
    raise(SIGWINCH);
    bool first = ConsumeRedrawRequest();
    bool second = ConsumeRedrawRequest();
    // Three answers go into one exit status: no request at first, one after the signal, and none
    // again once it has been read, since reading clears it.
    _exit(!before && first && !second ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SignalTest, IgnoredSignalStaysIgnored) {
  int status = InChild([&] {
    // Set before the handlers are installed, as nohup does for the programs it starts; installing
    // must not bring the signal back to life.
    signal(SIGHUP, SIG_IGN);
    InstallSignalHandlers();
    raise(SIGHUP);
    // Status 7 can be reached only by surviving the raise.
    _exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_F(SignalTest, StopRestoresAndContinueTakesOverAndRedraws) {
  // With the fake clock, time would stand still in the child and Idle would not find a later frame
  // due.
  Presented p({.now = SteadyNow});  // the child idles in real time
  struct termios before = p.pty.Modes();
  p.Put(7, 7, "STOP", 0x4E);  // the child's page is a copy of this one
  // A byte in this pipe tells the child to finish.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = 0;
  InChild(
      [&] {
        // With its own copy of the write end closed, the child also sees the pipe hang up if the
        // parent goes away, so it does not idle for ever.
        close(go[1]);
        InstallSignalHandlers();
        p.presenter.TakeOver();
        p.presenter.Flush();
        // Idles as a run does until told to end.
        for (;;) {
          struct pollfd in {
            go[0], POLLIN, 0
          };
          // The 5 ms wait sets the pace of idling; anything on the pipe, data or hang-up, ends the
          // loop.
          if (poll(&in, 1, 5) > 0) break;
          p.presenter.Idle();
        }
        p.presenter.Restore();
      },
      &pid, false);
  close(go[0]);
  ASSERT_TRUE(WaitForModes(p.pty, true));
  p.Received();

  kill(pid, SIGTSTP);
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child as well as an ended one, so the checks
  // below run when the stop is complete.
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(p.pty.Modes().c_lflag, before.c_lflag);
  std::string stopped = p.Received();
  EXPECT_NE(stopped.find("\x1b[?25h"), std::string::npos);
  EXPECT_TRUE(p.screen.cursorShown);

  kill(pid, SIGCONT);
  ASSERT_TRUE(WaitForModes(p.pty, true));
  // The modes change before the redraw has arrived, and Drain gives up after 20 ms of silence, so
  // the frame gets time to come in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string continued = p.Received();
  EXPECT_FALSE(p.screen.cursorShown);
  EXPECT_GE(continued.size(), 2000u) << "redrawn whole";
  // Compares with the parent's page, which equals the child's because STOP was written before the
  // fork.
  p.ExpectShowsPage();

  ASSERT_EQ(write(go[1], "x", 1), 1);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  close(go[1]);
  EXPECT_EQ(p.pty.Modes().c_lflag, before.c_lflag);
}

TEST_F(SignalTest, KeyPromptRestoresModesOnASignal) {
  Pty pty;
  struct termios before = pty.Modes();
  pid_t pid = 0;
  InChild(
      [&] {
        // WaitForAnyKey reads standard input, so the terminal is put there, in the child alone.
        dup2(pty.slave, STDIN_FILENO);
        InstallSignalHandlers();
        WaitForAnyKey();
        _exit(3);
      },
      &pid, false);
  // The signal must come after the modes have changed; sooner, there would be nothing to put back
  // and the test would prove nothing.
  ASSERT_TRUE(WaitForModes(pty, true));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
}

TEST_F(SignalTest, KeyPromptDiscardsTypedAheadAndReadsOneKeyUnshown) {
  Pty pty;
  struct termios before = pty.Modes();
  // A complete line, so that it is readable in line mode as well and a prompt that did not discard
  // it would return at once.
  ASSERT_EQ(write(pty.master, "typed ahead\n", 12), 12);
  pid_t pid = 0;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  InChild(
      [&] {
        dup2(pty.slave, STDIN_FILENO);
        WaitForAnyKey();
        // Whatever is left after the key is still readable here.
        fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
        char rest[64];
        ssize_t n = read(STDIN_FILENO, rest, sizeof rest);
        // The read gives -1 when nothing is left, and then no bytes are written, so the parent
        // sees an empty pipe. Any leftover would reach it as data.
        ssize_t w = write(done[1], rest, n > 0 ? static_cast<size_t>(n) : 0);
        (void)w;
        _exit(0);
      },
      &pid, false);
  // The parent's own write end has to be closed, or the final read would wait for ever instead of
  // reporting the end.
  close(done[1]);
  ASSERT_TRUE(WaitForModes(pty, true));
  // Past the delay and the emptying of the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pty.Drain();  // the echo of what was typed ahead
  // Sent after the pause above, since a key that came too early would be thrown away with the rest
  // and the child would go on waiting.
  ASSERT_EQ(write(pty.master, "z", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  char rest[64];
  EXPECT_EQ(read(done[0], rest, sizeof rest), 0) << "nothing left over";
  close(done[0]);
  EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  // Not echoed: the terminal side received nothing.
  EXPECT_EQ(pty.Drain(), "");
}

}  // namespace
}  // namespace morlaven::platform
