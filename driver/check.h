#pragma once
// The read-only check of a board (--check): the configuration read as a
// run reads it, the run's welcome-file check, and every day file of the
// configured mode looked up and opened for reading as the night's run
// would, on file services that only inspect; checked as the user running
// it, against the free space where the new welcome file is written.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/messages.h"
#include "driver/screen_check.h"
#include "platform/pc/date.h"
#include "platform/text.h"

namespace morlaven::driver {

// What the check found, for its report and its JSON document.
struct CheckFacts {
  // 0: every night would install; 1: some would not; else the code of the
  // configuration's own failure (then only `configPath` and `failureLine`
  // are set).
  int status = 0;
  std::string failureLine;  // for standard error (no line end); "" if none
  Text configPath;
  std::string configHost;
  Text welcomeDir;
  Text dayFileDir;
  int16_t monthMode = 0;

  struct Welcome {
    Text dosName;
    std::string host;
    std::string state = "ready";  // or what the night would meet
    int16_t code = 0;             // the code the night would end with
    // The old file's owner could not be kept by this user: who the new
    // one's would be, and the old one's (the night installs, with a
    // warning).
    bool ownerKept = true;
    std::string oldOwner;
    std::string newOwner;
  } welcome;

  struct Night {
    int16_t night = 0;
    bool today = false;
    Text dosName;
    int64_t size = -1;  // -1: no file
    NightState state = NightState::kReady;
    int16_t code = 0;  // the code the night would end with; 0: it installs
    std::string host;
  };
  int16_t today = 0;
  Text todayName;  // weekday mode
  std::vector<Night> nights;
  int failing = 0;
  // What callers will see of each day file (the screens section).
  std::vector<ScreenEntry> screens;

  // The free space where the new welcome file is written (-1: unknown).
  std::string freeDir;
  int64_t freeBytes = -1;
  // Day-of-month mode: the next night that would fail ("" for none), as
  // YYYY-MM-DD and with its weekday.
  std::string nextFailingDate;
  std::string nextFailingWeekday;
  // The check runs in a PID namespace of its own, where the locks of
  // processes outside it cannot be seen.
  bool ownPidNamespace = false;
  // Run as root: the note of how to check as the night's user.
  bool asRoot = false;
  // Run as root with MORLAVEN_DRIVES unset or empty: C: is the whole file
  // system.
  bool wholeFileSystem = false;
  // Whose rights the night makes its new welcome file with in freeDir
  // (the note; "" for its own).
  std::string tempAs;
  std::string nightUser;
  std::string rootNote;
};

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

enum class CheckForm : uint8_t { kText, kJson };

// Precondition: `files` rests on a file system set to inspect only.
// `drivesVariable` is MORLAVEN_DRIVES as given (nullptr: unset), for the
// note of how to check as the night's user.
CheckFacts CheckBoardFacts(FileServices& files, platform::DateService& date,
                           const Text& commandTail, const char* drivesVariable);
CheckOutcome CheckBoard(FileServices& files, platform::DateService& date,
                        const Text& commandTail,
                        CheckForm form = CheckForm::kText,
                        const char* drivesVariable = nullptr);

// The facts as one JSON document (with its line end).
std::string CheckJson(const CheckFacts& facts);

}  // namespace morlaven::driver
