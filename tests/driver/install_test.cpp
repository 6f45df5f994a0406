// The progress display of CopyDayFile, cell by cell on the emulated display,
// copying real files of a temporary directory.
#include "driver/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/error_code.h"
#include "tests/support/progress_fixture.h"

namespace morlaven::progress_test {
namespace {

const std::string kOldWelcome = "yesterday's screen\r\n";

// Day-file bytes without a 1Ah, different at every position.
std::string DayBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('A' + i % 26);
  }
  return bytes;
}

// The percentage that a frame shows at row 19, columns 63-66 ("###%"), or
// -1 when the field holds no percentage.
int ShownPercentage(const Frame& frame) {
  const std::string field = frame.Chars(19, 63, 4);
  if (field[3] != '%') return -1;
  return std::stoi(field.substr(0, 3));
}

// Row 20 while the bar shows `percentage`: the bar over the track.
std::string BarRow(int percentage) {
  return Row(Repeat(" ", 16) + Repeat("█", percentage / 2) +
             Repeat("■", 50 - percentage / 2));
}
std::string BarAttrs(int percentage) {
  const int bar = percentage / 2;
  std::vector<std::string> runs = {"16x07"};
  if (bar > 0) runs.push_back(std::to_string(bar) + "x34");
  if (bar < 50) runs.push_back(std::to_string(50 - bar) + "x30");
  runs.push_back("14x07");
  return AttrRow(runs);
}

// Rows outside the progress display keep the blanks of the fresh display.
void ExpectOnlyProgressRows(const Frame& frame) {
  for (int row = 1; row <= kRows; ++row) {
    if (row >= 18 && row <= 20) continue;
    EXPECT_TRUE(frame.BlankRow(row, 0x07)) << "row " << row;
  }
}

struct ProgressCase {
  const char* name;
  size_t size;
  int16_t monthMode;
  const char* dayName;
  int16_t dayNumber;
  std::string heading;     // row 18 from column 14 while the copy runs
  std::vector<int> shown;  // every percentage shown, in order
};

std::vector<int> WholeRangeBut(std::vector<int> missing) {
  std::vector<int> shown;
  for (int p = 1; p <= 100; ++p) {
    if (std::find(missing.begin(), missing.end(), p) == missing.end()) {
      shown.push_back(p);
    }
  }
  return shown;
}

TEST(ProgressDisplay, EveryStepAndTheCompletedCopy) {
  const ProgressCase cases[] = {
      {"1 byte, weekday",
       1,
       0,
       "Sunday",
       1,
       "Copying Sunday Welcome file to: ",
       {100}},
      // The first of two blocks shows 93 and 46 bar cells.
      {"16 bytes, day 5 of the month",
       16,
       1,
       "",
       5,
       "Copying day  5  Welcome file to: ",
       {93, 100}},
      // 795 of 1,500 bytes shows 52 and 885 shows 58: the quotient is
      // rounded below 0.53 and 0.59 before it is multiplied by 100.
      {"1,500 bytes, weekday", 1500, 0, "Wednesday", 4,
       "Copying Wednesday Welcome file to: ", WholeRangeBut({53, 59})},
      {"1 byte, any other mode value",
       1,
       -3,
       "",
       31,
       "Copying day  31  Welcome file to: ",
       {100}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    const std::string day = DayBytes(c.size);
    p.dir.Write("BBS/DAYS/SUNG", day);
    p.dir.Write("BBS/MORLAVEN", kOldWelcome);
    const Text source = "C:\\BBS\\DAYS\\SUNG.";
    const Text dest = "c:\\bbs\\morlaven.";
    const int16_t row = 17;
    const int16_t column = 15;
    const Text dayName = c.dayName;
    driver::CopyDayFile(p.console, *p.files, source, dest, row, column, dayName,
                        c.dayNumber, c.monthMode);

    // The copy offers the presentation a frame after each drawing, so the
    // recorder holds every state a terminal could show: heading,
    // destination, and a percentage field and bar that agree.
    const std::string headingRow = Row(Repeat(" ", 13) + c.heading);
    const std::string headingAttrs =
        AttrRow({"13x07", std::to_string(c.heading.size()) + "x30",
                 std::to_string(67 - c.heading.size()) + "x07"});
    std::vector<int> shown;
    for (const Frame& frame : p.frames.frames) {
      const int percentage = ShownPercentage(frame);
      SCOPED_TRACE("frame showing " + std::to_string(percentage));
      shown.push_back(percentage);
      EXPECT_EQ(frame.Glyphs(18), headingRow);
      EXPECT_EQ(frame.Attrs(18), headingAttrs);
      EXPECT_EQ(frame.Chars(19, 14, 16), "C:\\BBS\\MORLAVEN.");
      EXPECT_EQ(frame.Attrs(19),
                AttrRow({"13x07", "16x30", "33x07", "4x34", "14x07"}));
      EXPECT_EQ(frame.Glyphs(20), BarRow(percentage));
      EXPECT_EQ(frame.Attrs(20), BarAttrs(percentage));
      ExpectOnlyProgressRows(frame);
    }
    EXPECT_EQ(shown, c.shown);

    // The completed copy.
    const Frame done = Frame::Of(p.display);
    EXPECT_EQ(done.Glyphs(18),
              Row("             CopCOMPLETE" + Repeat(" ", 42)));
    EXPECT_EQ(done.Attrs(18), AttrRow({"13x07", "3x30", "50x34", "14x07"}));
    EXPECT_EQ(done.Glyphs(19), Row("             C:\\BBS\\MORLAVEN."
                                   "                                 100%"));
    EXPECT_EQ(done.Attrs(19),
              AttrRow({"13x07", "16x30", "33x07", "4x34", "14x07"}));
    EXPECT_EQ(done.Glyphs(20), BarRow(100));
    EXPECT_EQ(done.Attrs(20), BarAttrs(100));
    ExpectOnlyProgressRows(done);
    EXPECT_EQ(p.console.row(), 21);
    EXPECT_EQ(p.console.column(), 1);
    EXPECT_EQ(p.console.foreground(), 1);
    EXPECT_EQ(p.console.background(), 3);
    EXPECT_EQ(p.console.attribute(), 0x31);

    // Every slot is free again, the copy is byte for byte in the
    // replacement, and the welcome file is untouched until it is installed.
    EXPECT_NO_THROW(p.files->OpenForReading(source, 1));
    EXPECT_NO_THROW(p.files->OpenForReading(source, 2));
    p.files->CloseAll();
    EXPECT_EQ(p.dir.Read("BBS/MORLAVEN.$$$"), day);
    EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

// CopyDayFile of C:\BBS\DAYS\SUNG. over C:\BBS\MORLAVEN. on a Sunday in
// weekday mode, with the progress display based at (row, column).
void CopySunday(InProcess& p, int16_t row, int16_t column) {
  const int16_t dayNumber = 1;
  const int16_t weekdayMode = 0;
  driver::CopyDayFile(p.console, *p.files, "C:\\BBS\\DAYS\\SUNG.",
                      "C:\\BBS\\MORLAVEN.", row, column, "Sunday", dayNumber,
                      weekdayMode);
}

// Every place but the track's follows the base row and column: here R 5
// and C 10, where the run passes 17 and 15.
TEST(ProgressDisplay, PlacesFollowTheBaseRowAndColumn) {
  InProcess p;
  p.dir.Write("BBS/DAYS/SUNG", "X");
  p.dir.Write("BBS/MORLAVEN", kOldWelcome);
  CopySunday(p, 5, 10);
  const Frame done = Frame::Of(p.display);
  EXPECT_EQ(done.Glyphs(6), Row(Repeat(" ", 8) + "CopCOMPLETE"));
  EXPECT_EQ(done.Attrs(6), AttrRow({"8x07", "3x30", "50x34", "19x07"}));
  EXPECT_EQ(done.Glyphs(7), Row(Repeat(" ", 8) + "C:\\BBS\\MORLAVEN." +
                                Repeat(" ", 33) + "100%"));
  EXPECT_EQ(done.Attrs(7),
            AttrRow({"8x07", "16x30", "33x07", "4x34", "19x07"}));
  EXPECT_EQ(done.Glyphs(8), Row(Repeat(" ", 11) + Repeat("█", 50)));
  EXPECT_EQ(done.Attrs(8), AttrRow({"11x07", "50x34", "19x07"}));
  // The track stays at row 20, column 17.
  EXPECT_EQ(done.Glyphs(20), BarRow(0));
  EXPECT_EQ(done.Attrs(20), BarAttrs(0));
  for (const int blank : {1, 2, 3, 4, 5, 9, 10, 17, 18, 19, 21, 25}) {
    EXPECT_TRUE(done.BlankRow(blank, 0x07)) << "row " << blank;
  }
  EXPECT_EQ(p.console.row(), 9);
  EXPECT_EQ(p.console.column(), 1);
}

struct DestinationCase {
  const char* dest;  // as configured, in lower case
  std::string row19, attrs19;
  std::string row20, attrs20;
};

// The destination is written from row 19, column 14; the percentage field
// (columns 63-66) is drawn over it, and a text of more than 67 characters
// starts at column 1 of row 20 by the fit rule, under the bar.
TEST(ProgressDisplay, LongDestinationPaths) {
  const std::string fullBar = Row(Repeat(" ", 16) + Repeat("█", 50));
  const DestinationCase cases[] = {
      {"c:\\boards\\dialup\\welcome\\screens\\today01\\morlaven.",  // 50
       Row("             "
           "C:\\BOARDS\\DIALUP\\WELCOME\\SCREENS\\TODAY01\\MORLAVEN"
           "100%"),
       AttrRow({"13x07", "49x30", "4x34", "14x07"}), fullBar,
       AttrRow({"16x07", "50x34", "14x07"})},
      {"c:\\boards\\dialup\\welcome\\screens\\today01\\archive\\old\\keep\\"
       "morlaven.",  // 67
       "             C:\\BOARDS\\DIALUP\\WELCOME\\SCREENS\\TODAY01\\ARCHIVE\\"
       "100%KEEP\\MORLAVEN.",
       AttrRow({"13x07", "49x30", "4x34", "14x30"}), fullBar,
       AttrRow({"16x07", "50x34", "14x07"})},
      {"c:\\boards\\dialup\\welcome\\screens\\today01\\archive\\old\\keeps\\"
       "morlaven.",  // 68
       Row(Repeat(" ", 62) + "100%"), AttrRow({"62x07", "4x34", "14x07"}),
       Row("C:\\BOARDS\\DIALUP" + Repeat("█", 50) + "N."),
       AttrRow({"16x30", "50x34", "2x30", "12x07"})},
  };
  for (const DestinationCase& c : cases) {
    const Text dest = c.dest;
    SCOPED_TRACE(std::to_string(dest.size()) + " characters: " + dest);
    InProcess p;
    // The host directories of the destination, in lower case as given.
    std::string hostDir = dest.substr(3, dest.rfind('\\') - 3);
    for (char& ch : hostDir) {
      if (ch == '\\') ch = '/';
    }
    fs::create_directories(p.dir.Path(hostDir));
    p.dir.Write("DAYS/SUNG", "X");
    const int16_t row = 17;
    const int16_t column = 15;
    const int16_t dayNumber = 1;
    const int16_t weekdayMode = 0;
    driver::CopyDayFile(p.console, *p.files, "C:\\DAYS\\SUNG.", dest, row,
                        column, "Sunday", dayNumber, weekdayMode);
    const Frame done = Frame::Of(p.display);
    EXPECT_EQ(done.Glyphs(19), c.row19);
    EXPECT_EQ(done.Attrs(19), c.attrs19);
    EXPECT_EQ(done.Glyphs(20), c.row20);
    EXPECT_EQ(done.Attrs(20), c.attrs20);
    EXPECT_EQ(done.Glyphs(18),
              Row("             CopCOMPLETE" + Repeat(" ", 42)));
    EXPECT_EQ(p.console.row(), 21);
    EXPECT_EQ(p.console.column(), 1);
  }
}

// An empty day file divides 0 by 0 in the first pass: error 6 before the
// percentage field or the bar is drawn, no "COMPLETE", and the welcome file
// as it was.
TEST(ProgressDisplay, EmptyDayFileRaisesOverflowBeforeAnyPercentage) {
  InProcess p;
  p.dir.Write("BBS/DAYS/SUNG", "");
  p.dir.Write("BBS/MORLAVEN", kOldWelcome);
  EXPECT_EQ(test::CodeOf([&] { CopySunday(p, 17, 15); }), err::kOverflow);
  const Frame screen = Frame::Of(p.display);
  EXPECT_EQ(screen.Glyphs(18),
            Row("             Copying Sunday Welcome file to: "));
  EXPECT_EQ(screen.Glyphs(19), Row("             C:\\BBS\\MORLAVEN."));
  EXPECT_EQ(screen.Attrs(19), AttrRow({"13x07", "16x30", "51x07"}));
  EXPECT_EQ(screen.Glyphs(20), BarRow(0));
  EXPECT_EQ(screen.Attrs(20), BarAttrs(0));
  ExpectOnlyProgressRows(screen);
  for (const Frame& frame : p.frames.frames) {
    EXPECT_EQ(ShownPercentage(frame), -1);
  }
  EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"), kOldWelcome);
}

}  // namespace
}  // namespace morlaven::progress_test
