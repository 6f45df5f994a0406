#pragma once
// The read-only check of a board (--check): the configuration read as a
// run reads it, the run's welcome-file check, and every day file of the
// configured mode looked up and opened for reading as the night's run
// would, on file services that only inspect.

#include <string>

#include "driver/files.h"
#include "platform/pc/date.h"
#include "platform/text.h"

namespace morlaven::driver {

struct CheckOutcome {
  // 0: every night would install; 1: some would not; else the code of the
  // configuration's own failure.
  int status = 0;
  std::string report;       // for standard output
  std::string failureLine;  // for standard error (no line end); "" if none
};

// A night's day file as the check states it ("ready", "missing (53)", ...);
// `installs` says whether that night would install.
// Precondition: `files` rests on a file system set to inspect only.
std::string NightStateOf(FileServices& files, const Text& dosName,
                         bool& installs);

// Precondition: `files` rests on a file system set to inspect only.
CheckOutcome CheckBoard(FileServices& files, platform::DateService& date,
                        const Text& commandTail);

}  // namespace morlaven::driver
