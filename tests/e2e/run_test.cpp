// Whole runs of the real program, headless, on a temporary board.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

// One character per attribute in the expected rows.
const std::map<int, char> kLegend = {
    {0x07, '7'}, {0x08, '8'}, {0x3F, 'F'}, {0x31, '1'}, {0x34, '4'},
    {0x36, '6'}, {0x3E, 'E'}, {0x3C, 'C'}, {0x30, '0'},
};

// The screen of the final pause of a completed run; row 12 holds the day.
const std::vector<std::string> kPauseGlyphs = {
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒╔═════════════════════════╗▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║      Welcome Screen     "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║      Installer Tool     "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║       Version 1.0b      "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║    Fresh screens daily  "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║  Public domain software "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒╚═════════════════════════╝▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒╔═════════════════════════╗▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒║ installing for Sunday   "
    "║▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒╚═════════════════════════╝▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒╔══════════════════════════════════════════════════════════╗▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒║                                                          "
    "║▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒║              Welcome file now installed !!!              "
    "║▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒║                                                          "
    "║▒▒▒▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒╚══════════════════════════════════════════════════════════╝▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒"
    "▒▒▒▒▒ ",
    "                                                                          "
    "      ",
};

// The attributes that go with kPauseGlyphs, 80 kLegend letters a row. Each letter is one byte, so
// column n is at index n-1, unlike the glyph rows, where a frame or shade glyph takes three bytes.
// The '8' cells stand two columns to the left of each box and on the row below it, as its shadow.
const std::vector<std::string> kPauseAttrs = {
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "777777777777777777777777777FFFFFFFFFFFFFFFFFFFFFFFFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFFFF11111111111111FFFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFFFF11111111111111FFFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFFFFF111111111111FFFFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFF4444444444444444444FFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFF6666666666666666666666FF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFFFFFFFFFFFFFFFFFFFFFFFF77777777777777777777"
    "777777",
    "77777777777777777777777778888888888888888888888888887777777777777777777777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "777777777777777777777777777FFFFFFFFFFFFFFFFFFFFFFFFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFEEEEEEEEEEEEEEECCCCCCFFFF77777777777777777777"
    "777777",
    "777777777777777777777777788FFFFFFFFFFFFFFFFFFFFFFFFFFF77777777777777777777"
    "777777",
    "77777777777777777777777778888888888888888888888888887777777777777777777777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "77777777777FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777"
    "777777",
    "77777777788FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777"
    "777777",
    "77777777788FFFFFFFFFFFFFFFEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEFFFFFFFFFFFFFFF777"
    "777777",
    "77777777788FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777"
    "777777",
    "77777777788FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777"
    "777777",
    "77777777788888888888888888888888888888888888888888888888888888888888877777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777"
    "777777",
};

// Replaces the 25 interior cells of the day panel (row 12, columns 29-53).
std::vector<std::string> WithDayPanel(std::vector<std::string> rows,
                                      const std::string& interior) {
  // Rows count from 1 on the screen and from 0 here, so row 12 is index 11.
  std::string& row = rows[11];
  // Columns 1-28 are 27 three-byte glyphs and the frame's three-byte corner.
  const size_t begin = 28 * 3;
  // The search starts at byte 84, just past the left frame glyph in bytes 81-83, so it finds the
  // right one. With the 25 ASCII cells of the template that is byte 109.
  const size_t end = row.find("║", begin);
  // The interior must be 25 cells wide, padded with blanks where the day is short. Any other width
  // would move the right frame and the shading after it out of their columns.
  row.replace(begin, end - begin, interior);
  // The rows were taken by value, so the shared template stays as it is for the next case.
  return rows;
}

// The counterpart of WithDayPanel for the attribute rows. The two must be given texts that match
// cell for cell, or a colour is expected under the wrong character.
std::vector<std::string> WithDayAttrs(std::vector<std::string> rows,
                                      const std::string& interior) {
  // One byte per cell here, so columns 29-53 are simply index 28 and the 25 letters from it; the F
  // at index 27 belongs to the frame and stays.
  rows[11].replace(28, 25, interior);
  return rows;
}

// Checks that the program leaves a cleared screen: 25 rows of blanks in attribute 07 with the
// cursor in the top left corner. The rows are indexed directly, so the snapshot must hold all 25.
void ExpectBlankExit(const Snapshot& exit) {
  EXPECT_EQ(exit.kind, "exit");
  // A snapshot keeps attributes as two hex digits per cell, so a row of 80 cells is 160
  // characters. The comparison is with that raw form, not with kLegend letters.
  std::string blanks07;
  for (int i = 0; i < 80; ++i) blanks07 += "07";
  for (size_t r = 0; r < 25; ++r) {
    EXPECT_EQ(exit.glyphs[r], std::string(80, ' ')) << "row " << r + 1;
    EXPECT_EQ(exit.attrs[r], blanks07) << "row " << r + 1;
  }
  EXPECT_EQ(exit.cursorRow, 1);
  EXPECT_EQ(exit.cursorColumn, 1);
}

// One day and what the screen must show for it. A mode of "0" takes the day file named after the
// weekday, as SUNG; "1" and "-1" both take the one named after the day of the month, as 5G,
// without a leading zero.
struct DayCase {
  const char* date;
  const char* monthMode;
  const char* dayFile;
  const char* panel;  // interior of the day panel
  // One kLegend letter for each of the 25 cells of the panel text. The weekday's name is in C, as
  // six letters for Sunday; a day number has a C blank on both sides, so day 5 takes three C cells
  // and day 17 four.
  const char* panelAttrs;
};

TEST(Run, PauseScreenShowsTheDay) {
  // The weekday names differ in length: Wednesday fills the panel up to the frame, while Sunday
  // leaves three blanks. The two day numbers cover one and two digits, and the two non-zero modes.
  const DayCase cases[] = {
      {"2026-12-20", "0", "DAYS/SUNG", " installing for Sunday   ",
       "FEEEEEEEEEEEEEEECCCCCCFFF"},
      {"2026-12-23", "0", "DAYS/WEDG", " installing for Wednesday",
       "FEEEEEEEEEEEEEEECCCCCCCCC"},
      {"2026-12-05", "1", "DAYS/5G", " installing for day 5    ",
       "FEEEEEEEEEEEEEEEEEECCCFFF"},
      {"2026-12-17", "-1", "DAYS/17G", " installing for day 17   ",
       "FEEEEEEEEEEEEEEEEEECCCCFF"},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.date);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", c.monthMode);
    board.Write("BBS/MORLAVEN", kOldWelcome);
    // No other day file is on the board, so a run that worked out a different name could not end
    // with the text expected below.
    board.Write(std::string("BBS/") + c.dayFile, "today's screen\r\n");

    const Result result = board.Run({kConfig}, c.date);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");  // quiet on success
    // Fatal to the test, since both snapshots are indexed below: first the pause, then the exit.
    ASSERT_EQ(result.snapshots.size(), 2u);
    const Snapshot& pause = result.snapshots[0];
    EXPECT_EQ(pause.kind, "pause");
    // The templates hold Sunday's panel; the case's own text and attributes are put in before
    // comparing, so the rest of the screen is checked to be the same on all days.
    const auto glyphs = WithDayPanel(kPauseGlyphs, c.panel);
    const auto attrs = WithDayAttrs(kPauseAttrs, c.panelAttrs);
    for (size_t r = 0; r < 25; ++r) {
      EXPECT_EQ(pause.glyphs[r], glyphs[r]) << "glyphs of row " << r + 1;
      // AttrRows puts the snapshot's attributes into the letters of kLegend, so a failure shows a
      // row that can be read against kPauseAttrs.
      EXPECT_EQ(AttrRows(pause, kLegend)[r], attrs[r])
          << "attributes of row " << r + 1;
    }
    // The cursor waits at the left edge of row 20, one row below the message in the lower box.
    EXPECT_EQ(pause.cursorRow, 20);
    EXPECT_EQ(pause.cursorColumn, 1);
    ExpectBlankExit(result.snapshots[1]);
    // The old welcome text is gone altogether: the new file is the day file's bytes followed by
    // the credit.
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
  }
}

// Today is the local date: near midnight in a zone that is not UTC the
// local weekday and day of the month are not UTC's.
TEST(Run, TodayIsTheLocalDate) {
  struct Case {
    // A POSIX TZ value, whose sign is the reverse of the usual one: EST5 is five hours behind UTC
    // and AEST-10 is ten hours ahead. Neither names a summer time, so the offset is fixed.
    const char* zone;
    const char* localTime;  // UTC is a day later or earlier
    const char* mode;
    const char* dayFile;
    const char* panel;  // row 12, columns 30-53
  };
  // Both directions are needed. At UTC-5 a run that used UTC would take SUNG or 20G instead of
  // SATG or 19G; at UTC+10 it would take SATG instead of SUNG.
  const Case cases[] = {
      // 19:30 on Saturday the 19th at UTC-5: 00:30 on Sunday in UTC.
      {"EST5", "2026-12-19 19:30:00", "0", "SATG", "installing for Saturday "},
      {"EST5", "2026-12-19 19:30:00", "1", "19G", "installing for day 19   "},
      // 08:00 on Sunday the 20th at UTC+10: 22:00 on Saturday in UTC.
      {"AEST-10", "2026-12-20 08:00:00", "0", "SUNG",
       "installing for Sunday   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.localTime + " mode " + c.mode);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", c.mode);
    board.Write("BBS/MORLAVEN", kOldWelcome);
    // Both the local and the UTC candidates exist, and each holds its own name. A wrong choice
    // therefore shows up as the wrong name in the welcome file, not as a missing file.
    for (const char* name : {"SATG", "SUNG", "19G", "20G"}) {
      board.Write(std::string("BBS/DAYS/") + name, std::string(name) + "\r\n");
    }
    // The time is given as the clock of that zone reads it, so TZ has to be set to the same zone
    // for the run.
    const Result result = board.Run({kConfig}, c.localTime, {{"TZ", c.zone}});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"),
              std::string(c.dayFile) + "\r\n" + kCredit);
    ASSERT_EQ(result.snapshots.size(), 2u);
    // 24 cells from column 30, which leaves out the blank that follows the left frame.
    EXPECT_EQ(Cells(result.snapshots[0], 12, 30, 24), c.panel);
  }
}

// The command tail is the arguments joined by single blanks.
TEST(Run, CommandTailJoinsTheArgumentsWithSingleBlanks) {
  // All four must open the same file. The third joins to "  c:\bbs\my cfg" and the last, through
  // its empty first argument, to " C:\BBS\MY CFG", so leading blanks and lower case must make no
  // difference.
  const std::vector<std::vector<std::string>> tails = {
      {"C:\\BBS\\MY CFG"},
      {"C:\\BBS\\MY", "CFG"},
      {"  c:\\bbs\\my", "cfg"},
      {"", "C:\\BBS\\MY", "CFG"},
  };
  for (const std::vector<std::string>& args : tails) {
    std::string shown;
    // The brackets keep the argument boundaries visible: [C:\BBS\MY][CFG] and [C:\BBS\MY CFG]
    // would look alike once joined, and an empty argument would not show at all.
    for (const std::string& arg : args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    Board board;
    // Written out by hand because the name has a blank in it. The three lines are the welcome
    // file's directory, the day files' directory and the mode.
    board.Write("BBS/MY CFG", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", "today\r\n");
    const Result result = board.Run(args, "2026-12-20");
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today\r\n" + kCredit);
  }
}

// The state of the welcome file before the run. With kMissing none is written; with kReadOnly it
// is written and then set to mode 0444.
enum class Welcome { kPresent, kMissing, kReadOnly };

// One way to fail and the two reports it must give: a short one on standard output, built from
// message and at, and a detailed line on standard error.
struct FatalCase {
  const char* name;
  std::vector<std::string> args;
  // The raw bytes of BBS/MORLAVEN.CFG, line ends included. They are written in each case, even
  // where the arguments name another file.
  std::string config;
  Welcome welcome;
  const char* message;
  const char* at;
  // The exit status is the error number that the line on standard error shows in parentheses, as
  // 53 for "File not found (53)".
  int status;
  std::string line;  // on standard error; "@" is the board's root
};

// The checks shared by the fatal reports. Standard output must match exactly; standard error is
// left to the callers, whose lines differ. Pass welcomeKept as false when the board had no welcome
// file, as there is then nothing to read back.
void ExpectFatal(const Board& board, const Result& result, const char* message,
                 const char* at, int status, bool welcomeKept) {
  EXPECT_EQ(result.status, status) << result.errors;
  EXPECT_EQ(result.output, FatalReport(message, at));
  // No exit snapshot. That nothing was drawn is seen on the display of the
  // in-process runs and on the terminal of fatal_tmux.sh.
  EXPECT_TRUE(result.snapshots.empty());
  if (welcomeKept) {
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

TEST(Run, FatalReportBeforeArming) {
  // A complete configuration for the cases whose fault lies elsewhere: three lines, each ended by
  // CR LF.
  const std::string sample = "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n";
  const auto present = Welcome::kPresent;
  const std::string config =
      "C:\\BBS\\MORLAVEN.CFG (@/BBS/MORLAVEN.CFG) while reading the "
      "configuration";
  // Shared by the cases with too few complete lines. A last line without its CR LF does not count,
  // and a bare LF ends no line; the cases with bare LFs add a hint after this text.
  const std::string pastEnd =
      "morlaven: Input past end of file (62): " + config;
  const std::string noConfig =
      "morlaven: Bad file name or number (52) while reading the configuration; "
      "no configuration file named (usage: morlaven CONFIG; see morlaven "
      "--help)";
  // Marks the second stage. The cases that carry it have a readable configuration and fail on the
  // welcome file, while those before them fail on reading the configuration.
  const std::string welcome = " while checking the welcome file";
  // clang-format off
  const FatalCase cases[] = {
      {"empty tail", {}, sample, present, "Bad file name or number", kAtConfiguration, 52, noConfig},
      {"blank tail", {"  "}, sample, present, "Bad file name or number", kAtConfiguration, 52, noConfig},
      {"bad character", {"C:\\BBS\\A+B.CFG"}, sample, present, "Bad file name", kAtConfiguration, 64,
       "morlaven: Bad file name (64): C:\\BBS\\A+B.CFG (not a valid DOS name) while reading the configuration"},
      {"no config file", {"C:\\BBS\\NONE.CFG"}, sample, present, "File not found", kAtConfiguration, 53,
       "morlaven: File not found (53): C:\\BBS\\NONE.CFG (@/BBS, no such file) while reading the configuration"},
      {"no config dir", {"C:\\NODIR\\X.CFG"}, sample, present, "Path not found", kAtConfiguration, 76,
       "morlaven: Path not found (76): C:\\NODIR\\X.CFG (@, no directory NODIR) while reading the configuration"},
      {"unreadable config", {"C:\\BBS\\CFGDIR"}, sample, present, "Path/File access error", kAtConfiguration, 75,
       "morlaven: Path/File access error (75): C:\\BBS\\CFGDIR (@/BBS/CFGDIR, not a plain file) while reading the configuration"},
      {"empty file", {kConfig}, "", present, "Input past end of file", kAtConfiguration, 62, pastEnd},
      {"two lines", {kConfig}, "C:\\BBS\r\nC:\\BBS\\DAYS\r\n", present, "Input past end of file", kAtConfiguration, 62, pastEnd},
      {"second line unended", {kConfig}, "C:\\BBS\r\nC:\\BBS\\DAYS", present, "Input past end of file", kAtConfiguration, 62, pastEnd},
      {"LF only", {kConfig}, "C:\\BBS\nC:\\BBS\\DAYS\n0\n", present, "Input past end of file", kAtConfiguration, 62,
       (pastEnd + "; its lines end in LF alone, but each must end in CR LF")},
      {"LF only after the first line", {kConfig}, "C:\\BBS\r\nC:\\BBS\\DAYS\n0\n", present, "Input past end of file", kAtConfiguration, 62,
       (pastEnd + "; a line ends in LF alone, but each must end in CR LF")},
      {"overflow", {kConfig}, "C:\\BBS\r\nC:\\BBS\\DAYS\r\n40000\r\n", present, "Overflow", kAtConfiguration, 6,
       ("morlaven: Overflow (6): " + config)},
      {"no welcome file", {kConfig}, sample, Welcome::kMissing, "File not found", kAtDelete, 53,
       ("morlaven: File not found (53): C:\\BBS\\MORLAVEN. (@/BBS, no such file)" + welcome +
        "; a run replaces the welcome file, so there must be one: create a first one (any content)")},
      {"no welcome dir", {kConfig}, "C:\\NOBBS\r\nC:\\BBS\\DAYS\r\n0\r\n", present, "File not found", kAtDelete, 53,
       ("morlaven: File not found (53): C:\\NOBBS\\MORLAVEN. (@, no directory NOBBS)" + welcome)},
      {"read-only welcome file", {kConfig}, sample, Welcome::kReadOnly, "Path/File access error", kAtDelete, 75,
       ("morlaven: Path/File access error (75): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, read-only)" + welcome)},
      {"quoted welcome dir", {kConfig}, "\"C:\\BBS\"\r\nC:\\BBS\\DAYS\r\n0\r\n", present, "Bad file name", kAtDelete, 64,
       ("morlaven: Bad file name (64): \"C:\\BBS\"\\MORLAVEN. (not a valid DOS name)" + welcome)},
      {"welcome dir with a LF", {kConfig}, "C:\\BBS\nX\r\nC:\\BBS\\DAYS\r\n0\r\n", present, "Bad file name", kAtDelete, 64,
       ("morlaven: Bad file name (64): C:\\BBS<LF>X\\MORLAVEN. (not a valid DOS name)" + welcome)},
      {"unmapped drive", {kConfig}, "Q:BBS\r\nC:\\BBS\\DAYS\r\n0\r\n", present, "Device unavailable", kAtDelete, 68,
       ("morlaven: Device unavailable (68): Q:BBS\\MORLAVEN. (drive Q: is not in MORLAVEN_DRIVES)" + welcome)},
  };
  // clang-format on
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    // Written as raw bytes, since several cases need a configuration that is empty, cut short or
    // has the wrong line ends.
    board.Write("BBS/MORLAVEN.CFG", c.config);
    if (c.welcome != Welcome::kMissing)
      board.Write("BBS/MORLAVEN", kOldWelcome);
    if (c.welcome == Welcome::kReadOnly) {
      // Set after the file is written. On POSIX, removing a file depends on the directory's
      // permissions and not on the file's, so the expected error 75 has to come from a look at the
      // file itself.
      std::filesystem::permissions(board.Path("BBS/MORLAVEN"),
                                   std::filesystem::perms(0444));
    }
    // With a day file for the Sunday of the run in place, its absence cannot be the cause of a
    // failure.
    board.Write("BBS/DAYS/SUNG", "today");
    // A directory where a file is expected, for the "unreadable config" case; the other cases do
    // not name it.
    std::filesystem::create_directories(board.Path("BBS/CFGDIR"));
    const Result result = board.Run(c.args, "2026-12-20");
    ExpectFatal(board, result, c.message, c.at, c.status,
                c.welcome != Welcome::kMissing);
    // ErrorLine puts the board's root in place of "@", because the root differs from board to
    // board.
    EXPECT_EQ(result.errors, ErrorLine(c.line, board.root()));
  }
}

TEST(Run, MalformedDriveMapEndsBeforeAnythingIsRead) {
  // In order: no "=", a drive of more than one letter, a path that is not absolute, and one drive
  // given twice, which also shows that c and C are the same drive.
  const char* maps[] = {"C", "CD=/tmp", "C=relative", "C=/a;c=/b"};
  for (const char* map : maps) {
    SCOPED_TRACE(map);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    const Result result =
        board.Run({kConfig}, "2026-12-20", {{"MORLAVEN_DRIVES", map}});
    // Status 2 with nothing on standard output sets this apart from the fatal reports, which print
    // there and end with their error number.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    // Just the variable's name is looked for, so the wording of the message may change without
    // breaking this test.
    EXPECT_NE(result.errors.find("MORLAVEN_DRIVES"), std::string::npos)
        << result.errors;
    EXPECT_TRUE(result.snapshots.empty());
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

TEST(Run, UnknownCharsetIsSaidOnceAndTheRunGoesOn) {
  struct Case {
    const char* charset;
    const char* config;  // a completed run or a fatal report
    int status;
    const char* errors;
  };
  const char* kSaid =
      "morlaven: MORLAVEN_CHARSET: \"latin1\" is not cp437 or utf-8; using "
      "UTF-8\n";
  // The bad value is tried on a run that completes and on one that fails with 53, as the notice
  // must appear in both and must not change the status. "UTF-8" shows that upper case is accepted
  // too.
  const Case cases[] = {
      {"latin1", kConfig, 0, kSaid},
      {"latin1", "C:\\BBS\\NONE.CFG", 53, kSaid},
      {"cp437", kConfig, 0, ""},
      {"UTF-8", kConfig, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.config);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", "today's screen\r\n");
    const Result result =
        board.Run({c.config}, "2026-12-20", {{"MORLAVEN_CHARSET", c.charset}});
    EXPECT_EQ(result.status, c.status);
    // One line, whatever else a failing run says there.
    const std::string said = c.errors;
    // Looked up by its beginning rather than by comparing all of standard error, because the
    // failing run writes its own error there as well.
    const size_t at = result.errors.find("morlaven: MORLAVEN_CHARSET");
    if (said.empty()) {
      EXPECT_EQ(at, std::string::npos) << result.errors;
    } else {
      // Has to end the test here: substr with npos as its start would throw.
      ASSERT_NE(at, std::string::npos) << result.errors;
      EXPECT_EQ(result.errors.substr(at, said.size()), said);
      // Searching from behind the first notice shows that it is not repeated: the variable must
      // not be named again in the rest of the text.
      EXPECT_EQ(result.errors.find("MORLAVEN_CHARSET", at + said.size()),
                std::string::npos)
          << result.errors;
    }
    // Snapshots are UTF-8 whatever the terminal is sent.
    if (c.status == 0) {
      ASSERT_EQ(result.snapshots.size(), 2u);
      // Row 2 is the top frame of the upper box. It is made of characters outside ASCII, so a
      // wrong encoding would show, and it holds nothing that depends on the day.
      EXPECT_EQ(result.snapshots[0].glyphs[1], kPauseGlyphs[1]);
    }
  }
}

TEST(Run, FatalReportForALockedWelcomeFile) {
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "today");
  // The result and the pid are declared outside the block because they are checked after the
  // holder has gone out of scope.
  Result locked;
  pid_t pid = 0;
  {
    // Another program holds a shared lock: deleting it would be refused.
    const test::LockHolder holder(board.Path("BBS/MORLAVEN"), false);
    // Without the lock the run would have nothing to refuse, so the test stops here if it was not
    // obtained.
    ASSERT_TRUE(holder.held());
    // The error line must name the process that holds the lock, so its pid is kept for the
    // comparison.
    pid = holder.pid();
    // Must stay inside the block, while the holder exists.
    locked = board.Run({kConfig}, "2026-12-20");
  }
  ExpectFatal(board, locked, "Permission denied", kAtDelete, 70, true);
  EXPECT_EQ(
      locked.errors,
      ErrorLine("morlaven: Permission denied (70): C:\\BBS\\MORLAVEN. "
                "(@/BBS/MORLAVEN, locked by process " +
                    std::to_string(pid) + ") while checking the welcome file",
                board.root()));
}

TEST(Run, FatalReportForAWriteProtectedDisk) {
  // Mounting a file system takes root, and unshare gives the run a mount namespace of its own, so
  // that the mounts do not reach the host.
  if (::geteuid() != 0 || !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root for a private tmpfs";
  }
  Board board;
  // The welcome file is on drive D:, the disk to be protected, while the configuration and the day
  // files stay on C:.
  board.WriteConfig("D:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "today");
  const std::string disk = board.Path("disk").string();
  std::filesystem::create_directories(disk);
  // The disk has to be filled while it is still writable and is remounted read-only afterwards.
  // With set -e a failed step ends the script before the program starts, and exec puts the program
  // in the shell's place, so its exit status is the one seen.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k none '" + disk + "'; mkdir '" + disk +
      "/BBS'; cp '" + board.Path("BBS/MORLAVEN").string() + "' '" + disk +
      "/BBS/'; mount -o remount,ro '" + disk + "'; exec \"$@\"";
  // The words of the last list go in front of the program's own command line. The final "sh"
  // becomes $0 of the script, so that "$@" starts with the program and not with its first
  // argument.
  const Result result = board.Run(
      {kConfig}, "2026-12-20",
      {{"MORLAVEN_DRIVES", "C=" + board.root().string() + ";D=" + disk}},
      {"unshare", "-m", "sh", "-c", script, "sh"});
  // The mounted disk is visible only inside the run's namespace, so the welcome file read back
  // here is the board's own, from which the script made the copy on the disk.
  ExpectFatal(board, result, "Permission denied", kAtDelete, 70, true);
  // The line names both the file and the directory on the read-only file system, by their host
  // paths under the board's root.
  EXPECT_EQ(result.errors,
            ErrorLine("morlaven: Permission denied (70): D:\\BBS\\MORLAVEN. "
                      "(@/disk/BBS/MORLAVEN, @/disk/BBS is on a read-only "
                      "file system) while checking the welcome file",
                      board.root()));
}

}  // namespace
}  // namespace morlaven::e2e
