// The read-only check in-process, on a board's tree on file services that
// only inspect (the tests run as root): each night's day file as the night
// would meet it, and a whole board's facts with nothing changed on disk.

#include "driver/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/pc/date.h"
#include "tests/support/files_fixture.h"

namespace morlaven::testing_files {
namespace {

// A board on drive C: with file services set to inspect only.
class BoardCheckTest : public FilesTest {
 protected:
  // The base fixture goes first because dos is used right after it. The tests still build their
  // trees after inspect-only is set, since tree writes to the host and not through dos.
  void SetUp() override {
    FilesTest::SetUp();
    dos->SetInspectOnly();
    tree.MakeDir("c/BBS/DAYS");
  }
};

TEST_F(BoardCheckTest, EachDayFileAsTheNightWouldMeetIt) {
  // Written in lower case and asked for below as SUNG, so the lookup has to ignore case.
  tree.Write("c/BBS/DAYS/sung", "sunday\r\n");
  tree.Write("c/BBS/DAYS/TUEG", "");
  tree.Write("c/BBS/DAYS/WEDG", "locked\r\n");
  // A plain open of a FIFO for reading waits for a writer, so a check that did that would hang
  // here instead of answering 75.
  ASSERT_EQ(::mkfifo(tree.Path("c/BBS/DAYS/THUG").c_str(), 0644), 0);
  tree.MakeDir("c/BBS/DAYS/FRIG");
  ASSERT_EQ(::symlink("sung", tree.Path("c/BBS/DAYS/SATG").c_str()), 0);
  // lchown changes the owner of the link itself and leaves sung alone. The target is a good day
  // file, so the refusal expected below comes from the link. Giving a file to another user needs
  // root.
  ASSERT_EQ(::lchown(tree.Path("c/BBS/DAYS/SATG").c_str(), 47510, 47510), 0);
  // 2 GiB, sparse.
  tree.Write("c/BBS/DAYS/1G", "");
  // 2147483648 bytes, one more than a signed 32-bit size can hold.
  ASSERT_EQ(::truncate(tree.Path("c/BBS/DAYS/1G").c_str(), int64_t{1} << 31),
            0);
  // The lock lasts as long as this object, so it has to stay in scope until the loop is done;
  // without it WEDG would be an ordinary ready file.
  const LockHolder holder(tree.Path("c/BBS/DAYS/WEDG"), true);
  ASSERT_TRUE(holder.held());
  struct Case {
    const char* name;
    const char* state;
  };
  // The two MONG cases differ in what is missing: the file in a directory that exists gives 53,
  // the directory itself 76.
  const Case cases[] = {
      {"C:\\BBS\\DAYS\\SUNG", "ready"},
      {"C:\\BBS\\DAYS\\MONG", "missing (53)"},
      {"C:\\BBS\\NONE\\MONG", "missing (76)"},
      {"C:\\BBS\\DAYS\\TUEG", "empty (6)"},
      {"C:\\BBS\\DAYS\\WEDG", "locked (70)"},
      {"C:\\BBS\\DAYS\\THUG", "not a file (75)"},
      {"C:\\BBS\\DAYS\\FRIG", "not a file (75)"},
      {"C:\\BBS\\DAYS\\SATG", "link not followed (75)"},
      {"C:\\BBS\\DAYS\\1G", "too large (6)"},
      {"C:\\BBS\\DAYS\\A|G", "illegal name (64)"},
  };
  for (const Case& c : cases) {
    bool installs = false;
    EXPECT_EQ(driver::NightStateOf(*files, c.name, installs), c.state)
        << c.name;
    // Set to false before each call, so a true here can only come from NightStateOf, and only a
    // ready file may give it.
    EXPECT_EQ(installs, std::string(c.state) == "ready") << c.name;
  }
  // Every slot is free again.
  EXPECT_EQ(CodeOf([&] { files->OpenForReading("C:\\BBS\\DAYS\\SUNG", 1); }),
            0);
  files->Close(1);
}

TEST_F(BoardCheckTest, ABoardsFactsWithNothingChangedOnDisk) {
  tree.Write("c/BBS/MORLAVEN.CFG", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
  tree.Write("c/BBS/MORLAVEN", "old welcome\r\n");
  for (const char* day : {"SUNG", "MONG", "TUEG", "THUG", "FRIG", "SATG"}) {
    tree.Write(std::string("c/BBS/DAYS/") + day, std::string(day) + "\r\n");
  }
  // Both directory listings and the welcome file's bytes in one string, so a stray new file, a
  // rename or an early install would show in the comparison further down.
  const std::string before = tree.Entries("c/BBS") + "|" +
                             tree.Entries("c/BBS/DAYS") + "|" +
                             tree.Read("c/BBS/MORLAVEN");
  // Thursday 2026-12-24: night 5.
  platform::FixedDateService thursday({2026, 12, 24, 4});
  const driver::CheckFacts facts =
      driver::CheckBoardFacts(*files, thursday, "C:\\BBS\\MORLAVEN.CFG", "C=/");
  // No WEDG was written, and that one missing night is enough for status 1, although the welcome
  // file and tonight's file are ready.
  EXPECT_EQ(facts.status, 1);
  EXPECT_EQ(facts.failureLine, "");
  EXPECT_EQ(facts.welcomeDir, "C:\\BBS");
  EXPECT_EQ(facts.dayFileDir, "C:\\BBS\\DAYS");
  EXPECT_EQ(facts.monthMode, 0);
  EXPECT_EQ(facts.welcome.state, "ready");
  EXPECT_EQ(facts.today, 5);
  ASSERT_EQ(facts.nights.size(), 7u);
  for (const driver::CheckFacts::Night& night : facts.nights) {
    const bool wednesday = night.night == 4;
    EXPECT_EQ(night.code, wednesday ? 53 : 0) << night.night;
    EXPECT_EQ(night.today, night.night == 5) << night.night;
    // Each file holds its own four-letter name and CR LF, 6 bytes; the missing one has the size
    // -1.
    EXPECT_EQ(night.size, wednesday ? -1 : 6) << night.night;
  }
  EXPECT_EQ(facts.failing, 1);
  ASSERT_EQ(facts.screens.size(), 7u);
  // The index counts from 0 and the nights from 1, so this is night 4, the missing Wednesday.
  EXPECT_EQ(facts.screens[3].read, driver::ScreenEntry::Read::kNotRead);
  EXPECT_FALSE(facts.wholeFileSystem) << "MORLAVEN_DRIVES was set";
  EXPECT_EQ(tree.Entries("c/BBS") + "|" + tree.Entries("c/BBS/DAYS") + "|" +
                tree.Read("c/BBS/MORLAVEN"),
            before);

  // The configuration's own failure is all there is to say.
  const driver::CheckFacts none =
      driver::CheckBoardFacts(*files, thursday, "C:\\NONE.CFG", nullptr);
  EXPECT_EQ(none.status, 53);
  EXPECT_NE(none.failureLine.find("C:\\NONE.CFG"), std::string::npos)
      << none.failureLine;
  EXPECT_TRUE(none.nights.empty());
}

}  // namespace
}  // namespace morlaven::testing_files
