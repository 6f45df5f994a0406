// The interpretation of a day file as a caller's ANSI terminal shows it:
// each case a short byte string and the cells it must give (glyph and
// attribute, with iCE colours off and on) and where the cursor ends.
#include "art/ansi_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace morlaven::picture {
namespace {

// Feeds short byte strings to an AnsiScreen and checks the grid it builds. A table gives each
// input its expected cells and final cursor; one loop runs a row through Feed and Finish, then
// reads cells with At and turns each into the attribute shown with iCE colours off and on. Three
// further tests cover what a table row cannot: input split at arbitrary places, tab stops computed
// for each starting column, and the row limit. Screens are local to a case or a loop pass, so no
// colour, cursor or half-read sequence carries over.
struct Cell {
  // Both count from 1, as the cursor sequences do: after 3;5H a glyph is expected at row 3, column
  // 5.
  int row, column;
  // The byte that was drawn, control bytes such as 00h and 07h included. A cell erased or not yet
  // reached is expected as a blank, 20h.
  int code;
  // The attribute as shown without iCE, after bold, reverse and conceal have been applied. The low
  // four bits are the foreground, the next three the background and the top bit is blink: 1;33;44
  // gives 1Eh, bright yellow (Eh) on blue (1).
  int attribute;
  // Needed where the top bit changes the outcome. Under 31;104;8 the concealed glyph takes the
  // background's colour: plain blue without iCE gives 91h, but bright blue with iCE gives 99h.
  int iceAttribute = -1;  // -1: the same as without iCE
};

// One row of the table. The cells are samples, not the full screen, so a row lists those that
// would differ if its rule were broken, often a neighbour that must stay untouched as well.
struct Case {
  const char* name;
  // A std::string and not a char pointer, because an input may hold a NUL: the three bytes 01h 00h
  // 07h are built with an explicit length and would otherwise end after the first.
  std::string bytes;
  std::vector<Cell> cells;
  // Where the next glyph would go, counted from 1. Column 81 is a legal value: a glyph in column
  // 80 leaves the cursor past the edge, and the wrap happens only when another glyph comes. That
  // is why CR LF after a full row leaves no blank row behind.
  int cursorRow, cursorColumn;
};

// Attributes are compared as text so that a failure prints 1Eh, as the table and the test names
// write it, and not the decimal 30.
std::string Hex(int value) {
  char text[8];
  // The width of two keeps the leading zero, so 7 becomes 07h. A byte value needs four characters
  // with the closing NUL, and snprintf stops at the size of the buffer in case of a larger one.
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// A std::string, so that + joins it to a literal; two bare literals could not be added. The hex
// escape ends at the bracket because that is no hex digit. Where a letter from A to F follows such
// an escape, the table splits the literal instead: written in one piece, 1Ah and then B would be
// read as a single number.
const std::string kEsc = "\x1b[";

// Order matters inside many inputs: where erases overlap, the newest one decides the cells it
// reached and older ones keep the rest. With 1J at row 10 in red and then at row 3 in green, rows
// 1 and 2 and the first cell of row 3 are green (27h), while the remainder down to row 10, column
// 1 stays red (47h).
TEST(AnsiScreen, EachSequenceGivesItsCells) {
  // Exactly fills row 1 and leaves the cursor at column 81 with the wrap still pending, the state
  // that the wrap cases and the move back from past the end start from.
  const std::string eighty(80, 'x');
  // Grows to 1,000 parameters of 1 followed by 31. Only the first 32 count, so bold is set and the
  // red is not: the expected attribute is 0Fh, where a parser that read them all would give 0Ch.
  std::string thousandParameters = kEsc;
  for (int i = 0; i < 1000; ++i) thousandParameters += "1;";
  thousandParameters += "31mA";
  // Colour numbers follow the ANSI order, attributes the PC order, in which red and blue trade
  // places: 31 gives foreground 4 and 34 gives 1. A new row should therefore take its attribute
  // from the PC palette and not from the last digit of the SGR code.
  const Case cases[] = {
      // Glyphs and the line controls.
      {"glyphs in 07h", "AB", {{1, 1, 'A', 0x07}, {1, 2, 'B', 0x07}}, 1, 3},
      {"CR to column 1", "AB\rC", {{1, 1, 'C', 0x07}, {1, 2, 'B', 0x07}}, 1, 2},
      {"LF keeps the column", "AB\nC", {{2, 3, 'C', 0x07}}, 2, 4},
      {"BS one back", "AB\bC", {{1, 2, 'C', 0x07}}, 1, 3},
      {"BS not past column 1", "\b\bA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"TAB to 9", "A\tB", {{1, 9, 'B', 0x07}}, 1, 10},
      {"TAB from 9 to 17", "\t\tX", {{1, 17, 'X', 0x07}}, 1, 18},
      {"TAB stops at column 80",
       kEsc + "1;78H\tX",
       {{1, 80, 'X', 0x07}},
       1,
       81},
      {"other controls are glyphs",
       std::string("\x01\x00\x07", 3),
       {{1, 1, 1, 0x07}, {1, 2, 0, 0x07}, {1, 3, 7, 0x07}},
       1,
       4},
      {"Ctrl-Z ends the art",
       "A\x1A"
       "B",
       {{1, 2, ' ', 0x07}},
       1,
       2},
      // The wrap at column 80.
      {"column 80 puts the cursor past it",
       eighty,
       {{1, 80, 'x', 0x07}},
       1,
       81},
      {"the next glyph wraps",
       eighty + "y",
       {{1, 80, 'x', 0x07}, {2, 1, 'y', 0x07}},
       2,
       2},
      {"CR LF after 80 makes no blank row",
       eighty + "\r\ny",
       {{2, 1, 'y', 0x07}, {3, 1, ' ', 0x07}},
       2,
       2},
      {"rows grow past 25",
       std::string(30, '\n') + "X",
       {{31, 1, 'X', 0x07}},
       31,
       2},
      // SGR.
      {"SGR without parameters resets",
       kEsc + "1;31m" + kEsc + "mA",
       {{1, 1, 'A', 0x07}},
       1,
       2},
      {"SGR with an empty parameter resets",
       kEsc + "1;31m" + kEsc + ";mA",
       {{1, 1, 'A', 0x07}},
       1,
       2},
      {"SGR several: bright yellow on blue",
       kEsc + "1;33;44mA",
       {{1, 1, 'A', 0x1E}},
       1,
       2},
      {"SGR 0 among others", kEsc + "1;44;0;32mA", {{1, 1, 'A', 0x02}}, 1, 2},
      {"SGR 5 blinks; with iCE a bright background",
       kEsc + "5;31;44mA",
       {{1, 1, 'A', 0x94}},
       1,
       2},
      {"SGR 25 ends the blink", kEsc + "5;25mA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"SGR 7 reverses, the intensity stays in front",
       kEsc + "1;34;47;7mA",
       {{1, 1, 'A', 0x1F}},
       1,
       2},
      {"SGR 7 with a bright foreground: the bright bit stays in front",
       kEsc + "97;40m" + kEsc + "7mA" + kEsc + "0;91;44;7mB",
       {{1, 1, 'A', 0x78}, {1, 2, 'B', 0x49}},
       1,
       3},
      {"SGR 7 with a bright background: the blink bit stays behind",
       kEsc + "33;104;7mA" + kEsc + "0;5;32;7mB",
       {{1, 1, 'A', 0xE1, 0xE1}, {1, 2, 'B', 0xA0}},
       1,
       3},
      {"SGR 27 ends the reverse",
       kEsc + "34;47;7;27mA",
       {{1, 1, 'A', 0x71}},
       1,
       2},
      {"SGR 8 conceals in the background colour",
       kEsc + "31;44;8mA",
       {{1, 1, 'A', 0x11}},
       1,
       2},
      {"SGR 8 on a bright background, with iCE",
       kEsc + "31;104;8mA",
       {{1, 1, 'A', 0x91, 0x99}},
       1,
       2},
      {"SGR 22 ends the bold", kEsc + "1;22;31mA", {{1, 1, 'A', 0x04}}, 1, 2},
      {"SGR 39 and 49 the defaults",
       kEsc + "1;31;44;39;49mA",
       {{1, 1, 'A', 0x0F}},
       1,
       2},
      {"SGR 30-37 and 40-47 in the ANSI order",
       kEsc + "31;46mA" + kEsc + "34;43mB",
       {{1, 1, 'A', 0x34}, {1, 2, 'B', 0x61}},
       1,
       3},
      {"SGR 90-97 bright foregrounds",
       kEsc + "91mA" + kEsc + "97mB",
       {{1, 1, 'A', 0x0C}, {1, 2, 'B', 0x0F}},
       1,
       3},
      {"SGR 100-107 bright backgrounds, the blink bit",
       kEsc + "104mA",
       {{1, 1, 'A', 0x97}},
       1,
       2},
      {"SGR other parameters ignored",
       kEsc + "4;31;3;9mA",
       {{1, 1, 'A', 0x04}},
       1,
       2},
      // The 256-colour and truecolour forms, nearest of the 16.
      {"38;5;N for N 0-15 the ANSI colours",
       kEsc + "38;5;9mA" + kEsc + "38;5;4mB",
       {{1, 1, 'A', 0x0C}, {1, 2, 'B', 0x01}},
       1,
       3},
      {"38;5;N from the cube and the greys",
       kEsc + "38;5;196mA" + kEsc + "38;5;231mB" + kEsc + "38;5;240mC",
       {{1, 1, 'A', 0x04}, {1, 2, 'B', 0x0F}, {1, 3, 'C', 0x08}},
       1,
       4},
      {"48;5;N: a bright one sets the blink bit",
       kEsc + "48;5;21mA" + kEsc + "48;5;226mB",
       {{1, 1, 'A', 0x17}, {1, 2, 'B', 0xE7}},
       1,
       3},
      {"38;5's numbers are never read as codes",
       kEsc + "38;5;1mA" + kEsc + "0;48;5;5;1mB",
       {{1, 1, 'A', 0x04}, {1, 2, 'B', 0x5F}},
       1,
       3},
      {"38;2;R;G;B and 48;2;R;G;B",
       kEsc + "38;2;255;255;85mA" + kEsc + "0;48;2;0;170;0mB" + kEsc +
           "0;48;2;255;85;255mC",
       {{1, 1, 'A', 0x0E}, {1, 2, 'B', 0x27}, {1, 3, 'C', 0xD7}},
       1,
       4},
      {"38;2 with fewer than three values is ignored with them",
       kEsc + "31m" + kEsc + "38;2;255;255mA" + kEsc + "48;2;0;170mB",
       {{1, 1, 'A', 0x04}, {1, 2, 'B', 0x04}},
       1,
       3},
      {"38;5 without N is ignored",
       kEsc + "31m" + kEsc + "38;5mA" + kEsc + "38;5;;1mB",
       {{1, 1, 'A', 0x04}, {1, 2, 'B', 0x0C}},
       1,
       3},
      {"38;5;300 is ignored, what follows it read",
       kEsc + "31m" + kEsc + "38;5;300;44mA",
       {{1, 1, 'A', 0x14}},
       1,
       2},
      {"38;5 out of range is ignored",
       kEsc + "31m" + kEsc + "38;5;256mA",
       {{1, 1, 'A', 0x04}},
       1,
       2},
      // Cursor positions and moves.
      {"H row;column", kEsc + "3;5HA", {{3, 5, 'A', 0x07}}, 3, 6},
      {"f like H", kEsc + "2;2fA", {{2, 2, 'A', 0x07}}, 2, 3},
      {"H alone is home", "xx" + kEsc + "HA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"H with the row missing", kEsc + ";5HA", {{1, 5, 'A', 0x07}}, 1, 6},
      {"H with zeros", kEsc + "0;0HA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"H clamped to row 1000, column 80",
       kEsc + "2000;200HA",
       {{1000, 80, 'A', 0x07}},
       1000,
       81},
      {"A up", kEsc + "5;5H" + kEsc + "2AX", {{3, 5, 'X', 0x07}}, 3, 6},
      {"B down, missing means 1",
       kEsc + "5;5H" + kEsc + "BX",
       {{6, 5, 'X', 0x07}},
       6,
       6},
      {"C forward, 0 means 1",
       kEsc + "5;5H" + kEsc + "0CX",
       {{5, 6, 'X', 0x07}},
       5,
       7},
      {"D back", kEsc + "5;5H" + kEsc + "3DX", {{5, 2, 'X', 0x07}}, 5, 3},
      {"A clamped at row 1", kEsc + "99AX", {{1, 1, 'X', 0x07}}, 1, 2},
      {"D clamped at column 1",
       "ab" + kEsc + "99DX",
       {{1, 1, 'X', 0x07}},
       1,
       2},
      {"C clamped at column 80", kEsc + "200CX", {{1, 80, 'X', 0x07}}, 1, 81},
      {"B clamped at row 1000",
       kEsc + "5000BX",
       {{1000, 1, 'X', 0x07}},
       1000,
       2},
      {"D from past the end",
       eighty + kEsc + "DY",
       {{1, 79, 'Y', 0x07}},
       1,
       80},
      {"huge numbers",
       kEsc + "99999999999999;99999999999999HA",
       {{1000, 80, 'A', 0x07}},
       1000,
       81},
      // Erasing.
      {"2J clears in the current colours and homes",
       "AB" + kEsc + "44m" + kEsc + "10;10H" + kEsc + "2JX",
       {{1, 1, 'X', 0x17}, {1, 2, ' ', 0x17}, {25, 80, ' ', 0x17}},
       1,
       2},
      {"44m then 2J fills the whole screen in blue",
       kEsc + "44m" + kEsc + "2J",
       {{1, 1, ' ', 0x17},
        {13, 40, ' ', 0x17},
        {25, 80, ' ', 0x17},
        {26, 1, ' ', 0x07}},
       1,
       1},
      {"2J after a tall art: the rows below the first screen are blank",
       std::string(40, '\n') + "tall" + kEsc + "41m" + kEsc + "2J",
       {{41, 1, ' ', 0x07}, {25, 1, ' ', 0x47}},
       1,
       1},
      {"J, then 1J, then J again: each the newest for its rows",
       "A\r\nB\r\nC\r\nD" + kEsc + "2;1H" + kEsc + "41m" + kEsc + "J" + kEsc +
           "3;1H" + kEsc + "42m" + kEsc + "1J" + kEsc + "4;1H" + kEsc + "43m" +
           kEsc + "JE",
       {{1, 1, ' ', 0x27},
        {2, 1, ' ', 0x27},
        {3, 1, ' ', 0x27},
        {4, 1, 'E', 0x67},
        {4, 2, ' ', 0x67},
        {5, 1, ' ', 0x67},
        {25, 80, ' ', 0x67}},
       4,
       2},
      {"1J at row 10, then at row 3: each keeps the rows it reached",
       std::string(12, '\n') + "x" + kEsc + "10;1H" + kEsc + "41m" + kEsc +
           "1J" + kEsc + "3;1H" + kEsc + "42m" + kEsc + "1J",
       {{1, 1, ' ', 0x27},
        {2, 80, ' ', 0x27},
        {3, 1, ' ', 0x27},
        {3, 2, ' ', 0x47},
        {4, 1, ' ', 0x47},
        {9, 80, ' ', 0x47},
        {10, 1, ' ', 0x47},
        {10, 2, ' ', 0x07},
        {13, 1, 'x', 0x07}},
       3,
       1},
      {"J at row 3, then at row 10: each keeps the rows it reached",
       kEsc + "3;1H" + kEsc + "41m" + kEsc + "J" + kEsc + "10;5H" + kEsc +
           "42m" + kEsc + "J",
       {{3, 1, ' ', 0x47},
        {9, 80, ' ', 0x47},
        {10, 4, ' ', 0x47},
        {10, 5, ' ', 0x27},
        {11, 1, ' ', 0x27},
        {25, 80, ' ', 0x27},
        {2, 80, ' ', 0x07}},
       10,
       5},
      {"glyphs drawn after an erase stay",
       kEsc + "41m" + kEsc + "J" + kEsc + "5;5HX" + kEsc + "0m" + kEsc +
           "10;1H" + kEsc + "1JY",
       {{5, 5, ' ', 0x07},
        {5, 6, ' ', 0x07},
        {10, 1, 'Y', 0x07},
        {11, 1, ' ', 0x47}},
       10,
       2},
      {"J to the end",
       "AAAA" + kEsc + "1;3H" + kEsc + "41m" + kEsc + "J",
       {{1, 2, 'A', 0x07}, {1, 3, ' ', 0x47}, {25, 80, ' ', 0x47}},
       1,
       3},
      {"1J to the start",
       "AAAA\r\nBBBB" + kEsc + "2;2H" + kEsc + "41m" + kEsc + "1J",
       {{1, 4, ' ', 0x47}, {2, 2, ' ', 0x47}, {2, 3, 'B', 0x07}},
       2,
       2},
      {"K to the end of the line",
       "ABCD\r\nE" + kEsc + "1;3H" + kEsc + "K",
       {{1, 2, 'B', 0x07},
        {1, 3, ' ', 0x07},
        {1, 4, ' ', 0x07},
        {2, 1, 'E', 0x07}},
       1,
       3},
      {"1K to its start",
       "ABCD" + kEsc + "1;3H" + kEsc + "1K",
       {{1, 3, ' ', 0x07}, {1, 4, 'D', 0x07}},
       1,
       3},
      {"2K the whole line",
       "ABCD" + kEsc + "1;3H" + kEsc + "42m" + kEsc + "2K",
       {{1, 1, ' ', 0x27}, {1, 80, ' ', 0x27}, {2, 1, ' ', 0x07}},
       1,
       3},
      // Save and restore.
      {"s and u",
       kEsc + "5;10H" + kEsc + "s" + kEsc + "1;1HA" + kEsc + "uB",
       {{1, 1, 'A', 0x07}, {5, 10, 'B', 0x07}},
       5,
       11},
      {"u without s goes home",
       kEsc + "3;3H" + kEsc + "uX",
       {{1, 1, 'X', 0x07}},
       1,
       2},
      // What is consumed and never drawn.
      {"a private sequence", kEsc + "?25lA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"an unknown final byte", kEsc + "6nA", {{1, 1, 'A', 0x07}}, 1, 2},
      {"an intermediate byte",
       kEsc + "1 qA" + kEsc + "=3hB",
       {{1, 1, 'A', 0x07}, {1, 2, 'B', 0x07}},
       1,
       3},
      {"sub-parameters make it unknown",
       kEsc + "38:5:1mA",
       {{1, 1, 'A', 0x07}},
       1,
       2},
      {"ESC not followed by [ is dropped",
       "\x1b(B\x1bZ",
       {{1, 1, '(', 0x07}, {1, 2, 'B', 0x07}, {1, 3, 'Z', 0x07}},
       1,
       4},
      {"a sequence cut off by the end",
       "A" + kEsc + "1;3",
       {{1, 1, 'A', 0x07}, {1, 2, ' ', 0x07}},
       1,
       2},
      {"an ESC at the end", "A\x1b", {{1, 2, ' ', 0x07}}, 1, 2},
      {"a control byte ends a sequence undone",
       kEsc + "31\rA",
       {{1, 1, 'A', 0x07}},
       1,
       2},
      {"CR inside a sequence ends it and goes to column 1",
       "AB" + kEsc + "1;3\rX",
       {{1, 1, 'X', 0x07}, {1, 2, 'B', 0x07}},
       1,
       2},
      {"40 parameters: the 33rd and later are ignored",
       kEsc + "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;"
              "44;31;32;33;34;35;36;37;1mA",
       {{1, 1, 'A', 0x17}},
       1,
       2},
      // Terminal strings draw nothing.
      {"an OSC hyperlink inside a line",
       "see \x1b]8;;http://example.test/\x07here\x1b]8;;\x1b\\ now",
       {{1, 5, 'h', 0x07}, {1, 9, ' ', 0x07}, {1, 10, 'n', 0x07}},
       1,
       13},
      {"an OSC palette line",
       "\x1b]4;1;rgb:ff/00/00\x07\x1b]4;2;rgb:00/ff/00\x1b\\\r\nA",
       {{1, 1, ' ', 0x07}, {2, 1, 'A', 0x07}},
       2,
       2},
      {"DCS, SOS, PM and APC strings",
       "\x1bPq#0\x1b\\A\x1bXsos\x07"
       "B\x1b^pm\x07"
       "C\x1b_apc\x07"
       "D",
       {{1, 1, 'A', 0x07},
        {1, 2, 'B', 0x07},
        {1, 3, 'C', 0x07},
        {1, 4, 'D', 0x07}},
       1,
       5},
      {"a string cut at 4,096 bytes",
       "\x1b]" + std::string(4096, 'u') + "AB\x07",
       {{1, 1, 'A', 0x07}, {1, 2, 'B', 0x07}, {1, 3, 7, 0x07}},
       1,
       4},
      {"a string of 4,095 bytes and its BEL",
       "\x1b]" + std::string(4095, 'u') + "\x07" + "A",
       {{1, 1, 'A', 0x07}},
       1,
       2},
      {"a Ctrl-Z inside a string ends the art",
       "\x1b]8;;x\x1A" + std::string("after\x07B"),
       {{1, 1, ' ', 0x07}},
       1,
       1},
      {"a control byte ends no string",
       "\x1b]0;title\r\nstill\x07"
       "A",
       {{1, 1, 'A', 0x07}, {2, 1, ' ', 0x07}},
       1,
       2},
      {"1,000 parameters: those past the first 32 are ignored",
       thousandParameters,
       {{1, 1, 'A', 0x0F}},
       1,
       2},
  };
  // The checks in this loop are EXPECTs, so a wrong cell does not hide the remaining cells or
  // cases.
  for (const Case& c : cases) {
    // Adds the case's name to each failure below it; without it a message would give only a cell
    // and two values.
    SCOPED_TRACE(c.name);
    AnsiScreen screen;
    screen.Feed(c.bytes);
    // Marks the end of the input before anything is read, which matters to the rows that stop in
    // the middle of a sequence or right after an ESC.
    screen.Finish();
    for (const Cell& want : c.cells) {
      // Cells beyond what was drawn may be asked for too: row 26 after a 2J is expected as a blank
      // in 07h.
      const ArtCell got = screen.At(want.row, want.column);
      const std::string where =
          std::to_string(want.row) + "," + std::to_string(want.column);
      EXPECT_EQ(got.code, want.code) << where;
      // Both readings come from the same stored cell. iCE is a choice made when the cell is shown,
      // so the input need not be fed a second time.
      EXPECT_EQ(Hex(ShownAttribute(got, false)), Hex(want.attribute)) << where;
      // Zero is a valid attribute (black on black), so the test is for a negative value and not
      // for nonzero.
      const int ice =
          want.iceAttribute >= 0 ? want.iceAttribute : want.attribute;
      EXPECT_EQ(Hex(ShownAttribute(got, true)), Hex(ice)) << where << " iCE";
    }
    EXPECT_EQ(screen.CursorRow(), c.cursorRow);
    EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
  }
}

// The same bytes in pieces of any size give the same screen: a sequence
// may be split anywhere.
TEST(AnsiScreen, PiecesOfAnySizeGiveTheSameScreen) {
  // Each part leaves state that a later part needs. From column 70 the text fills the 11 cells to
  // column 80 and wraps its last three letters onto row 4, s saves row 4, column 4, the X lands on
  // row 5 at column 9, and u returns to the saved place for the K. A sequence misread at a split
  // would therefore move or recolour what follows it.
  const std::string art = kEsc + "2J" + kEsc + "1;33;44mHello" + kEsc +
                          "3;70H" + kEsc + "38;2;10;200;10mworld, wrapped" +
                          kEsc + "s\r\n\t" + kEsc + "0;5mX" + kEsc + "u" +
                          kEsc + "K" + kEsc + "?7h";
  // The reference, fed in one call. The screens fed in pieces are compared with it cell by cell.
  AnsiScreen whole;
  whole.Feed(art);
  // Pieces of one byte put a boundary at each position inside each sequence; the larger sizes mix
  // the end of one sequence with the start of the next in the same call.
  for (const size_t piece : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(piece);
    AnsiScreen parts;
    for (size_t at = 0; at < art.size(); at += piece) {
      // The view's substr shortens the last piece by itself, and no bytes are copied on the way
      // in.
      parts.Feed(std::string_view(art).substr(at, piece));
    }
    // The first 25 rows take in everything the art draws, which reaches no further than row 5, and
    // the area cleared by its 2J.
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // ASSERT ends the test at the first differing cell; one lost byte can shift a whole row,
        // and up to 2,000 cells would otherwise report it.
        ASSERT_EQ(parts.At(row, column).code, whole.At(row, column).code);
        ASSERT_EQ(parts.At(row, column).attribute,
                  whole.At(row, column).attribute);
      }
    }
    // Checked apart from the cells, since a cursor can go wrong without any glyph drawn after it
    // to show it.
    EXPECT_EQ(parts.CursorRow(), whole.CursorRow());
    EXPECT_EQ(parts.CursorColumn(), whole.CursorColumn());
  }
}

// A TAB from every column, past the end included: to the next stop
// (columns 1, 9, 17, ... 73) after it, else column 80.
TEST(AnsiScreen, TabFromEveryColumn) {
  // Runs to column 81 as well, the place past the edge where a full row leaves the cursor.
  for (int from = 1; from <= kArtColumns + 1; ++from) {
    SCOPED_TRACE(from);
    int stop = kArtColumns;
    // Walks the stops downwards and keeps the last one still beyond the start, which is the
    // nearest. From column 10 it passes 73, 65 and so on to 17 and halts at 9; from 9 it also
    // gives 17, as a stop does not count as its own next. From 73 onwards the loop does not run
    // and 80 remains.
    for (int s = 73; s > from; s -= 8) stop = s;
    AnsiScreen screen;
    // A cursor sequence is clamped to column 80 and cannot reach 81, so that start is made by
    // drawing a full row of dots. The X then has to replace the last dot.
    screen.Feed(from <= kArtColumns
                    ? kEsc + "1;" + std::to_string(from) + "H\tX"
                    : std::string(kArtColumns, '.') + "\tX");
    EXPECT_EQ(screen.At(1, stop).code, 'X');
    // One past the X, which for a stop at column 80 is the pending wrap at 81.
    EXPECT_EQ(screen.CursorColumn(), stop + 1);
  }
}

// Below row 1,000 glyphs are cut; the screen never holds more rows.
TEST(AnsiScreen, RowsStopAtTheThousandth) {
  AnsiScreen screen;
  // The A stands on the last row, and B and C fall below it. After two line feeds a single move up
  // is enough to reach row 1000 again, so the cursor waits just below the limit and does not count
  // further down. The cut C still moves it one column on, which puts the D in column 2.
  screen.Feed(kEsc + "1000;1HA\r\nB\r\nC" + kEsc + "AD");
  EXPECT_EQ(screen.At(1000, 1).code, 'A');
  // Set by B and C, the glyphs that had no row to go to.
  EXPECT_TRUE(screen.Cut());
  EXPECT_EQ(screen.Height(), 1000);
  // Up from below the cut: back on row 1000.
  EXPECT_EQ(screen.At(1000, 2).code, 'D');
  // The D, drawn after the cut, counts as usual; the lost glyphs do not push this beyond the
  // limit.
  EXPECT_EQ(screen.LastGlyphRow(), 1000);
}

}  // namespace
}  // namespace morlaven::picture
