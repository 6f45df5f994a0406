// Whole runs of the real program, headless, on a temporary board.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace morlaven::e2e {
namespace {

// One character per attribute in the expected rows.
const std::map<int, char> kLegend = {
    {0x07, '7'}, {0x08, '8'}, {0x3F, 'F'}, {0x31, '1'}, {0x34, '4'},
    {0x36, '6'}, {0x3E, 'E'}, {0x3C, 'C'}, {0x30, '0'}, {0x3C, 'C'},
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

// One letter per cell, 80 to a row, matching kPauseGlyphs cell for cell; kLegend says which
// attribute byte each letter stands for. The 8s form the shadow left of and below each panel. Row
// 12 holds the Sunday colours, and WithDayAttrs puts each case's own letters over them.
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

// The path as the program gets it on its command line. The board writes the same file under its
// own path, BBS/MORLAVEN.CFG.
constexpr const char* kConfig = "C:\\BBS\\MORLAVEN.CFG";
// Differs from every day file used here, so a welcome file that was replaced can be told from one
// left alone.
const std::string kOldWelcome = "yesterday's screen\r\n";
// Expected directly after the day file's bytes in the installed welcome file, its line end
// included.
const std::string kCredit =
    "Created Using: MORLAVEN.EXE from Morlaven Home BBS, 555-0100\r\n";

// Replaces the 25 interior cells of the day panel (row 12, columns 29-53).
std::vector<std::string> WithDayPanel(std::vector<std::string> rows,
                                      const std::string& interior) {
  // Screen rows count from 1 and the vector from 0, so row 12 is index 11. The rows came in by
  // value, so the shared constant stays as it is for the next case.
  std::string& row = rows[11];
  // Columns 1-28 are 27 three-byte glyphs and the frame's three-byte corner.
  const size_t begin = 28 * 3;
  // Offsets here are bytes, not columns. The search starts at byte 84, just past the left frame,
  // so it finds the right one; from byte 0 it would stop at the left frame, ahead of begin. The
  // old interior is plain ASCII, which puts end at 84 + 25 = 109.
  const size_t end = row.find("║", begin);
  // The new interior must also be 25 cells wide, or the right frame and all after it shift and the
  // row no longer matches.
  row.replace(begin, end - begin, interior);
  return rows;
}

// The attribute counterpart of WithDayPanel. Each cell is a single letter here, so byte offsets
// and columns agree: column 29 is offset 28, and a 25-letter interior keeps the row at 80.
std::vector<std::string> WithDayAttrs(std::vector<std::string> rows,
                                      const std::string& interior) {
  rows[11].replace(28, 25, interior);
  return rows;
}

// The screen a completed run must leave behind: 25 rows of spaces in attribute 07 with the cursor
// home at row 1, column 1.
void ExpectBlankExit(const Snapshot& exit) {
  EXPECT_EQ(exit.kind, "exit");
  std::string blanks07;
  // A snapshot holds its attributes as two hex digits per cell, so a full row is 160 characters.
  // This check compares them raw, without the legend's letters.
  for (int i = 0; i < 80; ++i) blanks07 += "07";
  for (size_t r = 0; r < 25; ++r) {
    EXPECT_EQ(exit.glyphs[r], std::string(80, ' ')) << "row " << r + 1;
    EXPECT_EQ(exit.attrs[r], blanks07) << "row " << r + 1;
  }
  EXPECT_EQ(exit.cursorRow, 1);
  EXPECT_EQ(exit.cursorColumn, 1);
}

struct DayCase {
  const char* date;
  const char* monthMode;
  const char* dayFile;
  // Exactly 25 characters, padded with spaces, because it takes the place of the whole interior.
  const char* panel;  // interior of the day panel
  // 25 legend letters, one under each character of panel. For Sunday that is F for the leading
  // space, 15 E for "installing for ", 6 C for the name and 3 F for the padding.
  const char* panelAttrs;
};

// Each case runs the program on a given date and compares its two snapshots, the pause and then
// the exit, and at last the installed file.
TEST(Run, PauseScreenShowsTheDay) {
  // Mode 0 picks the file by weekday, while both 1 and -1 pick it by day of the month, with no
  // leading zero (5G). Wednesday fills the panel to its last cell. For a day number the C cells
  // also cover the blank on either side: " 5 " takes three, " 17 " four.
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
    // A new board for each case, so no file installed by one run can satisfy the next.
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", c.monthMode);
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write(std::string("BBS/") + c.dayFile, "today's screen\r\n");

    const Result result = board.Run({kConfig}, c.date);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    // Must stop the test on a mismatch, since both elements are indexed below.
    ASSERT_EQ(result.snapshots.size(), 2u);
    const Snapshot& pause = result.snapshots[0];
    EXPECT_EQ(pause.kind, "pause");
    const auto glyphs = WithDayPanel(kPauseGlyphs, c.panel);
    const auto attrs = WithDayAttrs(kPauseAttrs, c.panelAttrs);
    for (size_t r = 0; r < 25; ++r) {
      EXPECT_EQ(pause.glyphs[r], glyphs[r]) << "glyphs of row " << r + 1;
      // AttrRows turns the snapshot's attributes into legend letters, the form in which the
      // expected rows are written.
      EXPECT_EQ(AttrRows(pause, kLegend)[r], attrs[r])
          << "attributes of row " << r + 1;
    }
    // The message stands on row 19, so the cursor has moved on to the start of the next row.
    EXPECT_EQ(pause.cursorRow, 20);
    EXPECT_EQ(pause.cursorColumn, 1);
    ExpectBlankExit(result.snapshots[1]);
    // Compares the whole file: nothing of the old screen may remain, and the credit line comes
    // once, at the end.
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
  }
}

// The fixed part of the report, up to the space before the address. The address itself is left
// out, and the test checks only its shape.
std::string FatalLine(const std::string& message) {
  return "\r\n" + message +
         " in line No line number in module MORLAVEN at address ";
}

struct FatalCase {
  const char* name;
  std::vector<std::string> args;
  std::string config;  // written to BBS/MORLAVEN.CFG when not empty
  bool welcome;        // BBS/MORLAVEN exists
  const char* message;
  // The error number belonging to message, which the program also returns as its exit status.
  int status;
};

// These failures come before the run puts anything on the display: the report goes out as text,
// the exit status is the error number, and the welcome file is not touched. Error 53 reads "File
// not found" here, not as the on-screen report words it.
TEST(Run, FatalReportBeforeArming) {
  const std::string sample = "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n";
  // Some results are easy to mistake. A missing directory gives 76 for the configuration file but
  // 53 for the welcome file. Line feeds alone do not end a line, so the "LF only" file runs out of
  // input just as the two-line one does. 40000 is above 32767, the largest signed 16-bit value,
  // hence the overflow.
  const FatalCase cases[] = {
      {"empty tail", {}, sample, true, "Bad file name or number", 52},
      {"blank tail", {"  "}, sample, true, "Bad file name or number", 52},
      {"bad character",
       {"C:\\BBS\\A+B.CFG"},
       sample,
       true,
       "Bad file name",
       64},
      {"no config file",
       {"C:\\BBS\\NONE.CFG"},
       sample,
       true,
       "File not found",
       53},
      {"no config dir",
       {"C:\\NODIR\\X.CFG"},
       sample,
       true,
       "Path not found",
       76},
      {"two lines",
       {kConfig},
       "C:\\BBS\r\nC:\\BBS\\DAYS\r\n",
       true,
       "Input past end of file",
       62},
      {"LF only",
       {kConfig},
       "C:\\BBS\nC:\\BBS\\DAYS\n0\n",
       true,
       "Input past end of file",
       62},
      {"overflow",
       {kConfig},
       "C:\\BBS\r\nC:\\BBS\\DAYS\r\n40000\r\n",
       true,
       "Overflow",
       6},
      {"no welcome file", {kConfig}, sample, false, "File not found", 53},
      {"no welcome dir",
       {kConfig},
       "C:\\NOBBS\r\nC:\\BBS\\DAYS\r\n0\r\n",
       true,
       "File not found",
       53},
      {"quoted welcome dir",
       {kConfig},
       "\"C:\\BBS\"\r\nC:\\BBS\\DAYS\r\n0\r\n",
       true,
       "Bad file name",
       64},
      {"unmapped drive",
       {kConfig},
       "Q:BBS\r\nC:\\BBS\\DAYS\r\n0\r\n",
       true,
       "Device unavailable",
       68},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    // Written even for cases whose argument names another file, so "File not found" there comes
    // from the argument and not from an empty board.
    board.Write("BBS/MORLAVEN.CFG", c.config);
    if (c.welcome) board.Write("BBS/MORLAVEN", kOldWelcome);
    // The date below is a Sunday, so the day file is in place in every case and its absence cannot
    // be what ends the run.
    board.Write("BBS/DAYS/SUNG", "today");
    const Result result = board.Run(c.args, "2026-12-20");
    EXPECT_EQ(result.status, c.status);
    const std::string line = FatalLine(c.message);
    // Has to be an assertion: the substr below throws if the output is shorter than the expected
    // line.
    ASSERT_EQ(result.output.substr(0, line.size()), line) << result.output;
    const std::string location = result.output.substr(line.size());
    // Four digits, a colon, four more and CR LF make 11, so this also shows that nothing is
    // printed after the address.
    EXPECT_EQ(location.size(), 11u) << location;  // XXXX:XXXX CR LF
    EXPECT_EQ(location.substr(4, 1), ":");
    EXPECT_EQ(location.substr(9), "\r\n");
    // Neither a pause nor an exit snapshot is taken, unlike in a completed run, which takes both.
    EXPECT_TRUE(result.snapshots.empty());
    if (c.welcome) {
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    }
  }
}

}  // namespace
}  // namespace morlaven::e2e
