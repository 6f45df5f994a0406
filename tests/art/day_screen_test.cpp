// A day file read whole: its kind, its SAUCE record, and the warnings a
// sysop gets about what a caller's terminal makes of it and of the credit
// line the night appends.
#include "art/day_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace morlaven::picture {
namespace {

// Reads complete day files through DayScreen and checks the facts it reports. Helpers build the
// inputs: SAUCE records, comment blocks and repeated lines; Read passes the bytes in, whole or in
// pieces, and calls Finish before any result is looked at. A result has two screens, the art alone
// and the night's copy with this credit line added, and the warnings depend on both. The tests
// cover the kind and warnings, the record's fields, the place of the credit line, and large or
// random input.
constexpr std::string_view kCredit =
    "Created Using: MORLAVEN.EXE from Morlaven Home BBS, 555-0100";
const std::string kEsc = "\x1b[";

// A SAUCE record of a character file with `title`, `author` and `flags`;
// `size` in its file-size field.
std::string Sauce(const std::string& title, const std::string& author,
                  uint8_t flags, uint32_t size = 100, uint8_t comments = 0) {
  // Five bytes of identifier and two of version. With the fields below the record comes to 128
  // bytes, so a change to one width has to be made up elsewhere.
  std::string record = "SAUCE00";
  // Adds a full field of blanks and cuts at 35, which pads a short title and trims a long one in
  // one step: a title of 5 letters gets 30 blanks.
  record += (title + std::string(35, ' ')).substr(0, 35);
  record += (author + std::string(20, ' ')).substr(0, 20);
  record += std::string(20, ' ') + "20261226";
  // Writes the size with its lowest byte first, so 100 becomes 64h 00h 00h 00h. The shift binds
  // tighter than the mask, which leaves one byte per pass.
  for (int shift = 0; shift < 32; shift += 8) {
    record += static_cast<char>(size >> shift & 0xFF);
  }
  // The explicit length keeps the zero bytes; taken as a C string the literal would end after 50h
  // and each later field would move up by three bytes.
  record += std::string("\x01\x01\x50\x00\x19\x00", 6);  // 80 x 25
  record += std::string(4, '\0');
  // Has to match the number of lines given to Comments when a block is placed before the record.
  record += static_cast<char>(comments);
  record += static_cast<char>(flags);
  record += std::string(22, '\0');
  return record;
}

// Gives the whole input in one call when piece is 0, otherwise in steps of that many bytes.
DayScreen Read(const std::string& bytes, size_t piece = 0) {
  DayScreen screen(kCredit);
  // One more than the length is enough for a single pass and is not zero, so the step below moves
  // forward.
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    screen.Add(std::string_view(bytes).substr(at, piece));
  }
  // A record counts only as the last thing in the file, as the case with one more byte after it
  // shows, so the facts are settled only once the end is known.
  screen.Finish();
  return screen;
}

// Ends each line with CR LF, so the cursor finishes on the row after the last text: 24 lines leave
// it on row 25.
std::string Lines(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text + "\r\n";
  return out;
}

// One file and what must be reported about it. The list of warnings is complete: an extra one
// fails the case just as a lacking one does.
struct Case {
  const char* name;
  std::string bytes;
  ScreenKind kind;
  // The extent of the drawn art, not the cursor's place: 24 lines count as 24 rows. The staircase
  // of five runs of 43 glyphs takes 7 rows, because without a CR the second run starts at column
  // 44 and wraps, and the fourth starts at column 50 and wraps again.
  int rows, columns;
  // Each a part of one warning's "id: text", in order.
  std::vector<std::string> warnings;
};

// A comment block of `lines` lines of 64 bytes.
std::string Comments(int lines) {
  // Five bytes and 64 for each line. One line and its record make 197 bytes; drawn as text from
  // row 2 they fill two rows and 37 columns, which is why that case expects the credit line on row
  // 4 at column 38.
  std::string block = "COMNT";
  for (int i = 0; i < lines; ++i) {
    block += ("a comment, never drawn " + std::string(64, ' ')).substr(0, 64);
  }
  return block;
}

TEST(DayScreen, KindsAndWarnings) {
  // Raises no warning: the colours are reset and the last bytes are CR LF. The seven letters
  // placed from column 20 on row 5 give the expected 5 rows and 26 columns.
  const std::string art = kEsc + "2J" + kEsc + "1;33;44mMORLAVEN" + kEsc +
                          "0m\r\n" + kEsc + "5;20HWelcome" + kEsc + "0m\r\n";
  // Puts a 1Ah into the record's size field. The record starts at offset 6 and the field 90 bytes
  // into it, so the credit line is expected at offset 96 and not at the Ctrl-Z at offset 5.
  std::string sauceInside = "art\r\n\x1A" + Sauce("Cut", "Me", 0, 0x1A);
  // Several numbers follow from the credit line's 60 characters. From column 70 it wraps, from
  // column 10 it ends at 69; column 21 is the last start that fits. With a CR LF it is 62 bytes
  // long: in place of a Ctrl-Z it covers that byte and the 61 after it, so the longer hidden note
  // reappears at "greetings". A change to the credit text changes these expectations.
  const Case cases[] = {
      {"plain text", "Hello\r\nworld\r\n", ScreenKind::kPlainText, 2, 5, {}},
      {"ANSI art left in the defaults", art, ScreenKind::kAnsiArt, 5, 26, {}},
      {"colours left set",
       kEsc + "1;34;41mbleeds\r\n",
       ScreenKind::kAnsiArt,
       1,
       6,
       {"colours left set at the end (attribute 49h)"}},
      {"a line wider than 80",
       Lines(1, std::string(100, '=')) + Lines(1, "short"),
       ScreenKind::kPlainText,
       3,
       80,
       {"1 line is wider than 80 columns (the first on row 1)"}},
      {"a Ctrl-Z inside the art",
       "top\r\n\x1A" + Lines(30, "bottom"),
       ScreenKind::kPlainText,
       1,
       3,
       {"a Ctrl-Z at offset 5 ends the art early: 240 bytes after it",
        "the credit line goes after the Ctrl-Z at offset 5"}},
      {"a Ctrl-Z at the very end takes the credit line",
       "screen\r\n\x1A",
       ScreenKind::kPlainText,
       1,
       6,
       {}},
      {"a SAUCE record",
       art + "\x1A" + Sauce("Midweek", "Sysop", 1),
       ScreenKind::kAnsiArt,
       5,
       26,
       {"a SAUCE record ends the file: the credit line lands after it",
        "a caller's terminal does not draw it"}},
      {"a 1Ah in the SAUCE record",
       sauceInside,
       ScreenKind::kPlainText,
       1,
       3,
       {"the credit line overwrites the SAUCE record from offset 96",
        "a caller's terminal does not draw it"}},
      {"a SAUCE record cut short",
       "art\r\n\x1ASAUCE00 title",
       ScreenKind::kPlainText,
       1,
       3,
       {"a Ctrl-Z at offset 5 ends the art early: 13 bytes",
        "a SAUCE record cut short at offset 6"}},
      {"24 rows and the credit line scrolls",
       Lines(24, "row"),
       ScreenKind::kPlainText,
       24,
       3,
       {"the credit line's row scrolls a full 25-row screen up 1 row"}},
      {"25 rows that scroll themselves",
       Lines(25, "row"),
       ScreenKind::kPlainText,
       25,
       3,
       {"the art ends on row 26: a 25-row screen scrolls it up 1 row"}},
      {"a clear after a tall art: what follows it counts",
       Lines(30, "a long row") + kEsc + "2Jy",
       ScreenKind::kAnsiArt,
       1,
       1,
       {"credit-line-column: the credit line starts on row 1 at column 2"}},
      {"a tall art scrolls by design",
       Lines(40, "row"),
       ScreenKind::kPlainText,
       40,
       3,
       {}},
      {"bold alone left set",
       "x\r\n" + kEsc + "1m",
       ScreenKind::kAnsiArt,
       1,
       1,
       {"colours-left-set: colours left set at the end (attribute 0Fh)"}},
      {"the board's colour codes, each family named",
       "|14Yellow @X1FWhite on blue |07\r\n",
       ScreenKind::kPlainText,
       1,
       31,
       {"board-codes-at-x: @X.. colour codes of board software (1, the first "
        "@X1F on row 1)",
        "board-codes-pipe: |NN colour codes of board software (2, the first "
        "|14 on row 1)"}},
      {"%XX and Ctrl-A placeholders",
       "Hello %TL1, you have %VM1 mails\r\n\x01"
       "BBlue\x01"
       "n\r\n",
       ScreenKind::kPlainText,
       2,
       31,
       {"board-codes-percent: %XX placeholders of board software (2, the "
        "first %TL on row 1)",
        "board-codes-ctrl-a: Ctrl-A codes of board software (2, the first "
        "Ctrl-A B on row 2)"}},
      {"LF-only art: a staircase, never lines too wide",
       kEsc + "1;33m" + std::string(43, '#') + "\n" + std::string(43, '#') +
           "\n" + std::string(43, '#') + "\n" + std::string(43, '#') + "\n" +
           std::string(43, '#') + kEsc + "0m\r\n",
       ScreenKind::kAnsiArt,
       7,
       80,
       {"lf-line-ends: 4 lines follow a line end of LF alone (the first on "
        "row 2): a caller's terminal moves down without going back to column "
        "1, so the art becomes a staircase; convert the file to CR LF line "
        "ends with unix2dos"}},
      {"LF-only text",
       "Hello\nworld\n",
       ScreenKind::kPlainText,
       2,
       10,
       {"lf-line-ends: 1 line follows a line end of LF alone (the first on "
        "row 2)",
        "credit-line-column: the credit line starts on row 3 at column 11, "
        "where the art's cursor stops, not in column 1: end the art with CR "
        "LF"}},
      {"LF after a CR is no staircase",
       "one\r\n\ntwo\r\n",
       ScreenKind::kPlainText,
       3,
       3,
       {}},
      {"the credit line at column 70",
       std::string(69, '-'),
       ScreenKind::kPlainText,
       1,
       69,
       {"credit-line-column: the credit line starts on row 1 at column 70, "
        "where the art's cursor stops, not in column 1 and wraps onto row 2"}},
      {"the credit line at column 10: no wrap",
       std::string(9, '-'),
       ScreenKind::kPlainText,
       1,
       9,
       {"the credit line starts on row 1 at column 10, where the art's "
        "cursor stops, not in column 1: end the art with CR LF"}},
      {"a hidden note that the credit line uncovers",
       "art\r\n\x1A"
       "Drawn for the demo board by the sysop in the winter of 2026; "
       "greetings to all the callers of the board!\r\n",
       ScreenKind::kPlainText,
       1,
       3,
       {"text-after-ctrl-z-shown: the credit line takes the place of the "
        "Ctrl-Z at offset 5, so the text after it is shown in the welcome "
        "file, below the credit line: \"greetings to all the callers of the "
        "board!\""}},
      {"a hidden note that the credit line covers",
       "art\r\n\x1A"
       "by the sysop",
       ScreenKind::kPlainText,
       1,
       3,
       {"text-after-ctrl-z: a Ctrl-Z at offset 5 ends the art early: 12 "
        "bytes after it are never shown"}},
      {"an OSC-only file",
       "\x1b]8;;http://example.test/\x07\x1b]4;1;rgb:ff/00/00\x1b\\",
       ScreenKind::kAnsiArt,
       0,
       0,
       {"terminal-strings: 2 terminal strings (ESC ] hyperlinks and "
        "palettes, ESC P and the like; the first on row 1): drawn as nothing "
        "here, but a classic DOS terminal shows them as text"}},
      {"a comment block before the SAUCE record, after a Ctrl-Z",
       "art\r\n\x1A" + Comments(2) + Sauce("T", "A", 0, 5, 2),
       ScreenKind::kPlainText,
       1,
       3,
       {"credit-after-sauce", "credit-line-hidden"}},
      {"a comment block before the SAUCE record, without a Ctrl-Z",
       "art\r\n" + Comments(1) + Sauce("T", "A", 0, 5, 1),
       ScreenKind::kPlainText,
       1,
       3,
       // The night's copy shows both as text, the credit line after them.
       {"credit-after-sauce",
        "credit-line-column: the credit line starts on "
        "row 4 at column 38"}},
      {"UTF-8 text",
       "Caf\xC3\xA9, na\xC3\xAFve, \xE2\x94\x80\xE2\x94\x80\r\n",
       ScreenKind::kGarbage,
       1,
       21,
       {}},
      {"binary bytes",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0",
                   18),
       ScreenKind::kGarbage,
       1,
       18,
       {}},
      {"below row 1,000",
       Lines(1001, "x"),
       ScreenKind::kPlainText,
       1000,
       1,
       {"taller than 1000 rows"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and in pieces of 1 and 5 bytes: the same facts.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
      SCOPED_TRACE(piece);
      const DayScreen screen = Read(c.bytes, piece);
      // Refers into the screen above, which lives until the end of this pass.
      const ScreenFacts& facts = screen.facts();
      EXPECT_EQ(facts.kind, c.kind) << facts.garbage;
      EXPECT_EQ(facts.rows, c.rows);
      EXPECT_EQ(facts.columns, c.columns);
      // Collects all that was reported, so that a wrong count shows which warning is extra or
      // lacking.
      std::string all;
      for (const ScreenWarning& w : facts.warnings) {
        all += w.id + ": " + w.text + "\n";
      }
      // ASSERT, because the loop below uses the expected count to index the reported warnings and
      // would run past the end of a shorter list.
      ASSERT_EQ(facts.warnings.size(), c.warnings.size()) << all;
      for (size_t i = 0; i < c.warnings.size(); ++i) {
        // Joined so that an expected part may name the id alone, a piece of the text, or both
        // across the colon. Wording outside that part can change without breaking a case.
        const std::string said =
            facts.warnings[i].id + ": " + facts.warnings[i].text;
        EXPECT_NE(said.find(c.warnings[i]), std::string::npos) << said;
      }
    }
  }
}

TEST(DayScreen, TheSauceRecordAndItsIceFlag) {
  struct SauceCase {
    const char* name;
    std::string bytes;
    bool present;
    bool ice;
    int rows;
  };
  // Blink on blue gives 97h: 80h for blink, 10h for blue and 07h for the default foreground. The
  // reset at the end comes too late to change the cells already drawn.
  const std::string art = kEsc + "5;44mbright\r\n" + kEsc + "0m";
  // Each case expects one row, so the record must stay out of the art with or without a Ctrl-Z. In
  // the last case the added byte leaves no record at the end, and with it goes the iCE flag; the
  // Ctrl-Z still hides those bytes.
  const SauceCase cases[] = {
      {"iCE on", art + "\x1A" + Sauce("Title", "Author", 1), true, true, 1},
      {"iCE off", art + "\x1A" + Sauce("Title", "Author", 0), true, false, 1},
      // Without a Ctrl-Z before it the record is still not drawn.
      {"no Ctrl-Z before it", art + Sauce("Title", "Author", 1), true, true, 1},
      {"not at the end", art + "\x1A" + Sauce("Title", "Author", 1) + "x",
       false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DayScreen screen = Read(c.bytes);
    EXPECT_EQ(screen.facts().sauce.has_value(), c.present);
    EXPECT_EQ(screen.IceColours(), c.ice);
    EXPECT_EQ(screen.facts().rows, c.rows);
    if (c.present) {
      // Stops before the optional is dereferenced, which would be undefined if it were empty; the
      // EXPECT above only notes the failure and goes on.
      ASSERT_TRUE(screen.facts().sauce.has_value());
      EXPECT_EQ(screen.facts().sauce->title, "Title");
      EXPECT_EQ(screen.facts().sauce->author, "Author");
      EXPECT_EQ(screen.facts().sauce->width, 80);
    }
    // The stored attribute is the same in all cases: the iCE flag alters how the top bit is shown,
    // not the cell.
    EXPECT_EQ(screen.art().At(1, 1).attribute, 0x97);
  }
}

// The record's fields as lines show them: padding gone, control and
// blank-looking bytes as <XX>, code page 437 as UTF-8.
TEST(DayScreen, SauceFieldsShownVisibly) {
  // The title holds a clear-screen sequence, which would act on a terminal if printed as it is.
  // The author needs an explicit length to keep its NUL; its byte 82h is an e with an acute accent
  // in code page 437.
  const DayScreen screen = Read(
      "x\x1A" + Sauce("\xFF\xFF\x1B[2J\x01", std::string("Caf\x82\0me", 7), 0));
  ASSERT_TRUE(screen.facts().sauce.has_value());
  EXPECT_EQ(screen.facts().sauce->title, "<FF><FF><1B>[2J<01>");
  EXPECT_EQ(screen.facts().sauce->author, "Caf\u00e9<00>me");
  // Fields made up of padding alone come back as empty strings, not as 35 or 20 blanks.
  const DayScreen empty = Read("x\x1A" + Sauce("", "", 0));
  EXPECT_EQ(empty.facts().sauce->title, "");
  EXPECT_EQ(empty.facts().sauce->author, "");
}

// The night's copy as the terminal shows it: the credit line after the art
// where the art ends on its own line, over the 1Ah where one ends it.
TEST(DayScreen, TheNightsCopyShowsTheCreditLine) {
  struct CreditCase {
    const char* name;
    std::string bytes;
    int row, column;  // where the credit line's first glyph stands
  };
  // The three places the credit line can take: a row of its own, straight after the last glyph
  // when the line end is lacking, and over a final 1Ah. Added after that byte it would not be
  // shown at all.
  const CreditCase cases[] = {
      {"after a line end", "one\r\ntwo\r\n", 3, 1},
      {"after the last glyph", "one\r\ntwo", 2, 4},
      {"over a final 1Ah", "one\r\n\x1A", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DayScreen screen = Read(c.bytes);
    // Two letters in a row, the start of "Created", make a chance match with the art unlikely.
    EXPECT_EQ(screen.night().At(c.row, c.column).code, 'C');
    EXPECT_EQ(screen.night().At(c.row, c.column + 1).code, 'r');
    // The same cell is blank in the art's own screen, so the credit line went into the night's
    // copy alone.
    EXPECT_EQ(screen.art().At(c.row, c.column).code, ' ');
  }
}

// A large file: the held-back tail and the record across many pieces, and
// 10 MB of random bytes in bounded time and rows.
TEST(DayScreen, LargeFilesInBoundedTimeAndMemory) {
  std::string big;
  for (int i = 0; i < 4000; ++i) {
    // The colours run through 31 to 37 and the text is the running number, so a lost or doubled
    // piece would shift the rows.
    big += kEsc + std::to_string(i % 7 + 31) + "m" + std::to_string(i) + " ";
  }
  big += kEsc + "0m\x1A" + Sauce("Big", "Me", 0);
  const DayScreen whole = Read(big);
  // The file is 39,023 bytes, so this makes ten pieces. The size is no multiple of the sequence
  // lengths, and the boundaries fall at differing places in the text.
  const DayScreen pieces = Read(big, 4093);
  ASSERT_TRUE(pieces.facts().sauce.has_value());
  EXPECT_EQ(pieces.facts().sauce->title, "Big");
  EXPECT_EQ(pieces.facts().rows, whole.facts().rows);
  // Compares the complete lists, ids and texts, so the offsets and rows named in the warnings must
  // agree too.
  EXPECT_EQ(pieces.facts().warnings, whole.facts().warnings);

  // A fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(22);
  // No Ctrl-Z in it, so that every byte is interpreted.
  std::string junk(10 << 20, '\0');
  for (char& c : junk) {
    c = static_cast<char>(random() & 0xFF);
    // A Ctrl-Z would end the art, on average within the first few hundred bytes. Turning it into
    // an ESC adds sequence starts instead.
    if (c == '\x1A') c = '\x1B';
  }
  // A steady clock, as a change of the system time during the run would falsify the measurement.
  const auto start = std::chrono::steady_clock::now();
  // 160 pieces of 64 KB, the 10 MB in all.
  const DayScreen screen = Read(junk, 65536);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // Random bytes hold far more glyphs than the grid has room for, so the row limit is really put
  // to use here.
  EXPECT_LE(screen.art().Height(), kArtMaxRows);
  // Generous for a sanitizer build on a busy machine.
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
}  // namespace morlaven::picture
