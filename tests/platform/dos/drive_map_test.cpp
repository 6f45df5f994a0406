// The drive map: MORLAVEN_DRIVES read into letters and host directories.

#include "platform/dos/drive_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morlaven::testing_files {
namespace {

using platform::DriveMap;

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
    ASSERT_EQ(parse.ok, c.ok) << shown << ": " << parse.error;
    EXPECT_EQ(parse.error, c.error) << shown;
    for (const auto& [letter, dir] : c.dirs) {
      EXPECT_EQ(parse.map.hostDirs[static_cast<std::size_t>(letter - 'A')], dir)
          << shown << " " << letter;
    }
  }
}

}  // namespace
}  // namespace morlaven::testing_files
