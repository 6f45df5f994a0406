// What each day file shows a caller, for the check: the file read through
// the file services as the night opens it, the line naming what the screen
// is, and the check's section of them.

#include "driver/screen_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files_fixture.h"

namespace morlaven::testing_files {
namespace {

using driver::ScreenEntry;
using picture::ScreenFacts;
using picture::ScreenKind;

// Sets only the kind and the size. The SAUCE record, the garbage reason and the warnings keep
// their defaults, so a test adds just the parts its expected text needs.
ScreenFacts Facts(ScreenKind kind, int rows, int columns) {
  ScreenFacts facts;
  facts.kind = kind;
  facts.rows = rows;
  facts.columns = columns;
  return facts;
}

// Each case pins one branch of the wording: singular against plural, a screen of 0 x 0, the
// garbage reason placed before the size, and the optional SAUCE parts.
TEST(ScreenCheckTest, TheLineThatNamesWhatTheScreenIs) {
  ScreenFacts garbage = Facts(ScreenKind::kGarbage, 3, 12);
  garbage.garbage = "NUL bytes";
  ScreenFacts titled = Facts(ScreenKind::kAnsiArt, 24, 80);
  titled.sauce.emplace();
  titled.sauce->title = "Midweek";
  titled.sauce->author = "Sysop";
  ScreenFacts untitled = Facts(ScreenKind::kAnsiArt, 25, 80);
  untitled.sauce.emplace();
  untitled.sauce->author = "Sysop";
  // The value 1 is what puts "iCE colours" at the end of the expected line; the empty title drops
  // out with its quotes.
  untitled.sauce->flags = 1;
  // The copy keeps its SAUCE record while both texts are emptied, so the line must still end in ";
  // SAUCE". A record that is present but blank differs from none.
  ScreenFacts bare = titled;
  bare.sauce->title.clear();
  bare.sauce->author.clear();
  const std::pair<ScreenFacts, const char*> cases[] = {
      {Facts(ScreenKind::kPlainText, 2, 5), "plain text, 2 rows x 5 columns"},
      {Facts(ScreenKind::kPlainText, 1, 1), "plain text, 1 row x 1 column"},
      {Facts(ScreenKind::kAnsiArt, 0, 0), "ANSI art, nothing drawn"},
      {garbage, "garbage: NUL bytes, 3 rows x 12 columns"},
      {titled,
       "ANSI art, 24 rows x 80 columns; SAUCE \"Midweek\" by \"Sysop\""},
      {untitled,
       "ANSI art, 25 rows x 80 columns; SAUCE by \"Sysop\", iCE "
       "colours"},
      {bare, "ANSI art, 24 rows x 80 columns; SAUCE"},
  };
  for (const auto& [facts, line] : cases) {
    EXPECT_EQ(driver::ScreenSummary(facts), line);
  }
}

// The names are padded to the longest one as shown, not as stored. The escape byte prints as <1B>,
// which makes the last name 18 characters, and with two spaces every description starts 20 after
// the name does. SUNG's 16 characters therefore get four spaces and MONG's 9 get eleven.
TEST(ScreenCheckTest, TheSectionAlignsTheNamesAndSaysWhatWasNotRead) {
  ScreenEntry art;
  art.dosName = "C:\\BBS\\DAYS\\SUNG";
  art.read = ScreenEntry::Read::kRead;
  art.facts = Facts(ScreenKind::kAnsiArt, 24, 80);
  // Only the second text of each warning reaches the section, in the order given here.
  art.facts.warnings = {{"wide", "wider than 80"}, {"blink", "it blinks"}};
  ScreenEntry empty;
  empty.dosName = "C:\\B\\MONG";
  empty.read = ScreenEntry::Read::kEmpty;
  ScreenEntry unread;
  unread.dosName = "C:\\BBS\\DAYS\\T\x1bG";  // shown, never obeyed
  EXPECT_EQ(driver::ScreensSection({art, empty, unread}),
            "Screens as a caller's terminal shows them:\n"
            "    C:\\BBS\\DAYS\\SUNG    ANSI art, 24 rows x 80 columns\n"
            "      warning: wider than 80\n"
            "      warning: it blinks\n"
            "    C:\\B\\MONG           empty: nothing to draw\n"
            "    C:\\BBS\\DAYS\\T<1B>G  not read (its state above says why)\n");
  EXPECT_STREQ(driver::ScreenKindId(art), "ansi-art");
  EXPECT_STREQ(driver::ScreenKindId(empty), "empty");
  EXPECT_STREQ(driver::ScreenKindId(unread), "not-read");
  // For an entry that was read the id follows the kind in its facts, so changing the kind alone
  // changes the id.
  art.facts.kind = ScreenKind::kPlainText;
  EXPECT_STREQ(driver::ScreenKindId(art), "plain-text");
  art.facts.kind = ScreenKind::kGarbage;
  EXPECT_STREQ(driver::ScreenKindId(art), "garbage");
}

// A board's tree with the driver's file services on it.
class ScreenCheckFilesTest : public FilesTest {};

TEST_F(ScreenCheckFilesTest, DayFilesReadAsTheNightOpensThem) {
  tree.MakeDir("c/BBS/DAYS");
  // Stored in mixed case but asked for as SUNG below, so the lookup has to ignore case.
  tree.Write("c/BBS/DAYS/SunG", "\x1b[1;31mRED\x1b[0m\r\nline two\r\n");
  tree.Write("c/BBS/DAYS/MONG", "");
  tree.Write("c/BBS/DAYS/TUEG", "plain", 0000);  // root reads it anyway
  ::mkfifo(tree.Path("c/BBS/DAYS/WEDG").c_str(), 0644);
  const std::vector<ScreenEntry> screens = driver::CheckScreens(
      *files,
      {"C:\\BBS\\DAYS\\SUNG", "C:\\BBS\\DAYS\\MONG", "C:\\BBS\\DAYS\\TUEG",
       "C:\\BBS\\DAYS\\WEDG", "C:\\BBS\\DAYS\\THUG"});
  ASSERT_EQ(screens.size(), 5u);
  EXPECT_EQ(screens[0].read, ScreenEntry::Read::kRead);
  EXPECT_EQ(screens[0].facts.kind, ScreenKind::kAnsiArt);
  // The colour sequences take up no columns and the last line end adds no third row: "RED" is 3
  // wide and "line two" 8, giving 2 x 8.
  EXPECT_EQ(screens[0].facts.rows, 2);
  EXPECT_EQ(screens[0].facts.columns, 8);
  EXPECT_EQ(screens[1].read, ScreenEntry::Read::kEmpty);
  EXPECT_EQ(screens[2].read, ScreenEntry::Read::kRead);
  EXPECT_EQ(screens[2].facts.kind, ScreenKind::kPlainText);
  // A FIFO and a missing file are not read, and never waited on.
  EXPECT_EQ(screens[3].read, ScreenEntry::Read::kNotRead);
  EXPECT_EQ(screens[4].read, ScreenEntry::Read::kNotRead);
  EXPECT_EQ(screens[4].dosName, "C:\\BBS\\DAYS\\THUG");

  // One that cannot be read raises its code, and leaves no slot open.
  EXPECT_EQ(
      CodeOf([&] { driver::ReadDayScreen(*files, "C:\\BBS\\DAYS\\THUG"); }),
      53);
  // Opening under number 1 raises nothing only if the failed read above did not leave that number
  // in use.
  EXPECT_EQ(CodeOf([&] { files->OpenForReading("C:\\BBS\\DAYS\\SUNG", 1); }),
            0);
  files->Close(1);
  EXPECT_EQ(tree.Entries("c/BBS/DAYS"), "MONG SunG TUEG WEDG");
}

}  // namespace
}  // namespace morlaven::testing_files
