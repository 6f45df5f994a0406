// The picture command on snapshot files: the PNG read back with libpng,
// pixel by pixel where it matters, and the errors a user meets.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/png_support.h"
#include "tests/support/temp_dir.h"

namespace morlaven {
namespace {

namespace fs = std::filesystem;

// A snapshot's text: blank cells in `attribute` 07h except those given
// (row and column from 1, glyph, attribute), the cursor as given.
struct Given {
  int row, column;
  std::string glyph;
  int attribute;
};
std::string SnapshotText(const std::vector<Given>& cells, int cursorRow,
                         int cursorColumn, const std::string& kind = "pause") {
  std::vector<std::vector<std::string>> glyphs(
      25, std::vector<std::string>(80, " "));
  std::vector<std::vector<int>> attrs(25, std::vector<int>(80, 0x07));
  for (const Given& g : cells) {
    const auto r = static_cast<size_t>(g.row - 1);
    const auto c = static_cast<size_t>(g.column - 1);
    glyphs[r][c] = g.glyph;
    attrs[r][c] = g.attribute;
  }
  std::string text = "--- " + kind + "\n";
  for (const auto& row : glyphs) {
    for (const std::string& glyph : row) text += glyph;
    text += '\n';
  }
  for (const auto& row : attrs) {
    for (int a : row) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", a);
      text += hex;
    }
    text += '\n';
  }
  return text + "cursor " + std::to_string(cursorRow) + " " +
         std::to_string(cursorColumn) + "\n";
}

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kRed = 0xAA0000;
constexpr uint32_t kGrey = 0xAAAAAA;
constexpr uint32_t kYellow = 0xFFFF55;
constexpr uint32_t kWhite = 0xFFFFFF;

TEST(Picture, KnownCellsInTheAdaptersFontColoursAndCursor) {
  test::TempDir dir("picture");
  // Row 1: a frame corner (C9h) white on blue, a shade (B1h) grey on black,
  // a line (C4h), a full block (DBh) blinking yellow on red, a blinking
  // blank on red; white on blue in the last cell, where the cursor past the
  // end of row 25 is shown at the end of a run.
  dir.Write("known.dump", SnapshotText({{1, 1, "╔", 0x1F},
                                        {1, 2, "▒", 0x07},
                                        {1, 3, "─", 0x0E},
                                        {1, 5, "█", 0xCE},
                                        {1, 6, " ", 0xCE},
                                        {25, 80, " ", 0x1F}},
                                       25, 81, "exit"));
  std::string errors;
  ASSERT_EQ(
      RunPng(dir, {dir.Path("known.dump"), dir.Path("known.png")}, &errors), 0)
      << errors;
  const Image image = ReadPng(dir.Path("known.png"));
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 720u);
  EXPECT_EQ(image.height, 400u);

  struct Pixel {
    const char* what;
    int x, y;
    uint32_t rgb;
  };
  const Pixel pixels[] = {
      // The corner's cell (x 0-8): blank above its double lines, the
      // outer and inner vertical strokes, the gap between them; the ninth
      // column carries the upper horizontal stroke on (C0h-DFh).
      {"frame above the lines", 0, 0, kBlue},
      {"frame outer vertical", 2, 15, kWhite},
      {"frame between the verticals", 4, 15, kBlue},
      {"frame inner vertical", 5, 15, kWhite},
      {"frame ninth column of the top stroke", 8, 6, kWhite},
      {"frame ninth column, no stroke", 8, 5, kBlue},
      // The shade (x 9-17): every other pixel, rows alternating; its ninth
      // column stays background (B1h is not a line-drawing code).
      {"shade dark", 9, 0, kBlack},
      {"shade lit", 10, 0, kGrey},
      {"shade next row", 9, 1, kGrey},
      {"shade ninth column", 17, 0, kBlack},
      // The line (x 18-26) on row 7 of the cell, into the ninth column.
      {"line", 22, 7, kYellow},
      {"line ninth column", 26, 7, kYellow},
      {"above the line", 22, 6, kBlack},
      // Blinking cells in the visible phase, background of three bits:
      // the block in yellow to its ninth column, the blank in red.
      {"blinking block", 36, 0, kYellow},
      {"blinking block ninth column", 44, 15, kYellow},
      {"blinking blank", 49, 8, kRed},
      // The cursor: lines 13 and 14 of the cell at row 25, column 80.
      {"above the cursor", 715, 384 + 12, kBlue},
      {"cursor", 711, 384 + 13, kWhite},
      {"cursor ninth column", 719, 384 + 14, kWhite},
      {"below the cursor", 715, 384 + 15, kBlue},
      {"a blank cell", 300, 200, kBlack},
  };
  for (const Pixel& p : pixels) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "%06X", image.At(p.x, p.y));
    EXPECT_EQ(image.At(p.x, p.y), p.rgb)
        << p.what << " at " << p.x << "," << p.y << " is " << shown;
  }

  // --no-cursor leaves the cell as it is.
  ASSERT_EQ(RunPng(dir, {"--no-cursor", dir.Path("known.dump"),
                         dir.Path("plain.png")}),
            0);
  const Image plain = ReadPng(dir.Path("plain.png"));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.At(711, 384 + 13), kBlue);
  EXPECT_EQ(plain.At(10, 0), kGrey);

  // At a pause the program has the cursor hidden: the adapter shows none.
  dir.Write("paused.dump",
            SnapshotText({{25, 80, " ", 0x1F}}, 25, 81, "pause"));
  ASSERT_EQ(RunPng(dir, {dir.Path("paused.dump"), dir.Path("paused.png")}), 0);
  const Image paused = ReadPng(dir.Path("paused.png"));
  ASSERT_TRUE(paused.ok);
  EXPECT_EQ(paused.At(711, 384 + 13), kBlue);
}

TEST(Picture, ARealRunsSnapshotsChosenByNumber) {
  e2e::Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", e2e::kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "today's screen\r\n");
  const e2e::Result result = board.Run({e2e::kConfig}, "2026-12-20");
  ASSERT_EQ(result.status, 0) << result.errors;
  ASSERT_EQ(result.snapshots.size(), 2u);
  const fs::path dump = board.Path("screen.dump");
  test::TempDir scratch("picture-run");
  struct Case {
    std::vector<std::string> choice;
    uint32_t shadeCorner;  // the backdrop's first pixel lit on the pause
  };
  // The pause (the first, the default) shows the backdrop's shade; the exit
  // (the second, the last) a blank screen.
  const Case cases[] = {
      {{}, kGrey},
      {{"--snapshot", "1"}, kGrey},
      {{"--snapshot", "2"}, kBlack},
      {{"--snapshot", "last"}, kBlack},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.choice;
    args.push_back(dump);
    args.push_back(board.Path("screen.png"));
    std::string errors;
    ASSERT_EQ(RunPng(scratch, args, &errors), 0) << errors;
    const Image image = ReadPng(board.Path("screen.png"));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.At(1, 0), c.shadeCorner);
  }
}

TEST(Picture, BadInputIsReportedAndWritesNothing) {
  test::TempDir dir("picture-bad");
  const std::string good = SnapshotText({}, 1, 1);
  std::string wideRow = good;
  wideRow.insert(wideRow.find('\n') + 1, 1, 'x');
  std::string badGlyph = good;
  badGlyph.replace(badGlyph.find('\n') + 1, 1, "\xC3\xA3");  // ã: not in 437
  std::string lowerHex = good;
  lowerHex.replace(lowerHex.find("07"), 2, "0a");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string dump;  // written to in.dump
    int status;
    std::string error;
  };
  const std::string in = dir.Path("in.dump");
  const std::string out = dir.Path("out.png");
  const Case cases[] = {
      {"no arguments", {}, good, 2, "a dump file and a picture file"},
      {"one file", {in}, good, 2, "a dump file and a picture file"},
      {"three files",
       {in, out, out},
       good,
       2,
       "a dump file and a picture file"},
      {"unknown option", {"--colour", in, out}, good, 2, "unknown option"},
      {"unknown option last", {in, out, "-x"}, good, 2, "unknown option -x"},
      {"snapshot 0", {"--snapshot", "0", in, out}, good, 2, "--snapshot 0"},
      {"snapshot word",
       {"--snapshot", "first", in, out},
       good,
       2,
       "--snapshot first"},
      {"no such dump", {dir.Path("none.dump"), out}, good, 1, "cannot read"},
      {"a name that would move the cursor and forge a line",
       {dir.Path("x\x1b[2J\nmorlaven-png: y.dump"), out},
       good,
       1,
       "x<1B>[2J<LF>morlaven-png: y.dump"},
      {"a directory",
       {dir.path(), out},
       good,
       1,
       "a directory, not a regular file"},
      {"empty dump", {in, out}, "", 1, "no snapshot in it"},
      {"snapshot past the last",
       {"--snapshot", "2", in, out},
       good,
       1,
       "no snapshot 2 (it holds 1)"},
      {"cut short",
       {in, out},
       good.substr(0, good.find("cursor")),
       1,
       "line 52: the snapshot ends early"},
      {"long glyph row",
       {in, out},
       wideRow,
       1,
       "line 2: a glyph row of more than 80 characters"},
      {"not a glyph",
       {in, out},
       badGlyph,
       1,
       "line 2: column 1 is not a code page 437 glyph"},
      {"lower-case hex",
       {in, out},
       lowerHex,
       1,
       "line 27: column 1 is not an upper-case hex attribute"},
      {"cursor off the screen",
       {in, out},
       good.substr(0, good.rfind("cursor")) + "cursor 26 1\n",
       1,
       "line 52: a cursor off the screen"},
      {"not a snapshot",
       {in, out},
       "hello\n",
       1,
       "line 1: not the start of a snapshot"},
      {"picture in a missing directory",
       {in, dir.Path("nodir/out.png")},
       good,
       1,
       "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("in.dump", c.dump);
    std::string errors;
    EXPECT_EQ(RunPng(dir, c.args, &errors), c.status);
    EXPECT_NE(errors.find("morlaven-png: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
  // From standard input, over an old picture.
  dir.Write("in.dump", good);
  dir.Write("out.png", "old");
  const std::string command =
      std::string("'") + MORLAVEN_PNG + "' - '" + out + "' <'" + in + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(ReadPng(out).ok);
}

TEST(Picture, TheReadmePicturesAreWhatTheScriptMakes) {
  test::TempDir dir("picture-readme");
  const fs::path source = MORLAVEN_SOURCE_DIR;
  const std::string command =
      "bash '" + (source / "scripts" / "pictures.sh").string() +
      "' --binaries '" + fs::path(MORLAVEN_PNG).parent_path().string() +
      "' --out '" + dir.path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"pause-weekday", "pause-month", "error-report",
                           "day-file", "sheet-weekday"}) {
    SCOPED_TRACE(name);
    const Image made = ReadPng(dir.Path(std::string(name) + ".png"));
    const Image committed =
        ReadPng(source / "docs" / (std::string(name) + ".png"));
    ASSERT_TRUE(made.ok);
    ASSERT_TRUE(committed.ok);
    EXPECT_TRUE(made.rgb == committed.rgb)
        << "docs/" << name
        << ".png is not what the program shows now: run scripts/pictures.sh";
  }
}

}  // namespace
}  // namespace morlaven
