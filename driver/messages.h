#pragma once
// The texts a failing run writes on standard error, and those of the
// read-only check: where the screen, the fatal report and the line meet.

#include <cstdint>
#include <string>

#include "platform/dos/host_lookup.h"
#include "platform/error.h"
#include "platform/text.h"

namespace morlaven::driver {

// What the run was doing when it failed.
enum class Activity : uint8_t {
  kReadingConfiguration,
  kCheckingWelcomeFile,
  kDrawingScreen,
  kInstallingDayFile,
  kAddingCreditLine,
  kPuttingInPlace,
};

// The one standard-error line of a failure, without its line end:
// "morlaven: " message " (" code ")", where a file is involved ": " its
// DOS name " (" its host part ")", then " while " what the run was doing,
// then "; " a note the failure carries.
std::string FailureLine(const ErrorCode& failure, Activity doing);

// The host part of a lookup: the host path of the entry (with what is
// wrong with it where `code` says a condition of the file: locked,
// read-only, empty), or where the lookup stopped and what was missing.
// `code` 0: the place only.
// Where the host refused, it says what the failed call answered
// (read-only file system, permission denied for the user, not writable).
// Control bytes of host names are shown (platform::Printable).
std::string DescribeLookup(const platform::HostLookup& lookup, int16_t code);

// What a failure of `code` about the file of `dosName` carries from its
// lookup: the host part and the notes that hold for it.
FailureDetail AboutLookup(const Text& dosName,
                          const platform::HostLookup& lookup, int16_t code);

// A text with its control characters shown (<LF>, <CR>, <TAB>, <1A>, <9B>
// ...), so that it stays on one line and an LF inside is visible: as
// platform::Printable shows host paths.
std::string Printable(const Text& text);

// Notes a failure may carry.
inline constexpr const char* kNoteLfOnly =
    "its lines end in LF alone, but each must end in CR LF";
inline constexpr const char* kNoteSomeLfOnly =
    "a line ends in LF alone, but each must end in CR LF";
inline constexpr const char* kNoteNoConfiguration =
    "no configuration file named (usage: morlaven CONFIG; see morlaven "
    "--help)";

inline constexpr const char* kNoteNoSeparator =
    "the name has a drive letter but no \\ or /, so the shell may have "
    "taken its backslashes: quote it ('C:\\BBS\\MORLAVEN.CFG') or write it "
    "with / (C:/BBS/MORLAVEN.CFG)";
// A name with a drive letter and neither \ nor /.
bool DriveButNoSeparator(const Text& name);

inline constexpr const char* kNoteUnitReadOnly =
    "under systemd, the unit's ProtectSystem= makes all but its "
    "ReadWritePaths= read-only: add the welcome file's directory there "
    "(systemctl edit UNIT)";

// The usage error of --check without a file, without its line end.
inline constexpr const char* kCheckUsage =
    "morlaven: --check needs the configuration file's name (usage: morlaven "
    "--check CONFIG)";

// What the read-only check says of a night's day file.
enum class NightState : uint8_t {
  kReady,
  kMissing,
  kEmpty,
  kUnreadable,
  kLocked,
  kIllegalName,
  kTooLarge,
  kNoRoom,       // it and the credit line do not fit the welcome file's disk
  kLinkRefused,  // a link the run does not follow
  kNotAFile,     // a FIFO, device, socket or directory
};
const char* NightStateText(NightState state);

}  // namespace morlaven::driver
