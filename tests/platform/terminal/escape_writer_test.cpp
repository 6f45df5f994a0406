// The escape writer on byte strings: the cheapest moves for what the output
// modes let the cursor controls do, the SGRs of attribute changes in both
// colour modes, the glyph bytes, erases and the notice.

#include "platform/terminal/escape_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace morlaven::platform {
namespace {

// Cells the terminal shows as they stay, by (row, column).
class SettledCells final : public EscapeWriter::Settled {
 public:
  void Put(int row, int column, uint8_t character, uint8_t attribute) {
    cells_[{row, column}] = {character, attribute};
  }
  const uint8_t* Cell(int row, int column) const override {
    const auto at = cells_.find({row, column});
    return at != cells_.end() ? at->second.data() : nullptr;
  }

 private:
  std::map<std::pair<int, int>, std::array<uint8_t, 2>> cells_;
};

constexpr CursorControls kAll{.lineControls = true, .tabsMove = true};
constexpr CursorControls kNone{};
constexpr CursorControls kOnlcr{
    .lineControls = true, .tabsMove = true, .newlineReturns = true};

TEST(EscapeWriterTest, MovesTakeTheCheapestBytes) {
  struct Case {
    const char* name;
    CursorControls controls;
    int fromRow, fromColumn;  // -1: unknown
    int row, column;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown cursor: a full position", kAll, -1, -1, 4, 9, "\x1b[5;10H"},
      {"column 1 left out", kNone, -1, -1, 4, 0, "\x1b[5H"},
      {"one on", kNone, 3, 3, 3, 4, "\x1b[C"},
      {"a few on", kNone, 3, 3, 3, 9, "\x1b[6C"},
      {"to a tab stop", kAll, 3, 3, 3, 8, "\t"},
      {"a tab stop and back", kAll, 3, 3, 3, 15, "\t\t\b"},
      {"two tab stops and back two", kAll, 3, 3, 3, 14, "\t\t\b\b"},
      {"tabs expanded", kNone, 3, 1, 3, 8, "\x1b[7C"},
      {"the next row's start", kAll, 3, 40, 4, 0, "\r\n"},
      {"LF alone where it returns", kOnlcr, 3, 40, 4, 0, "\n"},
      {"down and to a tab stop", kAll, 3, 40, 4, 16, "\r\n\t\t"},
      {"three rows down: positioned", kAll, 3, 40, 6, 0, "\x1b[7H"},
      {"back on the row: CR", kAll, 3, 40, 3, 0, "\r"},
      {"back without CR: positioned", kNone, 3, 40, 3, 2, "\x1b[4;3H"},
      {"up: positioned", kAll, 3, 0, 2, 0, "\x1b[3H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EscapeWriter writer;
    writer.SetControls(c.controls);
    if (c.fromRow >= 0) writer.Move(c.fromRow, c.fromColumn);
    writer.Take();
    writer.Move(c.row, c.column);
    EXPECT_EQ(writer.Take(), c.bytes);
    EXPECT_EQ(writer.row(), c.row);
    EXPECT_EQ(writer.column(), c.column);
  }
}

TEST(EscapeWriterTest, SettledCellsInTheCurrentColoursAreSentAgain) {
  SettledCells settled;
  settled.Put(2, 5, 'a', 0x1E);
  settled.Put(2, 6, 0xB1, 0x1E);  // three bytes in UTF-8
  settled.Put(2, 7, 'c', 0x4E);   // another colour
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "code page 437");
    EscapeWriter writer({.utf8 = utf8});
    writer.Cell(2, 4, 'X', 0x1E, &settled);
    writer.Take();
    // One settled cell over: sent again, cheaper than ESC [ C.
    writer.Cell(2, 6, 'Y', 0x1E, &settled);
    EXPECT_EQ(writer.Take(), "aY");
    // Over a cell in other colours: a move.
    writer.Move(2, 5);
    writer.Move(2, 8, &settled);
    EXPECT_EQ(writer.Take(), "\x1b[3;6H\x1b[3C");
    // Two cells over, the glyph 3 bytes long in UTF-8.
    writer.Move(2, 5);
    writer.Take();
    writer.Move(2, 7, &settled);
    EXPECT_EQ(writer.Take(), utf8 ? "\x1b[2C" : "a\xB1");
  }
}

TEST(EscapeWriterTest, AttributesSendOnlyWhatChanged) {
  struct Case {
    int before;  // -1: unknown
    uint8_t attribute;
    std::string indexed, trueColour;
  };
  // A 24-bit colour goes with one more parameter at most: a fresh SGR of
  // both colours is two sequences.
  const Case cases[] = {
      {-1, 0x07, "\x1b[0;37;40m", "\x1b[0;38;2;170;170;170m\x1b[48;2;0;0;0m"},
      {0x07, 0x1F, "\x1b[97;44m", "\x1b[38;2;255;255;255m\x1b[48;2;0;0;170m"},
      {0x1F, 0x10, "\x1b[30m", "\x1b[38;2;0;0;0m"},
      {0x07, 0x8E, "\x1b[93;5m", "\x1b[38;2;255;255;85;5m"},
      {0x8E, 0xCE, "\x1b[41m", "\x1b[48;2;170;0;0m"},
      {0x8E, 0x0E, "\x1b[0;93;40m", "\x1b[0;38;2;255;255;85m\x1b[48;2;0;0;0m"},
      {-1, 0xCE, "\x1b[0;93;41;5m",
       "\x1b[0;38;2;255;255;85m\x1b[48;2;170;0;0;5m"},
      {0x80, 0x80, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    for (const ColourMode mode :
         {ColourMode::kIndexed, ColourMode::kTrueColour}) {
      EscapeWriter writer({.colour = mode});
      if (c.before >= 0) writer.Attribute(static_cast<uint8_t>(c.before));
      writer.Take();
      writer.Cell(0, 0, 'x', c.attribute);
      EXPECT_EQ(writer.Take(),
                "\x1b[1H" +
                    (mode == ColourMode::kIndexed ? c.indexed : c.trueColour) +
                    "x");
      EXPECT_EQ(writer.sgr(), c.attribute);
    }
  }
}

TEST(EscapeWriterTest, CellsGlyphsErasesAndTheNotice) {
  EscapeWriter writer;
  writer.SetColumns(80);
  writer.Home();
  writer.Attribute(0x07);
  writer.Take();
  // Glyphs in UTF-8, code 0 a blank; the last column leaves the cursor
  // unknown.
  writer.Cell(0, 0, 0xCD, 0x07);
  writer.Cell(0, 1, 0, 0x07);
  writer.Cell(0, 79, 1, 0x07);
  EXPECT_EQ(writer.Take(), "═ \x1b[77C☺");
  EXPECT_EQ(writer.column(), -1);
  // Raw bytes: control codes blank.
  EscapeWriter raw({.utf8 = false});
  raw.Home();
  raw.Attribute(0x07);
  raw.Take();
  raw.Cell(0, 0, 0xCD, 0x07);
  raw.Cell(0, 1, 1, 0x07);
  EXPECT_EQ(raw.Take(), "\xCD ");
  // An erase leaves the cursor; its size is what it sends.
  writer.Move(3, 10);
  writer.Take();
  writer.Erase(12);
  EXPECT_EQ(writer.Take(), "\x1b[12X");
  EXPECT_EQ(EscapeWriter::EraseSize(12), 5u);
  EXPECT_EQ(writer.column(), 10);
  // The notice: reverse video, cursor and SGR unknown afterwards.
  writer.Notice(23, "80x25 needed");
  EXPECT_EQ(writer.Take(), "\x1b[24H\x1b[0;7m80x25 needed");
  EXPECT_EQ(writer.row(), -1);
  EXPECT_EQ(writer.sgr(), -1);
  writer.ShowCursor(true);
  writer.ShowCursor(false);
  EXPECT_EQ(writer.Take(), "\x1b[?25h\x1b[?25l");
}

TEST(EscapeWriterTest, MonochromeAttributesAsTheMonochromeDisplayShowsThem) {
  // NO_COLOR: no colour parameters; bright, underline (a blue foreground),
  // reverse (black on grey) and blink; a black foreground on black shows
  // nothing. Each change starts afresh; attributes that look the same send
  // nothing.
  struct Case {
    uint8_t attribute;
    std::string underlined, plain;  // with and without SGR 4
  };
  const Case cases[] = {
      {0x07, "\x1b[0mx", "\x1b[0mx"},
      {0x1E, "\x1b[0;1mx", "\x1b[0;1mx"},
      {0x01, "\x1b[0;4mx", "\x1b[0mx"},
      {0x09, "\x1b[0;1;4mx", "\x1b[0;1mx"},
      {0x70, "\x1b[0;7mx", "\x1b[0;7mx"},
      {0x10, "\x1b[0mx", "\x1b[0mx"},  // black on blue: not reverse
      {0xF0, "\x1b[0;7;5mx", "\x1b[0;7;5mx"},
      {0x8F, "\x1b[0;1;5mx", "\x1b[0;1;5mx"},
      {0x00, "\x1b[0m ", "\x1b[0m "},
      {0x08, "\x1b[0m ", "\x1b[0m "},
  };
  for (const bool underline : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.attribute);
      EscapeWriter writer({.mono = true, .underline = underline});
      writer.Home();
      writer.Cell(0, 0, 'x', c.attribute);
      EXPECT_EQ(writer.Take(), underline ? c.underlined : c.plain);
    }
  }
  // Colours that look alike on the monochrome display send no SGR between
  // them.
  EscapeWriter writer({.mono = true});
  writer.Home();
  writer.Cell(0, 0, 'a', 0x07);
  writer.Cell(0, 1, 'b', 0x17);
  writer.Cell(0, 2, 'c', 0x0E);
  writer.Cell(0, 3, 'd', 0x4F);
  EXPECT_EQ(writer.Take(), "\x1b[0mab\x1b[0;1mcd");
}

TEST(EscapeWriterTest, AnEightBitSetsBytesAndItsStandIns) {
  GlyphTable latin1;
  ASSERT_TRUE(MakeGlyphTable("ISO-8859-1", latin1));
  EscapeWriter writer({.utf8 = false, .glyphs = &latin1});
  writer.Home();
  writer.Attribute(0x07);
  writer.Take();
  // e acute, a shade, a double line, a smiling face, a degree sign.
  for (const int code : {0x82, 0xB1, 0xCD, 0x01, 0xF8}) {
    writer.Cell(0, writer.column(), static_cast<uint8_t>(code), 0x07);
  }
  EXPECT_EQ(writer.Take(), "\xE9:=o\xB0");
  EXPECT_EQ(writer.standInsSent(), 3u);
}

}  // namespace
}  // namespace morlaven::platform
