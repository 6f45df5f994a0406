// What the terminal holds once the presenter gives it back: rows with
// nothing to see in the terminal's own colours, the rest of the picture as
// it was, and a line written afterwards starting below the picture.

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/display.h"
#include "platform/terminal/terminal.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

constexpr uint8_t kDefault = 0xFF;  // the model's "terminal's own colours"

TEST(GiveBackTest, RowsWithNothingToSeeAreLeftInTheTerminalsColours) {
  struct Row {
    int row;
    std::string text;
    uint8_t attribute;
    bool left;  // left in the terminal's own colours
  };
  // Every row not listed holds blanks in 07h, as the dissolve leaves them.
  const Row rows[] = {
      {0, "TITLE", 0x1F, false},
      {2, std::string(80, ' '), 0x17, false},  // blue: something to see
      {3, std::string(80, '\0'), 0x00, true},
      {4, std::string(80, '\xFF'), 0x8F, true},  // blinking blanks on black
      {6, "x", 0x07, false},
      {24, std::string(80, '\xB1'), 0x07, false},
  };
  for (bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "erase" : "no erase");
    Presented p({.erase = erase});
    p.presenter.TakeOver();
    for (int r = 0; r < 25; ++r) p.Put(r, 0, std::string(80, ' '), 0x07);
    for (const Row& r : rows) p.Put(r.row, 0, r.text, r.attribute);
    p.presenter.Flush();
    p.Received();
    p.ExpectShowsPage();
    p.presenter.Restore();
    p.Received();
    for (int r = 0; r < 25; ++r) {
      bool left = true;
      for (const Row& listed : rows) {
        if (listed.row == r) left = listed.left;
      }
      if (left) {
        EXPECT_EQ(p.screen.Attr(r, 0), kDefault) << "row " << r + 1;
        EXPECT_EQ(p.screen.Attr(r, 79), kDefault) << "row " << r + 1;
      } else {
        EXPECT_EQ(p.screen.Attr(r, 79), p.Cell(r, 79)[1]) << "row " << r + 1;
        EXPECT_EQ(p.screen.Char(r, 0),
                  p.Cell(r, 0)[0] == 0 ? 32 : p.Cell(r, 0)[0])
            << "row " << r + 1;
      }
    }
  }
}

TEST(GiveBackTest, ALineAfterwardsStartsAtColumnOneBelowThePicture) {
  struct Case {
    int rows, columns;
    int lineRow;      // where the line lands, from 0
    int pictureLast;  // where the picture's last row stands then
  };
  // A 25-row terminal scrolls the picture up a row; with a notice, the line
  // takes the notice's row.
  const Case cases[] = {{25, 80, 24, 23}, {12, 40, 11, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Presented p({}, c.rows, c.columns);
    p.presenter.StartLineBelow();  // before the give-back: nothing
    p.presenter.TakeOver();
    for (int r = 0; r < 25; ++r) p.Put(r, 0, std::string(80, '\xB1'), 0x1E);
    // The console cursor in the middle of the picture.
    p.display.firmware().cursorRow[0] = 7;
    p.display.firmware().cursorColumn[0] = 30;
    p.presenter.Restore();
    EXPECT_TRUE(p.presenter.Shows(p.pty.slave));
    p.presenter.StartLineBelow();
    p.presenter.StartLineBelow();  // once
    ASSERT_EQ(write(p.pty.slave, "morlaven: x", 11), 11);
    p.Received();
    EXPECT_EQ(p.screen.row(), c.lineRow);
    EXPECT_EQ(p.screen.Char(c.lineRow, 0), 'm');
    EXPECT_EQ(p.screen.Char(c.lineRow, 10), 'x');
    EXPECT_EQ(p.screen.Char(c.pictureLast, 0), 0xB1);
    EXPECT_EQ(p.screen.Char(7, 31), 0xB1) << "written at the console cursor";
  }
  Presented other;
  Pty elsewhere;
  other.presenter.TakeOver();
  other.presenter.Restore();
  EXPECT_FALSE(other.presenter.Shows(elsewhere.slave));
}

}  // namespace
}  // namespace morlaven::platform
