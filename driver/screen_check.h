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
// columns; SAUCE "Midweek" by "Sysop"` (an empty title or author left out).
std::string ScreenSummary(const picture::ScreenFacts& facts);

// What the check found of one day file's screen.
struct ScreenEntry {
  enum class Read : uint8_t { kRead, kEmpty, kNotRead };
  Text dosName;
  Read read = Read::kNotRead;
  picture::ScreenFacts facts;  // when read
};

// Each of `dosNames` read as a screen.
std::vector<ScreenEntry> CheckScreens(FileServices& files,
                                      const std::vector<Text>& dosNames);

// The kind as the JSON document names it: "ansi-art", "plain-text",
// "garbage", "empty" or "not-read".
const char* ScreenKindId(const ScreenEntry& entry);

// The check's section on the screens: one line each (its summary, or "not
// read" where the file cannot be), then its warnings.
std::string ScreensSection(const std::vector<ScreenEntry>& screens);

}  // namespace morlaven::driver
