#pragma once
// The texts a failing run writes on standard error, and those of the
// read-only check, kept beside the standard messages so that the screen,
// the fatal report and the line agree. One table for all of them.

#include <cstdint>
#include <string>

#include "platform/dos_files.h"
#include "platform/error.h"
#include "platform/text.h"

namespace morlaven::platform {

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
std::string HostPart(const HostLookup& lookup, int16_t code);

// A text with its control characters shown (<LF>, <CR>, <TAB>, <1A> ...),
// so that it stays on one line and an LF inside is visible.
std::string Visible(const Text& text);

// Notes a failure may carry.
inline constexpr const char* kNoteLfOnly =
    "its lines end in LF alone, but each must end in CR LF";
// The note of a refusal because another run installing into the same
// directory holds its lock: with that run's process id where it is known.
std::string AnotherRunNote(int64_t otherRun);
// The new welcome file is in place, but the flush of its directory failed:
// the warning for standard error (without its line end).
std::string DirectoryFlushWarning(const std::string& hostDir, int error);
inline constexpr const char* kNoteNoConfiguration =
    "no configuration file named (usage: morlaven CONFIG; see morlaven "
    "--help)";

// The usage error of --check without a file, and the line of a malformed
// MORLAVEN_DRIVES (`what` says what is wrong); without their line ends.
inline constexpr const char* kCheckUsage =
    "morlaven: --check needs the configuration file's name (usage: morlaven "
    "--check CONFIG)";
std::string DriveMapLine(const std::string& what);
// The line of a MORLAVEN_CHARSET value not understood (`shown`: the value,
// its control characters replaced), naming the encoding used instead.
std::string CharsetLine(const std::string& shown, bool utf8);

// The line of a run ended by a signal, built from its parts by the handler:
// kStoppedBy + the signal's name + one of the two endings + a line end.
inline constexpr const char* kStoppedBy = "morlaven: stopped by ";
inline constexpr const char* kWelcomeUnchanged =
    "; the welcome file is unchanged";
inline constexpr const char* kWelcomeInstalled =
    "; the new welcome file was already in place";
// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"; "a signal" for any other.
const char* SignalName(int signal) noexcept;

// What the read-only check says of a night's day file.
enum class NightState : uint8_t {
  kReady,
  kMissing,
  kEmpty,
  kUnreadable,
  kLocked,
  kIllegalName,
  kTooLarge,
};
const char* NightStateText(NightState state);

}  // namespace morlaven::platform
