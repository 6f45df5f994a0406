// How a name with control characters is shown on one line, and the notes a
// failure's line carries by what the run was doing and where it runs.

#include "driver/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace morlaven {
namespace {

TEST(FailureLine, ControlCharactersAreShown) {
  EXPECT_EQ(driver::Printable("C:\\BBS \n\r\t\x1a\x7f"),
            "C:\\BBS <LF><CR><TAB><1A><7F>");
  EXPECT_EQ(driver::Printable(std::string("A\0B", 3)), "A<00>B");
}
TEST(FailureLine, NotesByActivityAndPlace) {
  using driver::Activity;
  const std::string writable =
      "; the new welcome file is written beside the old one, so its "
      "directory must be writable";
  const std::string unit = std::string("; ") + driver::kNoteUnitReadOnly;
  struct Case {
    Activity doing;
    int16_t code;
    int hostError;
    bool notWritable;
    bool underSystemd;  // INVOCATION_ID set
    std::string notes;  // what follows the activity
  };
  const Case cases[] = {
      // A directory the new file is made in: where the run makes it.
      {Activity::kCheckingWelcomeFile, 75, EACCES, true, false, writable},
      {Activity::kInstallingDayFile, 75, EACCES, true, false, writable},
      {Activity::kPuttingInPlace, 75, EACCES, true, false, writable},
      {Activity::kReadingConfiguration, 75, EACCES, true, false, ""},
      // A read-only file system: under systemd, most likely the unit's.
      {Activity::kCheckingWelcomeFile, 70, EROFS, false, true, unit},
      {Activity::kInstallingDayFile, 70, EROFS, false, true, unit},
      {Activity::kCheckingWelcomeFile, 70, EROFS, false, false, ""},
      {Activity::kCheckingWelcomeFile, 70, EACCES, false, true, ""},
  };
  for (const Case& c : cases) {
    FailureDetail detail;
    detail.dosName = "C:\\BBS\\MORLAVEN.";
    detail.hostPart = "/srv/bbs/c/BBS/MORLAVEN";
    detail.hostError = c.hostError;
    detail.directoryNotWritable = c.notWritable;
    if (c.underSystemd) {
      ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    } else {
      ::unsetenv("INVOCATION_ID");
    }
    const std::string line =
        driver::FailureLine(ErrorCode(c.code, detail), c.doing);
    ::unsetenv("INVOCATION_ID");
    const std::size_t activity = line.find(" while ");
    ASSERT_NE(activity, std::string::npos) << line;
    const std::size_t notes = line.find(';', activity);
    EXPECT_EQ(notes == std::string::npos ? "" : line.substr(notes), c.notes)
        << line;
  }
}

}  // namespace
}  // namespace morlaven
