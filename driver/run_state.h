#pragma once
// The run state: the module-level values of one run, owned by RunMorlaven
// and passed to what it calls.

#include <cstdint>

#include "driver/messages.h"
#include "platform/text.h"

namespace morlaven::driver {

struct RunState {
  Text ConfigPath;
  Text WelcomeDir;
  Text DayFileDir;
  int16_t MonthMode = 0;
  int16_t DayNumber = 0;
  Text DayName;
  // Set by InstallDay and kept after it; the error report shows SourcePath.
  Text SourcePath;
  Text DestPath;
  // What the run is doing, for the standard-error line of a failure.
  driver::Activity Doing = driver::Activity::kReadingConfiguration;

  // The variables that hold DrawWindow's arguments.
  struct Window {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    int16_t frameStyle = 0;
    Text frameChar;
    int16_t foreColor = 0, backColor = 0;
    int16_t explode = 0, shadow = 0, titleColor = 0;
    Text title;
    int16_t page = 0, fastWrite = 0;
  } window;
};

}  // namespace morlaven::driver
