// The drive map: MORLAVEN_DRIVES read into letters and host directories,
// how it was given, the directories in letter order, and the host working
// directory a run starts from.

#include "platform/dos/drive_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {
namespace {

using platform::DriveMap;
using platform::DriveSource;

// Each row is parsed and held against its ok flag, its exact error text and the directories of the
// letters it lists. A letter that a row leaves out is not checked, so a drive that must stay
// unmapped has to be listed with an empty directory, as C is in the "d=/mnt//share/;" row.
TEST(DosNames, DriveMapParsing) {
  struct Case {
    const char* value;
    bool ok;
    std::vector<std::pair<char, std::string>> dirs;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, true, {{'C', "/"}}, ""},
      {"", true, {{'C', "/"}}, ""},
      {"C=/srv/bbs/c;D=/mnt/share",
       true,
       {{'C', "/srv/bbs/c"}, {'D', "/mnt/share"}},
       ""},
      {"d=/mnt//share/;", true, {{'D', "/mnt/share"}, {'C', ""}}, ""},
      {";;C=/x;", true, {{'C', "/x"}}, ""},
      {"C/srv", false, {}, "entry \"C/srv\" has no \"=\""},
      {"CD=/srv",
       false,
       {},
       "\"CD\" in entry \"CD=/srv\" is not one drive letter"},
      {"=/srv", false, {}, "\"\" in entry \"=/srv\" is not one drive letter"},
      {"1=/srv",
       false,
       {},
       "\"1\" in entry \"1=/srv\" is not one drive letter"},
      {"C=srv", false, {}, "the directory \"srv\" of drive C is not absolute"},
      {"c=", false, {}, "the directory \"\" of drive C is not absolute"},
      {"C=/a;c=/b", false, {}, "drive C is given twice"},
  };
  for (const Case& c : cases) {
    const platform::DriveMapParse parse = platform::ParseDriveMap(c.value);
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    // An ASSERT ends the whole test and not just this row, so the rows after a wrong ok flag go
    // unchecked in that run.
    ASSERT_EQ(parse.ok, c.ok) << shown << ": " << parse.error;
    EXPECT_EQ(parse.error, c.error) << shown;
    for (const auto& [letter, dir] : c.dirs) {
      // The letter is turned straight into an index, 'D' giving 3, so the letters in the rows must
      // be upper case; a 'd' would index 35, past the slot for Z.
      EXPECT_EQ(parse.map.hostDirs[static_cast<std::size_t>(letter - 'A')], dir)
          << shown << " " << letter;
    }
  }
}

TEST(DriveMap, HowTheMapWasGivenAndItsDefault) {
  // Unset and empty both give C=/, told apart for the line of a failing
  // lookup; a value of empty entries only is as if empty.
  struct Case {
    const char* value;
    DriveSource source;
    // False means that C is not mapped at all, as in the "D=/d" row: a set value replaces the
    // default C=/ and does not add to it. A row with C on another directory would not fit this
    // flag, since C would be mapped without being the root.
    bool cIsRoot;
  };
  const Case cases[] = {
      {nullptr, DriveSource::kUnset, true}, {"", DriveSource::kEmpty, true},
      {";;", DriveSource::kEmpty, true},    {"D=/d", DriveSource::kSet, false},
      {"C=/", DriveSource::kSet, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    const platform::DriveMapParse parse = platform::ParseDriveMap(c.value);
    ASSERT_TRUE(parse.ok) << shown;
    EXPECT_EQ(parse.map.source, c.source) << shown;
    EXPECT_EQ(parse.map.Mapped('C'), c.cIsRoot) << shown;
    if (c.cIsRoot) {
      // Asked in lower case while Mapped was asked in upper case, so both spellings of the letter
      // must reach the same drive.
      EXPECT_EQ(parse.map.HostDir('c'), "/") << shown;
    }
  }
  EXPECT_EQ(platform::DriveMapLine("drive C is given twice"),
            "morlaven: MORLAVEN_DRIVES: drive C is given twice");
}

TEST(DriveMap, LettersInEitherCaseAndDirectoriesInLetterOrder) {
  // The refused characters include the direct neighbours of both letter ranges: '@' and '[' around
  // A to Z, '`' and '{' around a to z. 0xC1 is 'A' (0x41) with the top bit set, so masking that
  // bit off before the range check would wrongly give 0.
  const std::pair<char, int> letters[] = {
      {'A', 0},  {'a', 0},     {'z', 25}, {'Z', 25}, {'@', -1},
      {'[', -1}, {'`', -1},    {'{', -1}, {'1', -1}, {'\0', -1},
      {':', -1}, {'\xC1', -1},  // a byte whose low bits are a letter's
  };
  for (const auto& [letter, index] : letters) {
    // The cast through unsigned char prints the byte's value, so a failure on 0xC1 shows 193 even
    // where char is signed.
    EXPECT_EQ(platform::DriveIndex(letter), index)
        << static_cast<int>(static_cast<unsigned char>(letter));
  }

  // The letters are given as z, A, c, so the sorted list expected below cannot come from the order
  // of the entries.
  const platform::DriveMapParse parse =
      platform::ParseDriveMap("z=/srv/z;A=/srv/a//;c=/srv/c");
  ASSERT_TRUE(parse.ok) << parse.error;
  EXPECT_TRUE(parse.map.Mapped('a'));
  EXPECT_TRUE(parse.map.Mapped('Z'));
  EXPECT_FALSE(parse.map.Mapped('B'));
  EXPECT_FALSE(parse.map.Mapped('?'));
  EXPECT_EQ(parse.map.HostDir('Z'), "/srv/z");
  EXPECT_EQ(platform::MappedDirectories(parse.map),
            (std::vector<std::string>{"/srv/a", "/srv/c", "/srv/z"}));
  // A default-made map has no drives; the default C=/ comes from ParseDriveMap.
  EXPECT_TRUE(platform::MappedDirectories(DriveMap()).empty());

  // Only slashes are tidied: runs become one and a trailing one goes, except for the root itself.
  // The "." in "/a/./b" stays, and a relative or empty directory is not made absolute.
  const std::pair<const char*, const char*> dirs[] = {
      {"/", "/"},          {"//", "/"},
      {"///a", "/a"},      {"/a//b/", "/a/b"},
      {"/a/b///", "/a/b"}, {"/a/./b", "/a/./b"},
      {"rel/", "rel"},     {"", ""},
  };
  for (const auto& [dir, lexical] : dirs) {
    EXPECT_EQ(platform::LexicalDir(dir), lexical) << dir;
  }
}

TEST(DriveMap, HostWorkingDirectoryOrTheRootWhereItIsGone) {
  TempTree tree;
  tree.MakeDir("gone");
  // The path has to be absolute, because it is used again after the working directory has changed.
  const std::string gone = tree.Path("gone");
  // The working directory belongs to the whole process, so changing it in the test itself would
  // reach the tests that follow. Each step returns its own number, so the status names the step
  // that failed.
  const int status = InChild([&] {
    if (::chdir(tree.root().c_str()) != 0) return 2;
    if (platform::HostWorkingDirectory() != tree.root()) return 3;
    // A working directory removed meanwhile cannot be found.
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return 4;
    if (platform::HostWorkingDirectory() != "/") return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace morlaven::testing_files
