#pragma once
// The main module: the run sequence, the fatal report and the error report.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/files.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "platform/pc/date.h"
#include "platform/pc/display.h"
#include "platform/pc/keyboard.h"
#include "platform/terminal/snapshot.h"
#include "platform/text.h"
#include "screen/console.h"

namespace morlaven::driver {

// Everything a run takes from the platform, so that a whole run can be made
// in-process on an emulated display, a fake clock and a temporary tree.
struct RunServices {
  platform::Display& display;
  screen::Console& console;
  platform::Keyboard& keyboard;
  platform::DateService& date;
  FileServices& files;
  platform::Snapshots& snapshots;
  // Standard output, for the fatal report.
  std::function<void(std::string_view)> writeOutput;
  // The fatal report's key prompt, only when standard input and standard
  // output are both terminals; empty otherwise.
  std::function<void()> waitForKey;
  // Set by a run that fails: its one standard-error line (no line end),
  // which the caller writes once the terminal is given back.
  std::string failureLine = std::string();
  // Set with it: the failure was a lock another program or run holds.
  bool failureLocked = false;
};

// One run from the command tail to the end. Returns the exit status: 0 for
// a completed run, else the error code of the failure that ended it.
int RunMorlaven(RunServices& services, const Text& commandTail);

// The name of weekday `dayNumber` (1 = Sunday) in the run's list.
Text WeekdayName(int16_t dayNumber);

// Today's day number (and in weekday mode its name) in the mode that
// `monthMode` selects, as the run's step 7 works it out. By reference, as
// the system's own routine takes them (ARCHITECTURE.md).
void ChooseDay(platform::DateService& date, const int16_t& monthMode,
               int16_t& dayNumber, Text& dayName);

// The standard-error line of a failure while the run was `doing` something;
// an empty `configPath` read as the configuration says how to name one.
std::string FailureLineOf(const ErrorCode& failure, driver::Activity doing,
                          const Text& configPath);

// The error report of an armed run: the message of `code` in the copy
// panel (a missing file named by run.SourcePath), the pause and the dissolving
// clear. The cursor stays after the message.
void ReportError(RunServices& services, const RunState& run, int16_t code);

}  // namespace morlaven::driver
