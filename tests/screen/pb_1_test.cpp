// DrawWindow on the emulated display, cell by cell.
//
// Expected screens are written as the user sees them: rows of glyphs and rows
// of attribute letters over a region, laid on a backdrop of ▒ in 17h; every
// other cell of page 0 must still be backdrop. The clock is a stepping clock
// that also records the screen each time a pause starts reading the retrace
// bit, which is how the steps of a growing window are seen.

#include "screen/pb_1.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/pc/display.h"
#include "screen/console.h"
#include "tests/support/error_code.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/utf8.h"

namespace {

using morlaven::ErrorCode;
using morlaven::Text;
using morlaven::platform::Display;
using morlaven::platform::PulseClock;
using morlaven::platform::SteppingPulseClock;
namespace screen = morlaven::screen;

using morlaven::test::kColumns;
using morlaven::test::kPageBytes;
using Page = std::array<uint8_t, kPageBytes>;

// The same code that kGlyphs gives for ▒, so a backdrop cell drawn in an expected row compares
// equal to an untouched one.
constexpr uint8_t kBackdropChar = 177;
// No window, title or shadow attribute in these tests equals 17h, so a cell painted by mistake
// shows up even when its character is unchanged.
constexpr uint8_t kBackdropAttr = 0x17;

// Code page 437 codes of the glyphs the expected rows use.
const std::map<std::string, uint8_t, std::less<>> kGlyphs = {
    {"┌", 218}, {"─", 196}, {"┐", 191}, {"│", 179}, {"└", 192}, {"┘", 217},
    {"╔", 201}, {"═", 205}, {"╗", 187}, {"║", 186}, {"╚", 200}, {"╝", 188},
    {"╓", 214}, {"╖", 183}, {"╙", 211}, {"╜", 189}, {"╒", 213}, {"╕", 184},
    {"╘", 212}, {"╛", 190}, {"▄", 220}, {"▌", 221}, {"▐", 222}, {"▀", 223},
    {"░", 176}, {"▒", 177}};

// A row of glyphs (ASCII as itself) as code page 437 bytes.
Text Cp437(std::string_view row) {
  Text bytes;
  // No step in the loop header, because a glyph takes a varying number of UTF-8 bytes: each branch
  // moves i on by what it consumed.
  for (size_t i = 0; i < row.size();) {
    const auto lead = static_cast<unsigned char>(row[i]);
    // A byte below 80h is a complete ASCII character in UTF-8, and code page 437 has the same code
    // for the printable ones.
    if (lead < 0x80) {
      bytes += row[i++];
      continue;
    }
    const size_t length = morlaven::test::GlyphLength(lead);
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // std::string key for each glyph.
    const auto glyph = kGlyphs.find(row.substr(i, length));
    // Throwing turns a mistyped glyph in a test's picture into a clear error, instead of a wrong
    // byte that would look like a drawing fault.
    if (glyph == kGlyphs.end()) {
      throw std::invalid_argument("no code page 437 code for a glyph in: " +
                                  std::string(row));
    }
    bytes += static_cast<char>(glyph->second);
    i += length;
  }
  // One byte per glyph, so the size of the result is the width of the row in cells. Expected
  // relies on this when it compares the row with its attribute letters.
  return bytes;
}

// Returns a copy, so the snapshot stays as it was while drawing goes on. The pointer must have
// kPageBytes readable bytes behind it.
Page ReadPage(const uint8_t* memory) {
  Page page;
  std::copy(memory, memory + kPageBytes, page.begin());
  return page;
}

// Text memory holds two bytes per cell, the character at the even offset and the attribute at the
// odd one. The loop sets both bytes of each cell, which is why the array needs no initial value.
Page Backdrop() {
  Page page;
  for (size_t cell = 0; cell < kPageBytes / 2; ++cell) {
    page[2 * cell] = kBackdropChar;
    page[2 * cell + 1] = kBackdropAttr;
  }
  return page;
}

// What an expected region looks like: its top-left cell, its rows of glyphs
// and its rows of attribute letters.
struct Region {
  // Row and column count from 1, as the window coordinates do; Expected subtracts the 1 when it
  // computes the cell.
  int row;
  int column;
  // One glyph is one cell here, although most of the glyphs take several bytes of source text. The
  // views point at string literals, so they stay valid without a copy.
  std::vector<std::string_view> chars;
  std::vector<std::string_view> attrs;
};
using Legend = std::map<char, uint8_t>;

// The backdrop with the regions laid over it.
Page Expected(const std::vector<Region>& regions, Legend legend) {
  // '.' stands for the backdrop attribute in every picture. The legend is taken by value, so
  // adding the entry leaves shared legends such as kWhiteOnBlue untouched; emplace would keep a
  // '.' that a caller had already defined.
  legend.emplace('.', kBackdropAttr);
  Page page = Backdrop();
  // Regions are laid down in order, so where two overlap the later one wins. The title test uses
  // two regions, one for the title row and one for the rows below it.
  for (const Region& region : regions) {
    if (region.chars.size() != region.attrs.size()) {
      throw std::invalid_argument("glyph and attribute rows differ in number");
    }
    for (size_t i = 0; i < region.chars.size(); ++i) {
      // Converted before the length check, since the UTF-8 row is longer in bytes than in cells
      // and could not be compared with the attribute letters.
      const Text chars = Cp437(region.chars[i]);
      const std::string_view attrs = region.attrs[i];
      if (chars.size() != attrs.size()) {
        throw std::invalid_argument("row lengths differ: " +
                                    std::string(attrs));
      }
      for (size_t j = 0; j < chars.size(); ++j) {
        // For a region at row 2, column 3, the second glyph of the first row (i = 0, j = 1) lands
        // in cell (2 - 1) * kColumns + 3 - 1 + 1 = kColumns + 3, which is row 2, column 4.
        const size_t cell =
            (static_cast<size_t>(region.row) - 1 + i) * kColumns +
            static_cast<size_t>(region.column) - 1 + j;
        // Both at() calls are checked: a cell beyond the end of the page or a letter missing from
        // the legend throws std::out_of_range rather than giving a wrong picture.
        page.at(2 * cell) = static_cast<uint8_t>(chars[j]);
        page.at(2 * cell + 1) = legend.at(attrs[j]);
      }
    }
  }
  return page;
}

// The cells that differ, "" when none do.
std::string Differences(const Page& got, const Page& want) {
  // The tests compare the returned text with "", so a failing expectation prints the list of wrong
  // cells instead of two whole pages of bytes.
  std::ostringstream out;
  int shown = 0;
  for (size_t cell = 0; cell < kPageBytes / 2; ++cell) {
    if (got[2 * cell] == want[2 * cell] &&
        got[2 * cell + 1] == want[2 * cell + 1]) {
      continue;
    }
    // Sixteen cells are listed in full; the seventeenth difference prints the dots and ends the
    // search, which keeps a completely wrong screen readable.
    if (shown++ == 16) {
      out << "...\n";
      break;
    }
    // Positions are printed in decimal and counted from 1, to match the coordinates in the tests,
    // and cell contents in hex. The int{} conversions are needed because a uint8_t would be
    // streamed as a character, and std::dec restores the base for the next line.
    out << "row " << cell / kColumns + 1 << " column " << cell % kColumns + 1
        << std::hex << ": got " << int{got[2 * cell]} << "/"
        << int{got[2 * cell + 1]} << "h, want " << int{want[2 * cell]} << "/"
        << int{want[2 * cell + 1]} << "h\n"
        << std::dec;
  }
  return out.str();
}

// A stepping clock that records page 0 whenever a read of the retrace bit
// finds it changed. With fastWrite -1 only RetraceDelay reads the bit, so
// each record is one finished step, taken at the start of its pause. Stops a
// window that never finishes growing instead of hanging.
class RecordingClock final : public PulseClock {
 public:
  // One finished step of a growing window, as long as the drawing itself does not read the retrace
  // bit.
  struct Drawing {
    uint64_t pulses;  // pulses before the pause after this drawing
    Page page;
  };
  // Far above what the tests here need: the largest total on one clock is 486 + 486 + 490 = 1462
  // pulses, in the test of negative and positive explode. Only a window that keeps on growing gets
  // this far.
  static constexpr uint64_t kPulseLimit = 100000;

  // Starts recording, with the current screen as the one to compare with. It is a separate call
  // because the display is constructed from the clock, so the clock must exist first. Only the
  // address is kept, so the display must live as long as the bit is being read.
  void Watch(const Display& display) {
    display_ = &display;
    last_ = ReadPage(display.Page0());
  }
  // The order matters: the screen is compared and recorded before the read is passed on, so a
  // record carries the pulse count from before the pause that this read begins.
  bool ReadRetraceBit() override {
    // The exception leaves through DrawWindow into the test. That works only while the window
    // reads the bit, so a window that grows without pausing and with fastWrite -1 is not covered
    // by this limit.
    if (inner_.Pulses() > kPulseLimit) {
      throw std::runtime_error("the window never stops growing");
    }
    if (display_ != nullptr) {
      const Page now = ReadPage(display_->Page0());
      // A pause may read the bit many times. Remembering the last page means that only the first
      // read after a change adds a record.
      if (now != last_) {
        drawings.push_back({inner_.Pulses(), now});
        last_ = now;
      }
    }
    return inner_.ReadRetraceBit();
  }
  // Forwarded to the inner clock, so recording itself adds nothing to the count that the tests
  // check.
  uint64_t Pulses() const override { return inner_.Pulses(); }

  // Public so that tests can read it and clear it between cases; Watch does not empty it.
  std::vector<Drawing> drawings;

 private:
  SteppingPulseClock inner_;
  // Null until Watch is called; reads before that are passed on without recording.
  const Display* display_ = nullptr;
  Page last_{};
};

// The caller's fourteen variables.
struct Window {
  // The four coordinates describe the interior, and the frame lies one cell outside it. The
  // defaults give interior rows 3-4 and columns 5-8, so a frame of single characters covers rows
  // 2-5 and columns 4-9.
  int16_t top = 3;
  int16_t left = 5;
  int16_t bottom = 4;
  int16_t right = 8;
  int16_t frameStyle = 1;
  // Drawn only by style 6, where an empty text raises an error; the other styles ignore it.
  Text frameChar;
  // Foreground 15 on background 1 makes the attribute 1Fh, the 'w' of kWhiteOnBlue.
  int16_t foreColor = 15;
  int16_t backColor = 1;
  // 0 draws the window at once. A positive value grows it and pauses that many pulses after each
  // step; a negative value grows it through the same steps without pauses.
  int16_t explode = 0;
  // 0 means no shadow. In the cases tested here, -1 and -2 recolour cells at the lower left and -3
  // and -4 at the lower right, while a positive value fills the lower left with ░ in the attribute
  // given by its low 8 bits.
  int16_t shadow = 0;
  // -1 gives the title the attribute of the frame. Other values below 32 are a colour on the
  // window's background, and from 32 on the low 8 bits are a complete attribute.
  int16_t titleColor = -1;
  Text title;
  int16_t page = 0;
  // With -1 no store waits for the retrace, which leaves the pauses of a growing window as the
  // only readers of the bit.
  int16_t fastWrite = -1;
};

// The interior rectangle, everything else as above.
Window At(int16_t top, int16_t left, int16_t bottom, int16_t right) {
  Window w;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  return w;
}

// Gives each test its own clock, display and console with the backdrop already on page 0. Draw
// changes the Window it is given, so tests check both the screen and the variables afterwards.
class DrawWindowTest : public ::testing::Test {
 protected:
  // The backdrop is painted before Watch, so that it is the screen to compare with and does not
  // itself count as the first drawing.
  DrawWindowTest() {
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
    clock_.Watch(display_);
  }

  // The members are passed as the caller's variables, not as copies: DrawWindow resets some of
  // them, and the tests read the results from w.
  void Draw(Window& w) {
    screen::DrawWindow(console_, w.top, w.left, w.bottom, w.right, w.frameStyle,
                       w.frameChar, w.foreColor, w.backColor, w.explode,
                       w.shadow, w.titleColor, w.title, w.page, w.fastWrite);
  }
  // Page 0 lies at the start of this memory and page 1 4096 bytes further on.
  uint8_t* Colour() { return display_.Memory(Display::kColourSegment); }
  // Page 0 back to the backdrop, for the next case of a table.
  void FreshBackdrop() {
    // Restores the cells only. The records and the pulse count of the clock go on, so a test that
    // looks at them has to clear or subtract them itself.
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
  }
  Page Screen() const { return ReadPage(display_.Page0()); }

  // The order of these three members is needed: members are constructed in the order they are
  // declared, the display takes the clock and the console takes the display.
  RecordingClock clock_;
  Display display_{clock_};
  screen::Console console_{display_};
};

// White on blue: the window attribute of most cases.
const Legend kWhiteOnBlue = {{'w', 0x1F}};

// ---------------------------------------------------------------------------
// Frame styles: interior rows 3-4, columns 5-8 (W = 4) on the backdrop.

struct StyleCase {
  int16_t frameStyle;
  const char* frameChar;
  // What the caller's variable must hold after the call: the same style if it was 0 to 6,
  // otherwise 0.
  int16_t frameStyleAfter;
  std::vector<std::string_view> chars;  // rows 2-5 from column 3
  std::vector<std::string_view> attrs;
};

// Rows 2-5 from column 3: one backdrop cell, then six window cells (two sides and W = 4) in
// columns 4-9, then three backdrop cells. The blank interior has the window attribute too.
const std::vector<std::string_view> kPlainAttrs = {".wwwwww...", ".wwwwww...",
                                                   ".wwwwww...", ".wwwwww..."};

// Each case compares the whole page, so besides the right frame it also proves that no cell
// outside the frame was touched.
TEST_F(DrawWindowTest, EachFrameStyleDrawsItsThreeLinesAndBlanksTheInterior) {
  // With the frame text "<>" each line is 2 + 4 + 2 = 8 cells wide instead of 6. It still starts
  // in column 4, so the extra cells move the right side out to column 11.
  const std::vector<StyleCase> cases = {
      {0,
       "",
       0,
       {"▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒"},
       kPlainAttrs},
      {1,
       "",
       1,
       {"▒┌────┐▒▒▒", "▒│    │▒▒▒", "▒│    │▒▒▒", "▒└────┘▒▒▒"},
       kPlainAttrs},
      {2,
       "",
       2,
       {"▒╔════╗▒▒▒", "▒║    ║▒▒▒", "▒║    ║▒▒▒", "▒╚════╝▒▒▒"},
       kPlainAttrs},
      {3,
       "",
       3,
       {"▒╓────╖▒▒▒", "▒║    ║▒▒▒", "▒║    ║▒▒▒", "▒╙────╜▒▒▒"},
       kPlainAttrs},
      {4,
       "",
       4,
       {"▒╒════╕▒▒▒", "▒│    │▒▒▒", "▒│    │▒▒▒", "▒╘════╛▒▒▒"},
       kPlainAttrs},
      {5,
       "",
       5,
       {"▒▄▄▄▄▄▄▒▒▒", "▒▌    ▐▒▒▒", "▒▌    ▐▒▒▒", "▒▀▀▀▀▀▀▒▒▒"},
       kPlainAttrs},
      {6,
       "*",
       6,
       {"▒******▒▒▒", "▒*    *▒▒▒", "▒*    *▒▒▒", "▒******▒▒▒"},
       kPlainAttrs},
      // The whole frameChar at both ends, its first character in the run.
      {6,
       "<>",
       6,
       {"▒<><<<<<>▒", "▒<>    <>▒", "▒<>    <>▒", "▒<><<<<<>▒"},
       {".wwwwwwww.", ".wwwwwwww.", ".wwwwwwww.", ".wwwwwwww."}},
      // Styles 0-5 ignore frameChar.
      {2,
       "*",
       2,
       {"▒╔════╗▒▒▒", "▒║    ║▒▒▒", "▒║    ║▒▒▒", "▒╚════╝▒▒▒"},
       kPlainAttrs},
      // Out of range: the blank style, and the caller's variable reads 0.
      {7,
       "*",
       0,
       {"▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒"},
       kPlainAttrs},
      {-1,
       "*",
       0,
       {"▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒"},
       kPlainAttrs},
      {-32768,
       "",
       0,
       {"▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒", "▒      ▒▒▒"},
       kPlainAttrs},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE("frameStyle " + std::to_string(c.frameStyle) +
                 " frameChar \"" + c.frameChar + "\"");
    // Without a fresh backdrop, the cells a wider frame left in columns 10-11 would make the next,
    // narrower case fail.
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
    Window w;
    w.frameStyle = c.frameStyle;
    w.frameChar = c.frameChar;
    Draw(w);
    EXPECT_EQ(Differences(Screen(),
                          Expected({{2, 3, c.chars, c.attrs}}, kWhiteOnBlue)),
              "");
    EXPECT_EQ(w.frameStyle, c.frameStyleAfter);
    // The frame text is only read; it stays as it was even when the style is out of range and
    // replaced by 0.
    EXPECT_EQ(w.frameChar, c.frameChar);
  }
}

// ---------------------------------------------------------------------------
// Titles: interior rows 3-4, columns 5-14 (W = 10), black on cyan (30h).

struct TitleCase {
  const char* what;
  int16_t frameStyle;
  const char* title;
  int16_t titleColor;
  // The title changes only this row, so the rows below come from a table by style.
  std::string_view topChars;  // row 2, columns 3-16
  std::string_view topAttrs;  // 't': the title attribute
  // Looked up only if topAttrs contains a 't'; the cases without one put 0 here.
  uint8_t titleAttr;
};

TEST_F(DrawWindowTest, TitleIsShownOnlyWhenItFitsAndInItsColour) {
  // With W = 10, styles 1 and 5 show a title of up to 7 characters: 7 and two brackets take 9
  // cells, and at least one cell of the line remains. Style 6 shows up to 6. Colour 14 on
  // background 3 gives 3Eh. Colour 31 is 16 + 15, where the 16 becomes the blink bit: 80h + 30h +
  // 0Fh = BFh. The low five bits of -2 are 30 = 16 + 14, hence BEh.
  const std::vector<TitleCase> cases = {
      {"empty title: the plain line", 1, "", 14, "▒┌──────────┐▒",
       ".wwwwwwwwwwww.", 0},
      {"7 characters fit, frame colour", 1, "ABCDEFG", -1, "▒┌[ABCDEFG]─┐▒",
       ".wwwwwwwwwwww.", 0},
      {"8 characters do not fit, not even their colour", 1, "ABCDEFGH", 14,
       "▒┌──────────┐▒", ".wwwwwwwwwwww.", 0},
      {"colour 14 on the background", 1, "ABCDEFG", 14, "▒┌[ABCDEFG]─┐▒",
       ".wwtttttttwww.", 0x3E},
      {"attribute 4Fh", 1, "ABCDEFG", 0x4F, "▒┌[ABCDEFG]─┐▒", ".wwtttttttwww.",
       0x4F},
      {"31 is still a colour: blinking white", 1, "ABCDEFG", 31,
       "▒┌[ABCDEFG]─┐▒", ".wwtttttttwww.", 0xBF},
      {"32 is an attribute", 1, "ABCDEFG", 32, "▒┌[ABCDEFG]─┐▒",
       ".wwtttttttwww.", 0x20},
      {"an attribute keeps its low 8 bits", 1, "ABCDEFG", 0x14F,
       "▒┌[ABCDEFG]─┐▒", ".wwtttttttwww.", 0x4F},
      {"-2 is a colour, not the frame's", 1, "ABCDEFG", -2, "▒┌[ABCDEFG]─┐▒",
       ".wwtttttttwww.", 0xBE},
      {"one character", 1, "X", 14, "▒┌[X]───────┐▒", ".wwtwwwwwwwww.", 0x3E},
      {"half blocks", 5, "ABCDEFG", -1, "▒▄[ABCDEFG]▄▄▒", ".wwwwwwwwwwww.", 0},
      {"style 6: blanks around 6 characters", 6, "ABCDEF", -1, "▒** ABCDEF **▒",
       ".wwwwwwwwwwww.", 0},
      {"style 6: 7 characters do not fit", 6, "ABCDEFG", 14, "▒************▒",
       ".wwwwwwwwwwww.", 0},
      {"style 6: the colour on the title alone", 6, "ABCDEF", 14,
       "▒** ABCDEF **▒", ".wwwttttttwww.", 0x3E},
  };
  // Rows 3-5 for each style that occurs in the cases. Looking them up with at() makes a case with
  // a style not listed here throw.
  const std::map<int16_t, std::vector<std::string_view>> framesBelow = {
      {1, {"▒│          │▒", "▒│          │▒", "▒└──────────┘▒"}},
      {5, {"▒▌          ▐▒", "▒▌          ▐▒", "▒▀▀▀▀▀▀▀▀▀▀▀▀▒"}},
      {6, {"▒*          *▒", "▒*          *▒", "▒************▒"}},
  };
  const std::vector<std::string_view> attrsBelow = {
      ".wwwwwwwwwwww.", ".wwwwwwwwwwww.", ".wwwwwwwwwwww."};
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
    Window w;
    w.right = 14;
    w.frameStyle = c.frameStyle;
    // Set for all cases, which does no harm because only style 6 draws it.
    w.frameChar = "*";
    w.foreColor = 0;
    w.backColor = 3;
    w.titleColor = c.titleColor;
    w.title = c.title;
    Draw(w);
    // Foreground 0 on background 3 is 30h, the colour of the frame and of a title with titleColor
    // -1, which is why those cases use 'w' throughout.
    const Legend legend = {{'w', 0x30}, {'t', c.titleAttr}};
    EXPECT_EQ(
        Differences(Screen(),
                    Expected({{2, 3, {c.topChars}, {c.topAttrs}},
                              {3, 3, framesBelow.at(c.frameStyle), attrsBelow}},
                             legend)),
        "");
  }
}

// Unlike TitleCase, a case carries all four rows and its own legend, because here the background
// and the width of the lines differ from case to case.
struct ColourCase {
  const char* what;
  int16_t frameStyle;
  const char* frameChar;
  int16_t foreColor, backColor;
  const char* title;
  std::vector<std::string_view> chars;  // rows 2-5 from column 3
  std::vector<std::string_view> attrs;  // 't': the title in colour 14
  Legend legend;
};

// Interior rows 3-4, columns 5-14, a title in yellow (14).
TEST_F(DrawWindowTest, WindowAndTitleAttributesAndTheStyle6TitleColumn) {
  // Background 9 moved up four bits is 90h; its top bit falls on the blink bit, so white gives 9Fh
  // and the yellow title 9Eh. In the second case "<>" fills columns 4-5, the blank column 6, and
  // the title starts in column 7, just where it starts with the one-character "*".
  const std::vector<ColourCase> cases = {
      // Light blue (9) sets the blink bit, as MakeAttr makes it.
      {"white on light blue",
       1,
       "",
       15,
       9,
       "ABC",
       {"▒┌[ABC]─────┐▒", "▒│          │▒", "▒│          │▒", "▒└──────────┘▒"},
       {".wwtttwwwwwww.", ".wwwwwwwwwwww.", ".wwwwwwwwwwww.", ".wwwwwwwwwwww."},
       {{'w', 0x9F}, {'t', 0x9E}}},
      // A longer frameChar makes every line longer; the title still starts
      // at column CL + 2, after the opening blank.
      {"style 6 with a two-character frame text",
       6,
       "<>",
       0,
       3,
       "AB",
       {"▒<> AB <<<<<<<>▒", "▒<>          <>▒", "▒<>          <>▒",
        "▒<><<<<<<<<<<<>▒"},
       {".wwwttwwwwwwwww.", ".wwwwwwwwwwwwww.", ".wwwwwwwwwwwwww.",
        ".wwwwwwwwwwwwww."},
       {{'w', 0x30}, {'t', 0x3E}}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshBackdrop();
    Window w;
    w.right = 14;
    w.frameStyle = c.frameStyle;
    w.frameChar = c.frameChar;
    w.foreColor = c.foreColor;
    w.backColor = c.backColor;
    // Below 32, so the title keeps the background of its window: 9Eh in the first case and 3Eh in
    // the second.
    w.titleColor = 14;
    w.title = c.title;
    Draw(w);
    EXPECT_EQ(
        Differences(Screen(), Expected({{2, 3, c.chars, c.attrs}}, c.legend)),
        "");
  }
}

TEST_F(DrawWindowTest, TitleColourDoesNotCarryOverToTheNextCall) {
  Window w;
  w.right = 14;
  w.titleColor = 14;
  w.title = "ABCDEFG";
  Draw(w);
  // The same window again with a title too long for it: no title, and no
  // text in the title colour from the call before.
  w.titleColor = 14;
  // The first call emptied w.title, so it has to be assigned again. Eight characters are one too
  // many for W = 10.
  w.title = "ABCDEFGH";
  Draw(w);
  // The legend has no title colour: one cell left in 1Eh, or one letter of the first title, would
  // be reported.
  EXPECT_EQ(
      Differences(Screen(), Expected({{2,
                                       3,
                                       {"▒┌──────────┐▒", "▒│          │▒",
                                        "▒│          │▒", "▒└──────────┘▒"},
                                       {".wwwwwwwwwwww.", ".wwwwwwwwwwww.",
                                        ".wwwwwwwwwwww.", ".wwwwwwwwwwww."}}},
                                     kWhiteOnBlue)),
      "");
}

// ---------------------------------------------------------------------------
// Shadows around interior rows 3-7, columns 29-53 (frame rows 2-8, columns
// 28-54), style 2, white on blue; the region is rows 1-10, columns 24-58.

const std::vector<std::string_view> kShadowFrame = {
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒▒▒╔═════════════════════════╗▒▒▒▒",
    "▒▒▒▒║                         ║▒▒▒▒",
    "▒▒▒▒║                         ║▒▒▒▒",
    "▒▒▒▒║                         ║▒▒▒▒",
    "▒▒▒▒║                         ║▒▒▒▒",
    "▒▒▒▒║                         ║▒▒▒▒",
    "▒▒▒▒╚═════════════════════════╝▒▒▒▒",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
};
// The picture for positive shadow values, which replace the characters beneath with ░. The
// negative ones leave the characters alone and so share kShadowFrame with the case that has no
// shadow.
const std::vector<std::string_view> kShadeFrame = {
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒▒▒╔═════════════════════════╗▒▒▒▒",
    "▒▒░░║                         ║▒▒▒▒",
    "▒▒░░║                         ║▒▒▒▒",
    "▒▒░░║                         ║▒▒▒▒",
    "▒▒░░║                         ║▒▒▒▒",
    "▒▒░░║                         ║▒▒▒▒",
    "▒▒░░╚═════════════════════════╝▒▒▒▒",
    "▒▒░░░░░░░░░░░░░░░░░░░░░░░░░░░▒▒▒▒▒▒",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
};
// 'd': the shadow's attribute.
const std::vector<std::string_view> kLowerLeftAttrs = {
    "...................................",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddwwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "..ddddddddddddddddddddddddddd......",
    "...................................",
};
// The shadow is the frame moved one row down and two columns to the side, minus what the frame
// covers. Here that is columns 55-56 on rows 3-8 and columns 30-56 on row 9; at the lower left it
// is columns 26-27 and 26-52.
const std::vector<std::string_view> kLowerRightAttrs = {
    "...................................",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
    "......ddddddddddddddddddddddddddd..",
    "...................................",
};

struct ShadowCase {
  int16_t shadow;
  const std::vector<std::string_view>* chars;
  // Null for the case without a shadow, which then uses the table local to the test.
  const std::vector<std::string_view>* attrs;
  uint8_t shadowAttr;
};

TEST_F(DrawWindowTest, ShadowModesTouchExactlyTheirCells) {
  // The shadow attribute is 00h for -1 and 08h for -2 to -4. A positive value keeps its low 8
  // bits, so 170h paints 70h.
  const std::vector<ShadowCase> cases = {
      {0, &kShadowFrame, nullptr, 0},
      {-1, &kShadowFrame, &kLowerLeftAttrs, 0x00},
      {-2, &kShadowFrame, &kLowerLeftAttrs, 0x08},
      {-3, &kShadowFrame, &kLowerRightAttrs, 0x08},
      {-4, &kShadowFrame, &kLowerRightAttrs, 0x08},
      {7, &kShadeFrame, &kLowerLeftAttrs, 0x07},
      {0x170, &kShadeFrame, &kLowerLeftAttrs, 0x70},
  };
  const std::vector<std::string_view> noShadowAttrs = {
      "...................................",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "....wwwwwwwwwwwwwwwwwwwwwwwwwww....",
      "...................................",
      "...................................",
  };
  for (const ShadowCase& c : cases) {
    SCOPED_TRACE("shadow " + std::to_string(c.shadow));
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
    Window w = At(3, 29, 7, 53);
    w.frameStyle = 2;
    w.shadow = c.shadow;
    Draw(w);
    // For shadow 0 the 'd' entry is never looked up, since noShadowAttrs has no such letter.
    const Legend legend = {{'w', 0x1F}, {'d', c.shadowAttr}};
    const auto& attrs = c.attrs != nullptr ? *c.attrs : noShadowAttrs;
    EXPECT_EQ(
        Differences(Screen(), Expected({{1, 24, *c.chars, attrs}}, legend)),
        "");
    // The shadow applies to one call only; a caller who wants it again must set it again.
    EXPECT_EQ(w.shadow, 0);
  }
}

// ---------------------------------------------------------------------------
// Growing windows.

TEST_F(DrawWindowTest, GrowingWindowDrawsEachStepWholeAndPausesAfterEach) {
  // Rows 3-7, columns 29-53: columns 38-44 on rows 4-6, then columns 35-47,
  // 32-50 and 29-53 on rows 3-7. The title fits from the second step on and
  // the lower-right shadow follows every step.
  Window w = At(3, 29, 7, 53);
  // Two pulses after each step, so the four steps start their pauses at pulses 0, 2, 4 and 6.
  w.explode = 2;
  w.shadow = -3;
  w.titleColor = 14;
  w.title = "GROWING!";
  Draw(w);

  const Legend legend = {{'w', 0x1F}, {'t', 0x1E}, {'d', 0x08}};
  // The middle column is 41 and the middle row 5. Each step adds three columns on either side and
  // one row above and below, up to the full size, so the interior is 7, 13, 19 and 25 columns
  // wide. "GROWING!" has 8 characters and needs at least 11 columns, which is why the first step
  // has a plain top line.
  const std::vector<Page> steps = {
      Expected({{1,
                 24,
                 {
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒┌───────┐▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒│       │▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒│       │▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒│       │▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒└───────┘▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                 },
                 {
                     "...................................",
                     "...................................",
                     ".............wwwwwwwww.............",
                     ".............wwwwwwwwwdd...........",
                     ".............wwwwwwwwwdd...........",
                     ".............wwwwwwwwwdd...........",
                     ".............wwwwwwwwwdd...........",
                     "...............ddddddddd...........",
                     "...................................",
                     "...................................",
                 }}},
               legend),
      Expected({{1,
                 24,
                 {
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒┌[GROWING!]───┐▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒│             │▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒│             │▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒│             │▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒│             │▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒│             │▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒└─────────────┘▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                 },
                 {
                     "...................................",
                     "..........wwttttttttwwwww..........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "..........wwwwwwwwwwwwwwwdd........",
                     "............ddddddddddddddd........",
                     "...................................",
                 }}},
               legend),
      Expected({{1,
                 24,
                 {
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒┌[GROWING!]─────────┐▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒│                   │▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒│                   │▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒│                   │▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒│                   │▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒│                   │▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒└───────────────────┘▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                 },
                 {
                     "...................................",
                     ".......wwttttttttwwwwwwwwwww.......",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".......wwwwwwwwwwwwwwwwwwwwwdd.....",
                     ".........ddddddddddddddddddddd.....",
                     "...................................",
                 }}},
               legend),
      Expected({{1,
                 24,
                 {
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒┌[GROWING!]───────────────┐▒▒▒▒",
                     "▒▒▒▒│                         │▒▒▒▒",
                     "▒▒▒▒│                         │▒▒▒▒",
                     "▒▒▒▒│                         │▒▒▒▒",
                     "▒▒▒▒│                         │▒▒▒▒",
                     "▒▒▒▒│                         │▒▒▒▒",
                     "▒▒▒▒└─────────────────────────┘▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                     "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
                 },
                 {
                     "...................................",
                     "....wwttttttttwwwwwwwwwwwwwwwww....",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "....wwwwwwwwwwwwwwwwwwwwwwwwwwwdd..",
                     "......ddddddddddddddddddddddddddd..",
                     "...................................",
                 }}},
               legend),
  };

  // ASSERT, not EXPECT: the loop indexes both vectors, so it must not run when their sizes differ.
  ASSERT_EQ(clock_.drawings.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // The record is made at the first read of a pause, so step i sees only the pulses of the i
    // pauses before it.
    EXPECT_EQ(clock_.drawings[i].pulses, 2 * i);
    EXPECT_EQ(Differences(clock_.drawings[i].page, steps[i]), "");
  }
  // Four pauses of two pulses: the last step, at full size, is followed by a pause as well.
  EXPECT_EQ(clock_.Pulses(), 8u);
  // Nothing may be drawn after the last pause; such a change would not be among the records and is
  // caught only here.
  EXPECT_EQ(Differences(Screen(), steps.back()), "");
  EXPECT_EQ(w.explode, 0);
}

TEST_F(DrawWindowTest, EvenWidthGrowsFromAnEmptyMiddle) {
  // Rows 2-4, columns 2-11 with a pause of one pulse: columns 4-9, then the
  // whole window.
  Window w = At(2, 2, 4, 11);
  // Style 4 on attribute 70h, so that growing is also tested with another frame and other colours.
  w.frameStyle = 4;
  w.foreColor = 0;
  w.backColor = 7;
  w.explode = 1;
  Draw(w);

  const Legend legend = {{'w', 0x70}};
  // Ten columns have no middle one. Growth starts between columns 6 and 7: three to either side
  // give 4-9, and the next three would give 1-12 but stop at 2-11. The three rows are complete
  // after the first step.
  const std::vector<Page> steps = {
      Expected({{1,
                 1,
                 {"▒▒╒══════╕▒▒▒▒", "▒▒│      │▒▒▒▒", "▒▒│      │▒▒▒▒",
                  "▒▒│      │▒▒▒▒", "▒▒╘══════╛▒▒▒▒", "▒▒▒▒▒▒▒▒▒▒▒▒▒▒"},
                 {"..wwwwwwww....", "..wwwwwwww....", "..wwwwwwww....",
                  "..wwwwwwww....", "..wwwwwwww....", ".............."}}},
               legend),
      Expected({{1,
                 1,
                 {"╒══════════╕▒▒", "│          │▒▒", "│          │▒▒",
                  "│          │▒▒", "╘══════════╛▒▒", "▒▒▒▒▒▒▒▒▒▒▒▒▒▒"},
                 {"wwwwwwwwwwww..", "wwwwwwwwwwww..", "wwwwwwwwwwww..",
                  "wwwwwwwwwwww..", "wwwwwwwwwwww..", ".............."}}},
               legend),
  };
  ASSERT_EQ(clock_.drawings.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // With a pause of one pulse, the step number equals the pulses that came before it.
    EXPECT_EQ(clock_.drawings[i].pulses, i);
    EXPECT_EQ(Differences(clock_.drawings[i].page, steps[i]), "");
  }
  EXPECT_EQ(clock_.Pulses(), 2u);
}

TEST_F(DrawWindowTest, EvenHeightGrowsFromAnEmptyMiddleRow) {
  // Rows 2-5 (four), columns 10-12: rows 3-4, then rows 2-5; the odd width
  // starts as the middle column and is whole after one step.
  Window w = At(2, 10, 5, 12);
  w.explode = 1;
  Draw(w);
  // The frame surrounds each step's interior: rows 2-5 around interior rows 3-4 at first, then
  // rows 1-6. Around column 11 three columns to either side would be 8-14, so the width stops at
  // 10-12 at once.
  const std::vector<Page> steps = {
      Expected(
          {{1,
            8,
            {"▒▒▒▒▒▒▒", "▒┌───┐▒", "▒│   │▒", "▒│   │▒", "▒└───┘▒", "▒▒▒▒▒▒▒"},
            {".......", ".wwwww.", ".wwwww.", ".wwwww.", ".wwwww.",
             "......."}}},
          kWhiteOnBlue),
      Expected(
          {{1,
            8,
            {"▒┌───┐▒", "▒│   │▒", "▒│   │▒", "▒│   │▒", "▒│   │▒", "▒└───┘▒"},
            {".wwwww.", ".wwwww.", ".wwwww.", ".wwwww.", ".wwwww.",
             ".wwwww."}}},
          kWhiteOnBlue),
  };
  ASSERT_EQ(clock_.drawings.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(Differences(clock_.drawings[i].page, steps[i]), "");
  }
}

struct SmallCase {
  const char* what;
  int16_t top, left, bottom, right;
  // The number of steps expected, which is also the number of pulses, as each pause lasts one.
  size_t drawings;
  Region region;
};

TEST_F(DrawWindowTest, SmallAndEmptyInteriorsGrowAndStop) {
  // An empty interior is given by an end one less than its start, such as rows 3 to 2, and its two
  // frame lines then touch. The other direction still grows: 11 columns around column 15 go from
  // 12-18 to 10-20 in two steps, and rows 3-7 go from 4-6 to 3-7.
  const std::vector<SmallCase> cases = {
      {"one cell: drawn once",
       5,
       10,
       5,
       10,
       1,
       {3,
        8,
        {"▒▒▒▒▒", "▒┌─┐▒", "▒│ │▒", "▒└─┘▒", "▒▒▒▒▒"},
        {".....", ".www.", ".www.", ".www.", "....."}}},
      {"no rows",
       3,
       10,
       2,
       20,
       2,
       {1,
        8,
        {"▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒", "▒┌───────────┐▒", "▒└───────────┘▒",
         "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"},
        {"...............", ".wwwwwwwwwwwww.", ".wwwwwwwwwwwww.",
         "..............."}}},
      {"no columns",
       3,
       10,
       7,
       9,
       2,
       {1,
        8,
        {"▒▒▒▒", "▒┌┐▒", "▒││▒", "▒││▒", "▒││▒", "▒││▒", "▒││▒", "▒└┘▒",
         "▒▒▒▒"},
        {"....", ".ww.", ".ww.", ".ww.", ".ww.", ".ww.", ".ww.", ".ww.",
         "...."}}},
      {"no rows and no columns: drawn once",
       3,
       10,
       2,
       9,
       1,
       {1,
        8,
        {"▒▒▒▒", "▒┌┐▒", "▒└┘▒", "▒▒▒▒"},
        {"....", ".ww.", ".ww.", "...."}}},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Page backdrop = Backdrop();
    std::copy(backdrop.begin(), backdrop.end(), Colour());
    // The records of the case before are dropped, and Watch makes the repainted backdrop the
    // screen to compare with, in place of the last window.
    clock_.drawings.clear();
    clock_.Watch(display_);
    // The clock runs on through all cases and cannot be set back here, so each case counts from
    // its own start.
    const uint64_t pulsesBefore = clock_.Pulses();
    Window w = At(c.top, c.left, c.bottom, c.right);
    w.explode = 1;
    Draw(w);
    EXPECT_EQ(clock_.drawings.size(), c.drawings);
    // Also for a window that is complete in its first step: it is drawn once and still pauses
    // once.
    EXPECT_EQ(clock_.Pulses() - pulsesBefore, c.drawings);
    EXPECT_EQ(Differences(Screen(), Expected({c.region}, kWhiteOnBlue)), "");
  }
}

TEST_F(DrawWindowTest, NegativeExplodeGrowsWithoutPausing) {
  Window w = At(3, 29, 7, 53);
  w.explode = -5;
  w.shadow = -3;
  w.titleColor = 14;
  w.title = "GROWING!";
  Draw(w);
  // No pause and, with fastWrite -1, no waiting stores. The bit is therefore not read and no step
  // is recorded, so the test has to judge by the final screen.
  EXPECT_EQ(clock_.Pulses(), 0u);
  EXPECT_EQ(w.explode, 0);

  // Each step covers the one before, so what stays is the window drawn at
  // full size at once.
  SteppingPulseClock clock;
  // A second display with its own clock, so that the window drawn at once does not mix with the
  // grown one.
  Display display(clock);
  const Page backdrop = Backdrop();
  std::copy(backdrop.begin(), backdrop.end(),
            display.Memory(Display::kColourSegment));
  screen::Console console(display);
  // explode stays 0 here. The shadow is the part worth comparing: the first step's shadow in
  // columns 46-47 must end up under the second step's frame, which spans columns 34-48.
  Window whole = At(3, 29, 7, 53);
  whole.shadow = -3;
  whole.titleColor = 14;
  whole.title = "GROWING!";
  screen::DrawWindow(console, whole.top, whole.left, whole.bottom, whole.right,
                     whole.frameStyle, whole.frameChar, whole.foreColor,
                     whole.backColor, whole.explode, whole.shadow,
                     whole.titleColor, whole.title, whole.page,
                     whole.fastWrite);
  EXPECT_EQ(Differences(Screen(), ReadPage(display.Page0())), "");
}

TEST_F(DrawWindowTest, NegativeExplodeDrawsTheSameStepsAsAPositiveOne) {
  // With fastWrite 0 every frame cell written waits one pulse: the four
  // steps of rows 3-7, columns 29-53 write 9 x 5, 15 x 7, 21 x 7 and
  // 27 x 7 cells; a positive explode adds its pause after each step.
  struct Case {
    int16_t explode;
    uint64_t pulses;
  };
  // The cells add up to 45 + 105 + 147 + 189 = 486. With explode 1 the four pauses of one pulse
  // make it 490.
  for (const Case c : {Case{-1, 486}, Case{-7, 486}, Case{1, 490}}) {
    SCOPED_TRACE("explode " + std::to_string(c.explode));
    const uint64_t before = clock_.Pulses();
    Window w = At(3, 29, 7, 53);
    w.explode = c.explode;
    // Without pauses there are no records to count steps with, so the waiting stores stand in for
    // them: a step left out or drawn at another size changes the sum.
    w.fastWrite = 0;
    Draw(w);
    EXPECT_EQ(clock_.Pulses() - before, c.pulses);
  }
}

TEST_F(DrawWindowTest, InvertedRectangleDoesNotGrowForever) {
  // Outside what callers pass (left beyond right + 1): whatever is drawn,
  // the call ends.
  Window w = At(3, 20, 7, 15);
  // A positive value is needed: each pause reads the bit, and that is where RecordingClock can
  // stop an endless loop.
  w.explode = 1;
  // An error raised by DrawWindow counts as an ending too. The std::runtime_error of the clock is
  // not an ErrorCode, so it passes this handler and fails the test.
  try {
    Draw(w);
  } catch (const ErrorCode&) {
  }
  EXPECT_LT(clock_.Pulses(), RecordingClock::kPulseLimit);
}

// ---------------------------------------------------------------------------
// What the caller's variables and the console read afterwards.

struct WriteBackCase {
  int16_t frameStyle;
  const char* frameChar;
  int16_t explode;
  int16_t shadow;
  const char* title;
  // Differs from frameStyle only in the rows with 7 and -1, which are out of range and become 0.
  int16_t frameStyleAfter;
};

TEST_F(DrawWindowTest, OneShotOptionsAreResetAndNothingElseChanges) {
  // The interior is 23 columns wide, so the 32-character title is not shown, yet it must be
  // cleared like the others. The cases also mix growing with and without pauses, and each of the
  // shadows with a reset to 0.
  const std::vector<WriteBackCase> cases = {
      {1, "", 0, 0, "", 1},
      {2, "#", 0, 5, "TITLE", 2},
      {6, "*", 3, -2, "A TITLE TOO LONG FOR THIS WINDOW", 6},
      {7, "", -1, -3, "T", 0},
      {-1, "", 0, -1, "", 0},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE("frameStyle " + std::to_string(c.frameStyle) + " explode " +
                 std::to_string(c.explode) + " shadow " +
                 std::to_string(c.shadow));
    const int16_t row = 12;
    const int16_t column = 40;
    const int16_t visible = 1;
    console_.MoveCursor(row, column);
    // Switched on before each call, so that finding it off afterwards is the work of DrawWindow
    // and not left over from the case before.
    console_.SetCursorVisible(visible);
    Window w = At(6, 8, 9, 30);
    w.frameStyle = c.frameStyle;
    w.frameChar = c.frameChar;
    w.foreColor = 14;
    w.backColor = 4;
    w.explode = c.explode;
    w.shadow = c.shadow;
    w.titleColor = 0x4F;
    w.title = c.title;
    Draw(w);
    // Title, shadow and explode are the options that hold for one call; the checks below show that
    // the remaining variables keep their values, apart from an out-of-range style.
    EXPECT_EQ(w.title, "");
    EXPECT_EQ(w.shadow, 0);
    EXPECT_EQ(w.explode, 0);
    EXPECT_EQ(w.frameStyle, c.frameStyleAfter);
    EXPECT_EQ(w.top, 6);
    EXPECT_EQ(w.left, 8);
    EXPECT_EQ(w.bottom, 9);
    EXPECT_EQ(w.right, 30);
    EXPECT_EQ(w.frameChar, c.frameChar);
    EXPECT_EQ(w.foreColor, 14);
    EXPECT_EQ(w.backColor, 4);
    EXPECT_EQ(w.titleColor, 0x4F);
    EXPECT_EQ(w.page, 0);
    EXPECT_EQ(w.fastWrite, -1);
    // The text cursor is off, where it was.
    EXPECT_FALSE(console_.cursorVisible());
    // Checks the state of the emulated hardware as well as the console's own record of it, so that
    // the two cannot drift apart unnoticed.
    EXPECT_NE(display_.firmware().cursorShape & Display::kHiddenCursor, 0);
    EXPECT_EQ(console_.row(), row);
    EXPECT_EQ(console_.column(), column);
    // The console counts rows and columns from 1 and the firmware from 0: row 12, column 40 is
    // stored as 11 and 39.
    EXPECT_EQ(display_.firmware().cursorRow[0], row - 1);
    EXPECT_EQ(display_.firmware().cursorColumn[0], column - 1);
  }
}

TEST_F(DrawWindowTest, EmptyFrameCharRaisesBeforeAnyCellIsWritten) {
  // Covers drawing at once, growing with pauses and growing without them, since the error must
  // come before the first step in all three.
  for (const int16_t explode : {int16_t{0}, int16_t{4}, int16_t{-1}}) {
    SCOPED_TRACE("explode " + std::to_string(explode));
    Window w = At(3, 29, 7, 53);
    // Style 6 is the one that needs the frame text, and Window leaves that text empty.
    w.frameStyle = 6;
    w.explode = explode;
    w.shadow = 7;
    w.titleColor = 14;
    w.title = "T";
    console_.SetCursorVisible(1);
    const Page before = Screen();
    const uint64_t pulsesBefore = clock_.Pulses();
    EXPECT_EQ(morlaven::test::CodeOf([&] { Draw(w); }),
              morlaven::err::kIllegalFunctionCall);
    // The cursor was switched off first.
    EXPECT_FALSE(console_.cursorVisible());
    EXPECT_EQ(Differences(Screen(), before), "");
    // An unchanged count shows that the error came before any pause.
    EXPECT_EQ(clock_.Pulses(), pulsesBefore);
    // The options are reset only by a call that succeeds. After the error the caller still has the
    // values it set.
    EXPECT_EQ(w.title, "T");
    EXPECT_EQ(w.shadow, 7);
    EXPECT_EQ(w.explode, explode);
    EXPECT_EQ(w.frameStyle, 6);
  }
}

// ---------------------------------------------------------------------------
// page and fastWrite go to PutText and PaintAttr unchanged.

TEST_F(DrawWindowTest, PageSelectsTheDisplayPageWritten) {
  Window w;
  w.page = 1;
  Draw(w);
  // Page 0 must stay as it was although page 1 is written.
  EXPECT_EQ(Differences(Screen(), Backdrop()), "");
  // Page 1 starts 4096 bytes in and was never painted with the backdrop.
  const Page page1 = ReadPage(Colour() + 4096);
  // Turns a row and column counted from 1 into the character and attribute at that place. They are
  // returned as int so that a failure prints numbers rather than characters.
  const auto cell = [&](int row, int column) {
    const size_t at = static_cast<size_t>((row - 1) * kColumns + column - 1);
    return std::pair{int{page1[2 * at]}, int{page1[2 * at + 1]}};
  };
  // The upper-left corner ┌, a blank interior cell and the lower-right corner ┘ show that the
  // window has the same place on page 1 as it would have on page 0.
  EXPECT_EQ(cell(2, 4), std::pair(218, 0x1F));
  EXPECT_EQ(cell(3, 5), std::pair(32, 0x1F));
  EXPECT_EQ(cell(5, 9), std::pair(217, 0x1F));
  // The cell just right of the frame is still a blank in 07h, so the window did not spill over.
  EXPECT_EQ(cell(5, 10), std::pair(32, 0x07));
}

TEST_F(DrawWindowTest, FastWriteChoosesWhichStoresWait) {
  // Interior rows 3-4, columns 5-8: four lines of six cells. The lower-left
  // shadow paints columns 2-3 of rows 3-5 and columns 2-7 of row 6.
  struct Case {
    int16_t fastWrite;
    uint64_t pulses;
  };
  // The frame lines are 4 * 6 = 24 cells. The shadow is 3 * 2 = 6 cells at the side and 6 below,
  // 12 in all. With 0 both kinds of store wait, with 256 only those of the shadow, and with -1
  // none.
  for (const Case c : {Case{-1, 0}, Case{0, 24 + 12}, Case{256, 12}}) {
    SCOPED_TRACE("fastWrite " + std::to_string(c.fastWrite));
    const uint64_t before = clock_.Pulses();
    Window w;
    // This shadow changes attributes only, so its cells are counted apart from the text of the
    // frame.
    w.shadow = -2;
    w.fastWrite = c.fastWrite;
    Draw(w);
    EXPECT_EQ(clock_.Pulses() - before, c.pulses);
    // fastWrite is a lasting setting, not one of the options that a call resets.
    EXPECT_EQ(w.fastWrite, c.fastWrite);
  }
}

}  // namespace
