// Console output and its text functions on the emulated display.

#include "screen/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/error.h"
#include "screen/cells.h"
#include "tests/support/error_code.h"
#include "tests/support/screen_fixture.h"

namespace morlaven::screen {
namespace {

using platform::Display;
using test::EmulatedScreen;
using test::ScreenTest;

const char kShade = '\xB1';  // character 177

// Raises the invalid-argument error.
void ExpectIllegal(const std::function<void()>& call, const char* what) {
  // The error is matched by its code, and `what` serves as a label that names the failing call
  // when a table of cases is run.
  EXPECT_EQ(test::CodeOf(call), err::kIllegalFunctionCall) << what;
}

// A screen whose column 80 and row 25 hold markers: column 80 of row r holds
// the letter 'a' + r - 1 in attribute 1Eh, row 25 "row 25 ..." in 4Fh.
void MarkEdges(EmulatedScreen& screen) {
  for (int row = 1; row <= 24; ++row) {
    // The letters run from 'a' on row 1 to 'x' on row 24, so they count scrolls: after n scrolls
    // of rows 1-24, row r shows 'a' + r - 1 + n.
    screen.Poke(row, 80, Text(1, static_cast<char>('a' + row - 1)), 0x1E);
  }
  screen.Poke(25, 1, "row 25 keeps its text", 0x4F);
}

// The backdrop: 25 writes of 79 x character 177 from row 1, column 1.
void FillBackdrop(Console& console) {
  console.MoveCursor(1, 1);
  for (int fill = 0; fill < 25; ++fill) {
    // A text of 79 leaves the cursor in column 80, where the next 79 do not fit, so the next write
    // starts on a new row and column 80 stays unwritten. The first 24 writes fill rows 1-24 and
    // the 25th forces one scroll.
    console.WriteText(RepeatChar(79, 177), false);
  }
}

TEST_F(ScreenTest, BackdropLeavesColumn80ShiftedUpOneRowAndRow25Alone) {
  MarkEdges(screen);
  Console console(screen.display);
  FillBackdrop(console);
  const Text shade(79, kShade);
  // One scroll: the old column 80 of rows 2-24 on rows 1-23.
  for (int row = 1; row <= 23; ++row) {
    // Row r now shows the marker of row r + 1, which is 'a' + (r + 1) - 1 = 'a' + r; row 23 ends
    // in 'x', the old marker of row 24.
    EXPECT_EQ(screen.RowText(row), shade + static_cast<char>('a' + row)) << row;
    EXPECT_EQ(screen.Attr(row, 80), 0x1E) << row;
  }
  // The scroll blanked row 24 before the last write filled columns 1-79, so its column 80 is a
  // blank in the default attribute rather than a marker.
  EXPECT_EQ(screen.RowText(24), shade + " ");
  EXPECT_EQ(screen.Attr(24, 80), 0x07);
  EXPECT_EQ(screen.RowText(25), "row 25 keeps its text" + Text(59, ' '));
  EXPECT_EQ(screen.Attr(25, 1), 0x4F);
  for (int column = 1; column <= 79; ++column) {
    EXPECT_EQ(screen.Attr(12, column), 0x07) << column;
  }
  // The last write ended in column 79 of row 24, and the cursor waits in column 80 without having
  // moved on to row 25.
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(console.column(), 80);
}

TEST_F(ScreenTest, CursorOnRow25AtStartScrollsOnceMoreAtTheFirstOperation) {
  MarkEdges(screen);
  // The firmware fields count from 0 and the console from 1, so 24 and 9 mean row 25, column 10.
  // The console reports row 24 instead and owes one scroll, while the column is kept.
  screen.display.firmware().cursorRow[0] = 24;  // row 25
  screen.display.firmware().cursorColumn[0] = 9;
  Console console(screen.display);
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(console.column(), 10);
  // Nothing happens before the first console operation.
  EXPECT_EQ(screen.Char(1, 80), 'a');

  console.MoveCursor(1, 1);
  // The scroll comes before anything is written.
  EXPECT_EQ(screen.Char(1, 80), 'b');
  // The letter 'x' of row 24 moved up to row 23, and the scroll left a blank in its place.
  EXPECT_EQ(screen.Char(24, 80), ' ');

  for (int fill = 0; fill < 25; ++fill) {
    console.WriteText(RepeatChar(79, 177), false);
  }
  const Text shade(79, kShade);
  // Two scrolls have happened, the owed one and the one of the backdrop, so row r shows the marker
  // of row r + 2, or 'a' + r + 1. The last letter, 'x', ends on row 22, and rows 23 and 24 have a
  // blank in column 80.
  for (int row = 1; row <= 22; ++row) {
    EXPECT_EQ(screen.RowText(row), shade + static_cast<char>('a' + row + 1))
        << row;
  }
  EXPECT_EQ(screen.RowText(23), shade + " ");
  EXPECT_EQ(screen.RowText(24), shade + " ");
  EXPECT_EQ(screen.RowText(25).substr(0, 21), "row 25 keeps its text");
}

// Records what the presentation sees when the terminal is taken over.
class TakeOverProbe : public platform::Presentation {
 public:
  // The values are copied at the moment of the call, because the scroll and the palette load that
  // follow would change them. `display` must be set before the first console operation, since it
  // is dereferenced here without a test.
  void TakeOver() override {
    ++takeOvers;
    // A cell is two bytes, character then attribute, so index 79 * 2 is the character of row 1,
    // column 80.
    char80Row1 = display->Page0()[79 * 2];
    paletteLoaded = display->paletteLoaded();
  }
  const Display* display = nullptr;
  int takeOvers = 0;
  uint8_t char80Row1 = 0;
  // Starts as true so that the later check for false passes only if TakeOver really recorded the
  // state.
  bool paletteLoaded = true;
};

TEST(ConsoleStartTest, FirstOperationTakesOverThenLoadsPaletteAndHidesCursor) {
  platform::SteppingPulseClock clock;
  TakeOverProbe probe;
  Display display(clock, &probe);
  // The display needs the probe in its constructor and the probe needs the display, so the pointer
  // is filled in afterwards.
  probe.display = &display;
  display.Memory(Display::kColourSegment)[79 * 2] = 'a';
  // With 'a' on row 1 and 'b' on row 2, the character in column 80 of row 1 tells whether the
  // scroll has happened yet.
  display.Memory(Display::kColourSegment)[(80 + 79) * 2] = 'b';
  // A start on row 25 makes the console owe a scroll, which gives the test something to order
  // against the takeover and the new colours.
  display.firmware().cursorRow[0] = 24;
  Console console(display);
  EXPECT_EQ(probe.takeOvers, 0);
  EXPECT_FALSE(display.paletteLoaded());
  EXPECT_EQ(display.firmware().cursorShape & Display::kHiddenCursor, 0);

  // SetColors writes no text, yet it is enough to trigger the whole start sequence; the
  // constructor alone did none of it, as the three checks above show.
  console.SetColors(14, 3);
  EXPECT_EQ(probe.takeOvers, 1);
  EXPECT_EQ(probe.char80Row1, 'a');  // taken over before the scroll
  EXPECT_FALSE(probe.paletteLoaded);
  EXPECT_TRUE(display.paletteLoaded());
  EXPECT_NE(display.firmware().cursorShape & Display::kHiddenCursor, 0);
  EXPECT_FALSE(console.cursorVisible());
  EXPECT_EQ(display.Page0()[79 * 2], 'b');
  // The pending scroll came before the new colours: row 24 is blank in 07h.
  EXPECT_EQ(display.Page0()[23 * 80 * 2], ' ');
  EXPECT_EQ(display.Page0()[23 * 80 * 2 + 1], 0x07);
  // Background 3 in the high nibble and foreground 14 in the low one: 3 * 16 + 14 = 3Eh.
  EXPECT_EQ(console.attribute(), 0x3E);

  console.WriteText("x", true);
  console.MoveCursor(2, 2);
  // Later operations find the console already started and do not take the terminal over again.
  EXPECT_EQ(probe.takeOvers, 1);
}

// Arguments are checked before the start sequence runs. A rejected first call must therefore leave
// the takeover, palette, owed scroll and cursor shape all undone.
TEST(ConsoleStartTest, AnInvalidFirstOperationChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Console&)> call;
  };
  const Case cases[] = {
      {"MoveCursor (0, 1)", [](Console& c) { c.MoveCursor(0, 1); }},
      {"SetColors (32, 0)", [](Console& c) { c.SetColors(32, 0); }},
      {"SetColors (0, 16)", [](Console& c) { c.SetColors(0, 16); }},
      {"SetCursorVisible (2)", [](Console& c) { c.SetCursorVisible(2); }},
  };
  for (const Case& c : cases) {
    platform::SteppingPulseClock clock;
    TakeOverProbe probe;
    Display display(clock, &probe);
    probe.display = &display;
    // Without an owed scroll, the check on the 'a' in row 1 could not reveal a start sequence that
    // ran too early.
    display.firmware().cursorRow[0] = 24;
    display.Memory(Display::kColourSegment)[79 * 2] = 'a';
    const uint16_t shape = display.firmware().cursorShape;
    Console console(display);
    ExpectIllegal([&] { c.call(console); }, c.name);
    EXPECT_EQ(probe.takeOvers, 0) << c.name;
    EXPECT_FALSE(display.paletteLoaded()) << c.name;
    EXPECT_EQ(display.Page0()[79 * 2], 'a') << c.name;  // no scroll
    EXPECT_EQ(display.firmware().cursorShape, shape) << c.name;
  }
}

// A text that would pass column 80 moves whole to the next row, unless it already starts in column
// 1. Four characters at column 78 would end in 81 and move; three end in 80 and stay. A text
// longer than a row then wraps at column 80: 100 characters from column 2 start on row 6 and end
// at row 7, column 20.
TEST_F(ScreenTest, FitRuleAndLineEnd) {
  struct Case {
    const char* name;
    int16_t row, column;
    Text text;
    bool lineEnd;
    // Where the first and the last character land, and the cursor after.
    int firstRow, firstColumn, lastRow, lastColumn, endRow, endColumn;
  };
  // The first 80 characters and the last 20 differ, so the checks on the first and last cell
  // cannot be satisfied by the wrong part of the text.
  const Text hundred = Text(80, 'h') + Text(20, 't');
  const Case cases[] = {
      {"4 at column 78", 5, 78, "four", false, 6, 1, 6, 4, 6, 5},
      {"3 at column 78 fit", 5, 78, "abc", false, 5, 78, 5, 80, 5, 81},
      {"ends in 80, line end", 5, 78, "abc", true, 5, 78, 5, 80, 6, 1},
      {"100 from column 1", 5, 1, hundred, false, 5, 1, 6, 20, 6, 21},
      {"100 from column 2", 5, 2, hundred, false, 6, 1, 7, 20, 7, 21},
      {"on row 25", 25, 1, "abc", false, 25, 1, 25, 3, 25, 4},
  };
  for (const Case& c : cases) {
    EmulatedScreen fresh;
    Console console(fresh.display);
    console.MoveCursor(c.row, c.column);
    console.WriteText(c.text, c.lineEnd);
    EXPECT_EQ(fresh.Char(c.firstRow, c.firstColumn),
              static_cast<uint8_t>(c.text.front()))
        << c.name;
    EXPECT_EQ(fresh.Char(c.lastRow, c.lastColumn),
              static_cast<uint8_t>(c.text.back()))
        << c.name;
    // After a text ending in column 80 the wrap is still pending: the cursor is at column 81
    // without a line end, and at column 1 of the next row with one. The line end does not add a
    // blank row.
    EXPECT_EQ(console.row(), c.endRow) << c.name;
    EXPECT_EQ(console.column(), c.endColumn) << c.name;
  }
}

TEST_F(ScreenTest, ColumnPastTheEndWrapsBeforeTheNextCharacterOnly) {
  Console console(screen.display);
  console.MoveCursor(3, 78);
  console.WriteText("abc", false);
  EXPECT_EQ(console.column(), 81);
  // The firmware cursor stands in column 80 while the console is past it.
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 80);
  console.WriteText("", false);  // an empty text moves nothing
  EXPECT_EQ(console.row(), 3);
  EXPECT_EQ(console.column(), 81);
  // The postponed wrap happens now: 'd' goes to row 4, column 1, and both cursors agree again at
  // column 2.
  console.WriteText("d", false);
  EXPECT_EQ(screen.Char(4, 1), 'd');
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 2);
}

TEST_F(ScreenTest, LineEndOnRows24And25ScrollsTheTextAreaOnly) {
  MarkEdges(screen);
  Console console(screen.display);
  console.SetColors(1, 3);
  console.MoveCursor(25, 30);
  // A line end on row 25 has no row below it, so rows 1-24 scroll and the cursor lands on row 24,
  // column 1. The marker 'b' in row 1 proves a single scroll.
  console.WriteText("", true);
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(screen.Char(1, 80), 'b');
  EXPECT_EQ(screen.RowText(24), Text(80, ' '));
  EXPECT_EQ(screen.Attr(24, 1), 0x31);  // the current attribute
  EXPECT_EQ(screen.RowText(25).substr(0, 21), "row 25 keeps its text");

  // A text that does not fit on row 25 goes to row 24 after a scroll.
  console.MoveCursor(25, 79);
  // Three characters from column 79 would end in 81, so they leave row 25. This second scroll
  // brings 'c' to row 1, and column 79 of row 25 stays blank.
  console.WriteText("xyz", false);
  EXPECT_EQ(screen.RowText(24).substr(0, 3), "xyz");
  EXPECT_EQ(screen.Char(1, 80), 'c');
  EXPECT_EQ(screen.Char(25, 79), ' ');
  EXPECT_EQ(console.row(), 24);
}

// PutText and the console must agree on where page 0 lies. Both write on row 24 and then scroll
// together; if they used different memory, the two texts could not meet on row 23.
TEST(ConsolePageTest, WritesAndScrollsTheCellsThatTheCellRoutinesWrite) {
  struct Case {
    const char* name;
    uint16_t crtPort;
    uint8_t activePage;
    uint16_t segment;  // where page 0 of the adapter lies
  };
  const Case cases[] = {
      {"colour, page 1 active", 0x3D4, 1, Display::kColourSegment},
      {"monochrome", 0x3B4, 0, Display::kMonoSegment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedScreen fresh;
    fresh.display.firmware().crtPort = c.crtPort;
    // The active page is set to 1 to show that the console keeps writing to page 0 regardless of
    // it.
    fresh.display.firmware().activePage = c.activePage;
    Console console(fresh.display);
    PutText(fresh.display, "cells", 24, 1, 0x1E, 0, -1);
    console.MoveCursor(24, 10);
    console.WriteText("console", true);  // the line end scrolls
    const uint8_t* page = fresh.display.Memory(c.segment);
    EXPECT_EQ(test::RowText(page, 23).substr(0, 16), "cells    console");
    // RowAttrs gives two hex digits a cell, so offset 0 is column 1 and offset 18 is column 10.
    // The scroll carries attributes along with characters: PutText's 1Eh and the console's 07h
    // both survive.
    EXPECT_EQ(test::RowAttrs(page, 23).substr(0, 4), "1E1E");
    EXPECT_EQ(test::RowAttrs(page, 23).substr(18, 4), "0707");
    EXPECT_EQ(test::RowText(page, 24), Text(80, ' '));
    // Nothing lands in the other adapter's memory or on another page.
    const uint16_t other = c.segment == Display::kMonoSegment
                               ? Display::kColourSegment
                               : Display::kMonoSegment;
    // The second entry is the next page of the same memory, 4096 bytes on, where a console that
    // followed the active page would have written in the colour case.
    const uint8_t* const untouched[] = {fresh.display.Memory(other),
                                        page + 4096};
    for (const uint8_t* memory : untouched) {
      for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(test::RowText(memory, row), Text(80, ' ')) << row;
      }
    }
  }
}

// A number that is not negative gets a blank where the minus sign would be. Fractions lose the
// zero before the point, so -0.5 gives "-.5 ", and whole floats print without a point.
TEST_F(ScreenTest, NumberTextsHaveASignPositionAndATrailingBlank) {
  struct Case {
    std::function<void(Console&)> write;
    Text expected;
  };
  const Case cases[] = {
      {[](Console& c) { c.WriteNumber(int16_t{5}, false); }, " 5 "},
      {[](Console& c) { c.WriteNumber(int16_t{31}, false); }, " 31 "},
      {[](Console& c) { c.WriteNumber(int16_t{-12}, false); }, "-12 "},
      {[](Console& c) { c.WriteNumber(int16_t{0}, false); }, " 0 "},
      {[](Console& c) { c.WriteNumber(int16_t{-32768}, false); }, "-32768 "},
      {[](Console& c) { c.WriteNumber(int32_t{100000}, false); }, " 100000 "},
      {[](Console& c) { c.WriteNumber(int32_t{-2147483647 - 1}, false); },
       "-2147483648 "},
      {[](Console& c) { c.WriteNumber(0.0f, false); }, " 0 "},
      {[](Console& c) { c.WriteNumber(7.0f, false); }, " 7 "},
      {[](Console& c) { c.WriteNumber(-5.0f, false); }, "-5 "},
      {[](Console& c) { c.WriteNumber(1000.0f, false); }, " 1000 "},
      {[](Console& c) { c.WriteNumber(9999999.0f, false); }, " 9999999 "},
      {[](Console& c) { c.WriteNumber(99.5f, false); }, " 99.5 "},
      {[](Console& c) { c.WriteNumber(-0.5f, false); }, "-.5 "},
  };
  for (const Case& c : cases) {
    EmulatedScreen fresh;
    Console console(fresh.display);
    console.MoveCursor(2, 3);
    c.write(console);
    // Offset 2 is column 3, where the text starts. One cell more than the expected text is
    // compared, so an extra digit after it would be noticed.
    EXPECT_EQ(fresh.RowText(2).substr(2, c.expected.size() + 1),
              c.expected + " ")
        << c.expected;
    EXPECT_EQ(console.column(), 3 + static_cast<int>(c.expected.size()));
  }
}

TEST_F(ScreenTest, NumberTextCountsInTheFitRule) {
  Console console(screen.display);
  console.MoveCursor(10, 79);
  // The text is " 17 ", four characters, which would end in column 82 and so moves to row 11. The
  // digits alone would have fitted in columns 79 and 80.
  console.WriteNumber(int16_t{17}, false);
  EXPECT_EQ(screen.RowText(10).substr(78), "  ");
  EXPECT_EQ(screen.RowText(11).substr(0, 5), " 17  ");
}

TEST_F(ScreenTest, PictureRightAlignsTheRoundedValue) {
  struct Case {
    float value;
    Text expected;
  };
  const Case cases[] = {
      {0, "  0%"},      {7, "  7%"},      {50, " 50%"},     {99.5f, "100%"},
      {100, "100%"},    {-5, " -5%"},     {1000, "%1000%"}, {2.5f, "  3%"},
      {0.5f, "  1%"},   {-2.5f, " -3%"},  {-0.4f, "  0%"},  {-99, "-99%"},
      {-100, "%-100%"}, {49.49f, " 49%"},
  };
  for (const Case& c : cases) {
    EmulatedScreen fresh;
    Console console(fresh.display);
    console.MoveCursor(19, 63);
    console.WriteFormatted("###%", c.value, true);
    EXPECT_EQ(fresh.RowText(19).substr(62, c.expected.size() + 1),
              c.expected + " ")
        << c.value;
    EXPECT_EQ(console.row(), 20) << c.value;
    EXPECT_EQ(console.column(), 1) << c.value;
  }
}

TEST_F(ScreenTest, PictureIgnoresTheFitRule) {
  Console console(screen.display);
  console.SetColors(4, 3);
  console.MoveCursor(19, 78);
  // The four characters " 50%" would end in column 81. WriteText would move them all to row 20,
  // but here they are split at the edge and just the '%' wraps.
  console.WriteFormatted("###%", 50.0f, false);
  EXPECT_EQ(screen.RowText(19).substr(77), " 50");
  EXPECT_EQ(screen.Char(20, 1), '%');
  EXPECT_EQ(screen.Attr(20, 1), 0x34);
  EXPECT_EQ(console.row(), 20);
  EXPECT_EQ(console.column(), 2);
}

// Bit 3 of the background is dropped: 9 becomes 1, so 2 on 9 gives 12h. Foreground 16 and above
// sets the top bit instead: 20 is 16 + 4, so on background 1 it gives 80h + 10h + 4 = 94h.
TEST_F(ScreenTest, CurrentAttributeKeepsThreeBackgroundBits) {
  struct Case {
    int16_t foreground, background;
    uint8_t attribute;
  };
  const Case cases[] = {
      {4, 3, 0x34}, {1, 3, 0x31}, {14, 3, 0x3E}, {12, 3, 0x3C},  {0, 3, 0x30},
      {6, 3, 0x36}, {7, 0, 0x07}, {2, 9, 0x12},  {31, 15, 0xFF}, {20, 1, 0x94},
  };
  Console console(screen.display);
  EXPECT_EQ(console.attribute(), 0x07);
  for (const Case& c : cases) {
    console.SetColors(c.foreground, c.background);
    // Returning to the first cell lets each case overwrite the one before it, so a single cell is
    // checked throughout.
    console.MoveCursor(1, 1);
    console.WriteText("x", false);
    EXPECT_EQ(screen.Attr(1, 1), c.attribute)
        << c.foreground << " on " << c.background;
  }
  int16_t made = 0;
  MakeAttr(2, 9, made);
  // MakeAttr keeps all four background bits, so 9 fills the high nibble. The two routines differ
  // for backgrounds 8-15 unless the foreground sets the top bit anyway, as in 31 on 15.
  EXPECT_EQ(made, 0x92);  // unlike the console's 12h
}

// Here the console has already started, so the checks cover its own state as well as the firmware
// cursor. The cases step just outside the accepted ranges: rows 1-25, columns 1-80, foreground
// 0-31, background 0-15 and visibility 0 or 1.
TEST_F(ScreenTest, InvalidArgumentsChangeNothing) {
  Console console(screen.display);
  console.SetColors(14, 3);
  console.MoveCursor(7, 9);
  // Read after the first operations, so this is the hidden shape and not the one from before the
  // start.
  const uint16_t shape = screen.display.firmware().cursorShape;
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"MoveCursor (26, 1)", [&] { console.MoveCursor(26, 1); }},
      {"MoveCursor (0, 5)", [&] { console.MoveCursor(0, 5); }},
      {"MoveCursor (1, 81)", [&] { console.MoveCursor(1, 81); }},
      {"MoveCursor (1, 0)", [&] { console.MoveCursor(1, 0); }},
      {"MoveCursor (-1, -1)", [&] { console.MoveCursor(-1, -1); }},
      {"SetColors (32, 0)", [&] { console.SetColors(32, 0); }},
      {"SetColors (-1, 0)", [&] { console.SetColors(-1, 0); }},
      {"SetColors (0, 16)", [&] { console.SetColors(0, 16); }},
      {"SetColors (0, -1)", [&] { console.SetColors(0, -1); }},
      {"SetCursorVisible (2)", [&] { console.SetCursorVisible(2); }},
      {"SetCursorVisible (-1)", [&] { console.SetCursorVisible(-1); }},
  };
  for (const Case& c : cases) {
    // The cases share one console, and every value is compared with the same starting state after
    // each call, so a setter that stored one argument before rejecting the other would be caught.
    ExpectIllegal(c.call, c.name);
    EXPECT_EQ(console.row(), 7) << c.name;
    EXPECT_EQ(console.column(), 9) << c.name;
    EXPECT_EQ(console.foreground(), 14) << c.name;
    EXPECT_EQ(console.background(), 3) << c.name;
    EXPECT_EQ(console.attribute(), 0x3E) << c.name;
    EXPECT_EQ(screen.CursorRow(), 7) << c.name;
    EXPECT_EQ(screen.CursorColumn(), 9) << c.name;
    EXPECT_EQ(screen.display.firmware().cursorShape, shape) << c.name;
  }
  console.MoveCursor(25, 80);  // the last cell is accepted
  EXPECT_EQ(console.row(), 25);
  EXPECT_EQ(console.column(), 80);
}

TEST_F(ScreenTest, TextCursorShowsAndHidesInPlace) {
  // Set before the console exists, because this is the shape that showing and restoring the cursor
  // must bring back.
  screen.display.firmware().cursorShape = 0x0D0E;
  Console console(screen.display);
  console.MoveCursor(4, 80);
  // An empty text counts as a first operation and hides the cursor, but leaves it in column 80.
  console.WriteText("", false);
  // Hiding adds a flag to the shape and keeps its other bits, which is why showing the cursor can
  // give back exactly 0D0Eh.
  EXPECT_EQ(screen.display.firmware().cursorShape,
            0x0D0E | Display::kHiddenCursor);
  console.SetCursorVisible(1);
  EXPECT_TRUE(console.cursorVisible());
  EXPECT_EQ(screen.display.firmware().cursorShape, 0x0D0E);
  EXPECT_EQ(console.row(), 4);
  EXPECT_EQ(console.column(), 80);
  console.SetCursorVisible(0);
  EXPECT_FALSE(console.cursorVisible());
  EXPECT_NE(screen.display.firmware().cursorShape & Display::kHiddenCursor, 0);
  // At exit: the shape of the start, at the console cursor.
  console.MoveCursor(1, 1);
  // The cursor is hidden at this point, so the restored shape comes from RestoreCursor and not
  // from an earlier SetCursorVisible(1).
  console.RestoreCursor();
  EXPECT_EQ(screen.display.firmware().cursorShape, 0x0D0E);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(TextFunctionsTest, BuildTexts) {
  EXPECT_EQ(RepeatChar(0, 219), "");
  EXPECT_EQ(RepeatChar(3, 0x141), "AAA");  // low 8 bits of the code
  // -79 is the signed form of the byte B1h: 256 - 79 = 177. A code taken from a signed char
  // therefore gives the same character.
  EXPECT_EQ(RepeatChar(2, -79), "\xB1\xB1");
  // Given a text instead of a code, RepeatChar repeats its first character and ignores the rest.
  EXPECT_EQ(RepeatChar(2, Text("xyz")), "xx");
  EXPECT_EQ(Spaces(0), "");
  EXPECT_EQ(Spaces(3), "   ");
  // Code 0 gives a text of length 1 holding a zero byte. The expected value is built by count
  // because a plain "" literal would be an empty text.
  EXPECT_EQ(CharText(0), Text(1, '\0'));
  EXPECT_EQ(CharText(255), "\xFF");
  // Only a-z change. The characters next to that range, '`' and '{', and the bytes above 7Fh pass
  // through unaltered.
  EXPECT_EQ(UpperCase("c:\\bbs\\days\\mong. az{}`@[ 09 \x81\xA4\xE1"),
            "C:\\BBS\\DAYS\\MONG. AZ{}`@[ 09 \x81\xA4\xE1");
}

TEST(TextFunctionsTest, InvalidArgumentsRaiseError5) {
  ExpectIllegal([] { RepeatChar(-1, 65); }, "RepeatChar (-1, 65)");
  ExpectIllegal([] { RepeatChar(1, Text()); }, "RepeatChar (1, \"\")");
  // An empty text has no first character to repeat, so it is rejected even for a count of 0,
  // although a count of 0 with a code gives an empty text.
  ExpectIllegal([] { RepeatChar(0, Text()); }, "RepeatChar (0, \"\")");
  ExpectIllegal([] { RepeatChar(-1, Text("a")); }, "RepeatChar (-1, \"a\")");
  ExpectIllegal([] { Spaces(-1); }, "Spaces (-1)");
  // CharText accepts 0-255 and rejects the rest, whereas RepeatChar reduces its code to the low 8
  // bits.
  ExpectIllegal([] { CharText(256); }, "CharText (256)");
  ExpectIllegal([] { CharText(-1); }, "CharText (-1)");
}

}  // namespace
}  // namespace morlaven::screen
