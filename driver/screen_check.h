#pragma once
// What each day file shows a caller, for the check and the picture
// command's sheet: the file read through the run's own file services, as
// the night opens it, and drawn as a caller's terminal draws it.

#include <memory>
#include <string>
#include <vector>

#include "art/day_screen.h"
#include "driver/files.h"
#include "platform/text.h"

namespace morlaven::driver {

// The day file `dosName` read whole through slot 1 and closed again, with
// the credit line placed as the night places it. Raises the code of a
// file that cannot be opened or read (6 for one of 2 GiB or more).
std::unique_ptr<picture::DayScreen> ReadDayScreen(FileServices& files,
                                                  const Text& dosName);

// One line naming what the screen is, e.g. `ANSI art, 24 rows x 80
// columns; SAUCE "Midweek" by "Sysop"`.
std::string ScreenSummary(const picture::ScreenFacts& facts);

// The check's section on the screens of `dosNames`: one line each (its
// summary, or "not read" where the file cannot be), then its warnings.
std::string ScreensSection(FileServices& files,
                           const std::vector<Text>& dosNames);

}  // namespace morlaven::driver
