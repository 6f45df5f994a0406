// The picture command on day files and boards: a day file drawn as a
// caller's terminal shows it (chosen pixels, the cell dump), a board's day
// files on one sheet, and the errors a user meets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/png_support.h"
#include "tests/support/temp_dir.h"

namespace morlaven {
namespace {

namespace fs = std::filesystem;

// Each test runs the picture program, requires the exit status it expects, and then examines what
// the run left behind: the PNG decoded by ReadPng, the text cell dump, or the error text.
// Positions in a drawn screen are given as text rows and columns, which X and Y turn into pixels
// for ExpectPixels to compare with 0xRRGGBB colours. Every test has a temporary directory of its
// own for output, while the demo art is read from the source tree, so a change to that art can
// change the expected values here.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kRed = 0xAA0000;
constexpr uint32_t kBrightRed = 0xFF5555;
constexpr uint32_t kBrightBlue = 0x5555FF;
constexpr uint32_t kBrightCyan = 0x55FFFF;
constexpr uint32_t kYellow = 0xFFFF55;
constexpr uint32_t kSheetGrey = 0x555555;

const fs::path kDays = fs::path(MORLAVEN_SOURCE_DIR) / "demo/board/BBS/DAYS";

// `what` takes no part in the comparison; it names the spot in the failure message.
struct Pixel {
  const char* what;
  int x, y;
  uint32_t rgb;
};

// Uses EXPECT, so one wrong pixel does not hide the ones after it. The colour found is also
// printed in hex, since gtest shows the two integers in decimal. Callers assert `image.ok` first.
void ExpectPixels(const Image& image, const std::vector<Pixel>& pixels) {
  for (const Pixel& p : pixels) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "%06X", image.At(p.x, p.y));
    EXPECT_EQ(image.At(p.x, p.y), p.rgb)
        << p.what << " at " << p.x << "," << p.y << " is " << shown;
  }
}

// The pixel at `dx`, `dy` inside the cell at `row`, `column` (from 1).
int X(int column, int dx) { return (column - 1) * 9 + dx; }
// Cells are 9 pixels wide and 16 high, so X(5, 8) is 4 * 9 + 8 = 44 and Y(2, 6) is 16 + 6 = 22.
// `dx` must stay within 0-8 and `dy` within 0-15, or the pixel belongs to a neighbouring cell.
int Y(int row, int dy) { return (row - 1) * 16 + dy; }

// A newline at the end of the text adds no empty last line, so the size is the number of lines and
// back() is the last one written.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A SAUCE record with `flags` (bit 0: iCE colours).
std::string Sauce(char flags) {
  // The pieces must add up to the 128 bytes of a SAUCE record: 7 + 75 + 8 here, 10 in the next
  // line, then 4 + 1 + 1 + 22.
  std::string record = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20261226";
  // The explicit length keeps the zero bytes, at the first of which the literal would otherwise
  // end. The bytes 50 00 and 19 00 are little-endian 80 and 25, the width and the number of lines.
  record += std::string("\0\0\0\0\x01\x01\x50\x00\x19\x00", 10);
  record += std::string(4, '\0') + '\0' + flags + std::string(22, '\0');
  return record;
}

TEST(ArtPicture, TheDemoScreenAtChosenPixelsAndItsCells) {
  test::TempDir dir("art-picture");
  std::string errors;
  ASSERT_EQ(RunPng(dir,
                   {"--screen", (kDays / "WEDG").string(), "--dump",
                    dir.Path("wedg.cells"), dir.Path("wedg.png")},
                   &errors),
            0)
      << errors;
  const Image image = ReadPng(dir.Path("wedg.png"));
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 720u);
  EXPECT_EQ(image.height, 400u);  // 20 rows of art: one screen
  ExpectPixels(image,
               {
                   // The frame's corner, a line-drawing code: the ninth column
                   // carries its top stroke, bright cyan on blue.
                   {"frame corner's top stroke", X(5, 8), Y(2, 6), kBrightCyan},
                   {"frame corner above it", X(5, 8), Y(2, 1), kBlue},
                   // The title's cell: its ninth column is background.
                   {"title background", X(24, 8), Y(4, 8), kBlue},
                   // The bar of backgrounds: red from 41, bright red from 101
                   // with the record's iCE flag.
                   {"bar red", X(16, 4), Y(7, 8), kRed},
                   {"bar bright red (iCE)", X(48, 4), Y(7, 8), kBrightRed},
                   {"below the art", X(1, 4), Y(22, 8), kBlack},
               });

  const std::vector<std::string> cells =
      LinesOf(test::ReadFile(dir.Path("wedg.cells")));
  // The header, 25 glyph rows, 25 attribute rows and the cursor line: 52 in all. Asserted, because
  // the fixed indexes below rely on it.
  ASSERT_EQ(cells.size(), 1u + 25 + 25 + 1);
  EXPECT_EQ(cells[0], "--- screen");
  EXPECT_NE(cells[4].find("M O R L A V E N   H O M E   B B S"),
            std::string::npos)
      << cells[4];
  // Attribute rows start at index 26, so index 29 is screen row 4. Each cell takes two hex digits,
  // so offset 2 * 23 is column 24: yellow on blue.
  EXPECT_EQ(cells[1 + 25 + 3].substr(2 * 23, 2), "1E");  // the title
  // Row 7, column 48, the same cell as the bright red pixel checked above; the dump and the
  // picture must agree on it.
  EXPECT_EQ(cells[1 + 25 + 6].substr(2 * 47, 2), "C7");  // bright red
  EXPECT_EQ(cells.back(), "cursor 23 1");
}

// Bit 7 of an attribute: blinking (drawn in its visible phase) without the
// record's iCE flag, a bright background with it.
TEST(ArtPicture, IceColoursOnAndOff) {
  test::TempDir dir("art-ice");
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t background;
  };
  // Blink, red on blue, is attribute 94h. Read as blinking, its background is the low three bits
  // of the high digit, 1, blue; read as iCE, it is the whole digit, 9, bright blue. The 1Ah ends
  // the art, and the record is appended after it.
  const std::string art = "\x1b[5;31;44mX\x1b[0m\r\n\x1A";
  const Case cases[] = {
      {"no record: blink", art, kBlue},
      {"iCE off", art + Sauce('\0'), kBlue},
      {"iCE on", art + Sauce('\x01'), kBrightBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("art", c.bytes);
    ASSERT_EQ(RunPng(dir, {"--screen", dir.Path("art"), dir.Path("art.png")}),
              0);
    const Image image = ReadPng(dir.Path("art.png"));
    ASSERT_TRUE(image.ok);
    // X is no line-drawing code, so the ninth column of its cell shows pure background. The stroke
    // is red in all three cases, as only the meaning of bit 7 changes.
    ExpectPixels(image, {{"background", X(1, 8), Y(1, 8), c.background},
                         {"the X's stroke", X(1, 1), Y(1, 4), kRed}});
  }
}

// Without `--rows` the picture is as tall as the art: 37 rows give 592 pixels and a dump of 76
// lines. With `--rows 25` the same file gives 400 pixels and 52 lines.
TEST(ArtPicture, TheWholeHeightOrTheFirstScreen) {
  test::TempDir dir("art-tall");
  struct Case {
    std::vector<std::string> rows;
    uint32_t height;
    size_t cellLines;
  };
  const Case cases[] = {
      {{}, 37 * 16, 1 + 37 + 37 + 1},
      {{"--rows", "25"}, 400, 1 + 25 + 25 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    std::vector<std::string> args = {"--screen", (kDays / "THUG").string(),
                                     "--dump", dir.Path("thug.cells")};
    args.insert(args.end(), c.rows.begin(), c.rows.end());
    args.push_back(dir.Path("thug.png"));
    std::string errors;
    ASSERT_EQ(RunPng(dir, args, &errors), 0) << errors;
    const Image image = ReadPng(dir.Path("thug.png"));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 720u);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(LinesOf(test::ReadFile(dir.Path("thug.cells"))).size(),
              c.cellLines);
  }
}

// The sheets of the demo board, tonight framed; a missing day file shows
// its state.
TEST(ArtPicture, TheDemoBoardsSheets) {
  test::TempDir dir("art-sheet");
  // Works on a copy, because the next step deletes a day file and the source tree must stay whole.
  fs::copy(fs::path(MORLAVEN_SOURCE_DIR) / "demo" / "board", dir.Path("board"),
           fs::copy_options::recursive);
  fs::remove(dir.Path("board/BBS/DAYS/MONG"));
  struct Case {
    const char* config;
    const char* date;
    // 48 pixels of heading plus 238 for each row of four: seven weekdays need 2 rows (524), 31
    // days need 8 (1952).
    uint32_t height;
    // Thumbnails are at half scale, so a point of the full screen is halved and added to the
    // thumbnail's corner: the red bar at (139, 104) in the first test is looked for at (69, 52)
    // here. Day 24 is index 23, so row 5 and the last column, x 1144. An offset of -2 lands just
    // outside the thumbnail, where the frame is.
    std::vector<Pixel> pixels;
  };
  // Thumbnails of 360 x 200 four to a row from (16, 48), 376 apart across
  // and 238 down; each under a caption of 22 pixels.
  const Case cases[] = {
      {"C:/BBS/WEEKDAY.CFG",
       "2026-12-23",
       48 + 2 * 238,
       {{"Wednesday's frame", 1144 - 2, 70 - 2, kYellow},
        {"Wednesday's red bar", 1144 + 69, 70 + 52, kRed},
        {"Tuesday unframed", 768 - 2, 70 - 2, 0x202020},
        {"Monday missing", 392 + 5, 70 + 5, kSheetGrey}}},
      {"C:/BBS/MONTH.CFG",
       "2026-12-24",
       48 + 8 * 238,
       {{"day 24's frame", 1144 - 2, 48 + 5 * 238 + 22 - 2, kYellow},
        {"day 1's screen", 16 + 5, 70 + 150, kBlack}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::string errors;
    // The sheet frames the current day, so libfaketime sets the clock; noon and UTC keep the date
    // the same whatever the machine's time zone. AddressSanitizer stops a program that has another
    // library preloaded ahead of its runtime, hence the option that turns that check off.
    ASSERT_EQ(
        RunPng(dir, {"--sheet", c.config, dir.Path("sheet.png")}, &errors,
               {"MORLAVEN_DRIVES=C=" + dir.Path("board").string(),
                "ASAN_OPTIONS=verify_asan_link_order=0",
                std::string("LD_PRELOAD=") + MORLAVEN_FAKETIME_LIBRARY,
                std::string("FAKETIME=@") + c.date + " 12:00:00", "TZ=UTC"}),
        0)
        << errors;
    const Image sheet = ReadPng(dir.Path("sheet.png"));
    ASSERT_TRUE(sheet.ok);
    EXPECT_EQ(sheet.width, 1520u);
    EXPECT_EQ(sheet.height, c.height);
    ExpectPixels(sheet, c.pixels);
  }
}

TEST(ArtPicture, UsageAndBadInput) {
  test::TempDir dir("art-bad");
  const std::string art = dir.Path("art");
  const std::string out = dir.Path("out.png");
  dir.Write("art", "hello\r\n");
  // A FIFO no one writes: refused at once, never waited on.
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    // 2 for a wrong command line or drive map, 1 when the arguments are sound but a file cannot be
    // used.
    int status;
    // A part of the message is enough; the program's name in front is checked for every case in
    // the loop.
    std::string error;
  };
  const Case cases[] = {
      {"--screen alone", {"--screen"}, {}, 2, "--screen needs a file"},
      {"no picture", {"--screen", art}, {}, 2, "one picture file is needed"},
      {"two pictures", {"--screen", art, out, out}, {}, 2, "one picture file"},
      {"screen and sheet",
       {"--screen", art, "--sheet", "C:/X.CFG", out},
       {},
       2,
       "give one"},
      {"rows without a screen",
       {"--rows", "25", art, out},
       {},
       2,
       "--rows and --dump go with --screen"},
      {"rows 0", {"--screen", art, "--rows", "0", out}, {}, 2, "--rows 0"},
      {"rows past 1000",
       {"--screen", art, "--rows", "1001", out},
       {},
       2,
       "not a number from 1 to 1000"},
      {"a snapshot of a screen",
       {"--screen", art, "--snapshot", "1", out},
       {},
       2,
       "--snapshot and --no-cursor go with a dump file"},
      {"no such day file",
       {"--screen", dir.Path("none"), out},
       {},
       1,
       "cannot read"},
      {"a directory",
       {"--screen", dir.path(), out},
       {},
       1,
       "a directory, not a regular file"},
      {"a FIFO",
       {"--screen", fifo, out},
       {},
       1,
       "cannot read " + fifo + ": a FIFO, not a regular file"},
      {"a FIFO as the dump file",
       {fifo, out},
       {},
       1,
       "a FIFO, not a regular file"},
      {"no such configuration",
       {"--sheet", "C:/NONE.CFG", out},
       {"MORLAVEN_DRIVES=C=" + dir.path().string()},
       1,
       "morlaven-png: File not found (53): C:/NONE.CFG"},
      {"a malformed drive map",
       {"--sheet", "C:/NONE.CFG", out},
       {"MORLAVEN_DRIVES=C"},
       2,
       "MORLAVEN_DRIVES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    EXPECT_EQ(RunPng(dir, c.args, &errors, c.environment), c.status);
    EXPECT_NE(errors.find("morlaven-png: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    // Means something only while no earlier run has made `out`, so runs that succeed belong after
    // this loop.
    EXPECT_FALSE(fs::exists(out));
  }

  // A link planted at the old fixed name of the picture's temporary file,
  // and at the cell dump's: neither is written through.
  dir.Write("victim", "keep me");
  fs::create_symlink(dir.Path("victim"), out + ".part");
  fs::create_symlink(dir.Path("victim"), dir.Path("cells.part"));
  std::string planted;
  EXPECT_EQ(RunPng(dir, {"--screen", art, "--dump", dir.Path("cells"), out},
                   &planted),
            0)
      << planted;
  EXPECT_EQ(dir.Read("victim"), "keep me");
  EXPECT_TRUE(ReadPng(out).ok);
  EXPECT_EQ(dir.Read("cells").rfind("--- screen\n", 0), 0u);
  // The link must also survive: the program neither replaces nor removes a file it did not make.
  EXPECT_TRUE(fs::is_symlink(out + ".part"));
  // Otherwise the first file below could pass on the picture left by this run.
  fs::remove(out);

  // Files no screen should be: a picture all the same, in bounded time.
  std::string thousand = "\x1b[";
  for (int i = 0; i < 1000; ++i) thousand += "1;";
  thousand += "31mX";
  std::string junk(65536, '\0');
  for (size_t i = 0; i < junk.size(); ++i) {
    // Scrambled but computed from the index alone, so the bytes are the same on every run and a
    // failure can be repeated.
    junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  std::string big(10 << 20, '#');
  // A newline and then 80 characters, over and over: about 129,000 full lines, far more than the
  // 1000 rows a picture may have.
  for (size_t i = 0; i < big.size(); i += 81) big[i] = '\n';
  struct Junk {
    const char* name;
    std::string bytes;
  };
  // The huge numbers have 20 digits and do not fit in 64 bits, so parsing them must cope with
  // overflow.
  const Junk files[] = {
      {"binary junk", junk},
      {"ten megabytes", big},
      {"1,000 parameters", thousand},
      {"huge numbers",
       "\x1b[99999999999999999999;99999999999999999999HX"
       "\x1b[99999999999999999999m"},
      {"a truncated SAUCE", "art\x1ASAUCE00 cut short"},
      {"an empty file", ""},
  };
  for (const Junk& f : files) {
    SCOPED_TRACE(f.name);
    dir.Write("art", f.bytes);
    const auto start = std::chrono::steady_clock::now();
    std::string errors;
    ASSERT_EQ(RunPng(dir, {"--screen", art, out}, &errors), 0) << errors;
    EXPECT_LT(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count(),
        60.0);
    const Image image = ReadPng(out);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 720u);
    // The same limit of 1000 rows that `--rows` accepts, at 16 pixels each: 16,000 at most, even
    // for the ten megabytes.
    EXPECT_LE(image.height, 1000u * 16);
  }
}

TEST(ArtPicture, VersionAndHelp) {
  test::TempDir dir("art-version");
  // Run through the shell so that standard output can be sent to a file; the quotes keep a path
  // with spaces in one piece.
  const std::string command = std::string("'") + MORLAVEN_PNG + "' ";
  struct Case {
    const char* option;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"--version", {"morlaven-png 1.0b\n"}},
      {"--help",
       {"morlaven-png --screen FILE [--rows N] [--dump CELLS] PICTURE.png",
        "morlaven-png --sheet CONFIG PICTURE.png", "--- screen",
        "Exit status:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string output = dir.Path("out.txt");
    ASSERT_EQ(std::system((command + c.option + " >'" + output + "'").c_str()),
              0);
    const std::string text = test::ReadFile(output);
    for (const std::string& part : c.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
  // Reads what the last case left in the file, so `--help` must stay last in the table.
  EXPECT_EQ(test::ReadFile(dir.Path("out.txt")).rfind("Usage: ", 0), 0u);
}

}  // namespace
}  // namespace morlaven
