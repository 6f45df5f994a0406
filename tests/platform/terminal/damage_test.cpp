// What the terminal shows of page 0: the cells changed since the last frame
// went out, the rows with nothing to see, and where a run of blanks is
// cheaper erased than written.

#include "platform/terminal/damage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace morlaven::platform {
namespace {

// Page 0 as the display holds it: character, attribute.
struct Page {
  std::array<uint8_t, 2 * Damage::kCells> bytes{};

  Page() { Fill(' ', 0x07); }
  void Fill(char character, uint8_t attribute) {
    for (int row = 0; row < Damage::kRows; ++row) {
      Put(row, 0, std::string(Damage::kColumns, character), attribute);
    }
  }
  void Put(int row, int column, const std::string& text, uint8_t attribute) {
    for (char c : text) {
      const auto at =
          static_cast<std::size_t>((row * Damage::kColumns + column++) * 2);
      bytes[at] = static_cast<uint8_t>(c);
      bytes[at + 1] = attribute;
    }
  }
  const uint8_t* At(int row, int column) const {
    return bytes.data() + (row * Damage::kColumns + column) * 2;
  }
};

TEST(DamageTest, CellsChangedAgainstWhatTheTerminalShows) {
  Page page;
  Damage damage;
  damage.Watch(page.bytes.data());
  // Nothing known yet: every cell is to be sent, no cell is settled.
  EXPECT_FALSE(damage.valid());
  EXPECT_TRUE(damage.PageChanged());
  EXPECT_TRUE(damage.CellChanged(0, 0));
  EXPECT_TRUE(damage.CellChanged(24, 79));
  EXPECT_EQ(damage.Cell(12, 40), nullptr);

  damage.Commit();
  EXPECT_TRUE(damage.valid());
  EXPECT_FALSE(damage.PageChanged());
  EXPECT_FALSE(damage.CellChanged(24, 79));
  EXPECT_EQ(damage.Cell(12, 40), page.At(12, 40));

  // A character, and an attribute alone, are changes; their neighbours
  // are not.
  page.Put(3, 5, "X", 0x07);
  page.Put(24, 79, " ", 0x1F);
  EXPECT_TRUE(damage.PageChanged());
  EXPECT_TRUE(damage.CellChanged(3, 5));
  EXPECT_TRUE(damage.CellChanged(24, 79));
  EXPECT_FALSE(damage.CellChanged(3, 4));
  EXPECT_FALSE(damage.CellChanged(3, 6));
  EXPECT_FALSE(damage.CellChanged(4, 5));
  EXPECT_EQ(damage.Cell(3, 5), nullptr);
  EXPECT_EQ(damage.Cell(3, 6), page.At(3, 6));

  // Put back as the terminal shows it: no change, however it came about.
  page.Put(3, 5, " ", 0x07);
  page.Put(24, 79, " ", 0x07);
  EXPECT_FALSE(damage.PageChanged());
  EXPECT_FALSE(damage.CellChanged(3, 5));

  damage.Invalidate();
  EXPECT_TRUE(damage.PageChanged());
  EXPECT_TRUE(damage.CellChanged(3, 6));
  EXPECT_EQ(damage.Cell(3, 6), nullptr);
}

TEST(DamageTest, RowsWithNothingToSeeAreBlanksOnBlack) {
  struct Row {
    const char* what;
    std::string text;
    uint8_t attribute;
    bool blank;
  };
  const Row rows[] = {
      {"blanks", std::string(80, ' '), 0x07, true},
      {"NULs", std::string(80, '\0'), 0x00, true},
      {"FFh", std::string(80, '\xFF'), 0x0F, true},
      {"blinking blanks", std::string(80, ' '), 0x8E, true},
      {"blanks on blue", std::string(80, ' '), 0x17, false},
      {"one glyph", "x", 0x07, false},
      {"one blank on red at the end", std::string(79, ' '), 0x07, false},
      {"a shade", std::string(80, '\xB1'), 0x07, false},
  };
  Page page;
  Damage damage;
  damage.Watch(page.bytes.data());
  for (int r = 0; r < static_cast<int>(std::size(rows)); ++r) {
    page.Put(r, 0, rows[r].text, rows[r].attribute);
  }
  page.Put(6, 79, " ", 0x47);
  EXPECT_FALSE(damage.BlankRow(0)) << "nothing known yet";
  damage.Commit();
  for (int r = 0; r < static_cast<int>(std::size(rows)); ++r) {
    EXPECT_EQ(damage.BlankRow(r), rows[r].blank) << rows[r].what;
  }
  // What the terminal shows counts, not what the page holds since.
  page.Put(0, 0, "TITLE", 0x1F);
  EXPECT_TRUE(damage.BlankRow(0));
  damage.Invalidate();
  EXPECT_FALSE(damage.BlankRow(1));
}

TEST(DamageTest, ARunOfBlanksIsErasedWhereThatIsCheaper) {
  struct Case {
    const char* what;
    int from, to;  // the changed blanks, columns from..to-1, in 07h
    int at;        // where EraseRun is asked
    int columns;   // the terminal's width
    int erased;
  };
  // Written one by one, a run of n changed cells costs n bytes; erased, the
  // erase (ESC [ n X) and a move on after it: 8 bytes below ten cells.
  const Case cases[] = {
      {"nine cells", 10, 19, 10, 80, 9},
      {"eight cells cost as much", 10, 18, 10, 80, 0},
      {"one cell", 10, 11, 10, 80, 0},
      {"asked inside the run", 10, 40, 20, 80, 20},
      {"a glyph is no run", 10, 40, 9, 80, 0},
      // The last column is left to a cell of its own.
      {"to the end of the row", 10, 80, 10, 80, 69},
      {"to the end of a narrower terminal", 10, 80, 10, 40, 29},
  };
  for (const Case& c : cases) {
    Page page;
    page.Fill('X', 0x07);
    Damage damage;
    damage.Watch(page.bytes.data());
    damage.Commit();
    page.Put(5, c.from,
             std::string(static_cast<std::size_t>(c.to - c.from), ' '), 0x07);
    EXPECT_EQ(damage.EraseRun(5, c.at, c.columns), c.erased) << c.what;
  }

  // A run ends where the attribute changes; NUL is a blank too; a blank
  // already shown in the run costs nothing to leave, so a run with few
  // changed cells far apart is written instead.
  Page page;
  page.Fill('X', 0x07);
  Damage damage;
  damage.Watch(page.bytes.data());
  page.Put(7, 30, std::string(40, ' '), 0x07);
  damage.Commit();
  page.Put(5, 10, std::string(10, ' '), 0x07);
  page.Put(5, 20, std::string(10, '\0'), 0x07);
  page.Put(5, 30, std::string(20, ' '), 0x1F);
  EXPECT_EQ(damage.EraseRun(5, 10, 80), 20);
  EXPECT_EQ(damage.EraseRun(5, 30, 80), 20);
  EXPECT_EQ(damage.EraseRun(7, 30, 80), 0) << "nothing changed";
  // Two changed cells, the run's blanks between them shown already: a move
  // over them costs less than the erase.
  page.Put(7, 30, std::string(1, '\0'), 0x07);
  page.Put(7, 45, std::string(1, '\0'), 0x07);
  EXPECT_EQ(damage.EraseRun(7, 30, 80), 0) << "two cells far apart";
  // Changed all along, it is one erase up to the last changed cell.
  page.Put(7, 30, std::string(16, '\0'), 0x07);
  EXPECT_EQ(damage.EraseRun(7, 30, 80), 16);

  // Nothing known: every blank of the run is changed.
  Damage fresh;
  Page blanks;
  fresh.Watch(blanks.bytes.data());
  EXPECT_EQ(fresh.EraseRun(0, 0, 80), 79);
}

}  // namespace
}  // namespace morlaven::platform
