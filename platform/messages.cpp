/*
 * Builds the texts of failures, warnings and the read-only check and returns them for the caller
 * to write; nothing here prints. HostPart turns the end of a lookup into a short description,
 * asking Condition for the file's state when a code is given. FailureLine takes such a description
 * from the failure's detail and joins it with the standard message and the activity.
 */
#include "platform/messages.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/host_locks.h"

namespace morlaven {

namespace {

struct Message {
  int16_t code;
  const char* text;
};

// The one table of standard messages.
constexpr Message kMessages[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

const char* StandardMessage(int16_t code) noexcept {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return "Unprintable error";
}

namespace platform {

namespace {

const char* ActivityText(Activity doing) {
  switch (doing) {
    case Activity::kReadingConfiguration:
      return "reading the configuration";
    case Activity::kCheckingWelcomeFile:
      return "checking the welcome file";
    case Activity::kDrawingScreen:
      return "drawing the screen";
    case Activity::kInstallingDayFile:
      return "installing the day file";
    case Activity::kAddingCreditLine:
      return "adding the credit line";
    case Activity::kPuttingInPlace:
      return "putting the new welcome file in place";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled one.
  return "running";
}

// The shift is done in 64 bits because 2147483648 does not fit in a 32-bit int.
constexpr int64_t kTwoGiB = int64_t{1} << 31;

// What is wrong with a file that was found, where the code says so.
std::string Condition(const HostLookup& lookup, int16_t code) {
  switch (code) {
    case err::kOverflow:
      // 2147483647 bytes still gives no text; 2147483648 is the first size called too big.
      if (lookup.size == 0) return "empty";
      if (lookup.size >= kTwoGiB) return "2 GiB or more";
      return "";
    case err::kPathFileAccessError:
      if (!lookup.plainFile) return "not a plain file";
      if (lookup.readOnly) return "read-only";
      return "";
    case err::kPermissionDenied: {
      // The lock is queried while the text is built, so the answer may differ from the moment of
      // failure.
      const HeldLock lock = HeldFlock(lookup.hostPath);
      if (!lock.held) return "";
      if (lock.pid == 0) return "locked by another program";
      return "locked by process " + std::to_string(lock.pid);
    }
    default:
      return "";
  }
}

}  // namespace

std::string Visible(const Text& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 80h up are negative and would pass the < 0x20 test; as
    // unsigned values they reach the output unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "<LF>";
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c == '\t') {
      out += "<TAB>";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Two hex digits, the brackets and the NUL take 5 bytes: 1Ah gives <1A>.
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string HostPart(const HostLookup& lookup, int16_t code) {
  using End = HostLookup::End;
  const std::string drive = std::string(1, lookup.drive) + ":";
  switch (lookup.end) {
    case End::kFound: {
      // Code 0 skips Condition, and with it the lock query, and gives the bare path.
      const std::string condition = code != 0 ? Condition(lookup, code) : "";
      if (condition.empty()) return lookup.hostPath;
      return lookup.hostPath + ", " + condition;
    }
    case End::kNoSuchFile:
      return lookup.reached + ", no such file";
    case End::kNoSuchDirectory:
      return lookup.reached + ", no directory " + Visible(lookup.missing);
    case End::kNotADirectory:
      return lookup.reached + ", " + lookup.missing + " is not a directory";
    case End::kUnmappedDrive:
      return "drive " + drive + " is not in MORLAVEN_DRIVES";
    case End::kDriveMissing:
      return lookup.reached + ", the directory of drive " + drive +
             " does not exist";
    case End::kBadName:
      return "not a valid DOS name";
    case End::kUnreadable:
      return lookup.reached + ", cannot be looked into";
  }
  return "";
}

std::string AnotherRunNote(int64_t otherRun) {
  std::string note = "another run is installing";
  // Zero or a negative id means the process is unknown, so none is shown.
  if (otherRun > 0) note += " (process " + std::to_string(otherRun) + ")";
  return note;
}

// The errno value comes in as an argument, so calls made since the failed flush cannot change what
// is reported.
std::string DirectoryFlushWarning(const std::string& hostDir, int error) {
  return "morlaven: warning: the new welcome file is in place, but its "
         "directory " +
         hostDir + " could not be flushed to disk (" + std::strerror(error) +
         ")";
}

std::string DriveMapLine(const std::string& what) {
  return "morlaven: MORLAVEN_DRIVES: " + what;
}

std::string CharsetLine(const std::string& shown, bool utf8) {
  return "morlaven: MORLAVEN_CHARSET: \"" + shown +
         "\" is not cp437 or utf-8; using " + (utf8 ? "UTF-8" : "cp437");
}

// Code 53 with DOS name C:\A.TXT, host part "/d, no such file" and kDrawingScreen gives: morlaven:
// File not found (53): C:\A.TXT (/d, no such file) while drawing the screen. Only dosName,
// hostPart and note are read from the detail, so otherRun shows only if it was already worked into
// the note.
std::string FailureLine(const ErrorCode& failure, Activity doing) {
  std::string line = "morlaven: ";
  line += StandardMessage(failure.code());
  line += " (" + std::to_string(failure.code()) + ")";
  const FailureDetail* detail = failure.detail();
  // An empty DOS name drops the host part too.
  if (detail != nullptr && !detail->dosName.empty()) {
    line += ": " + Visible(detail->dosName) + " (" + detail->hostPart + ")";
  }
  line += " while ";
  line += ActivityText(doing);
  if (detail != nullptr && !detail->note.empty()) line += "; " + detail->note;
  return line;
}

// Returns literals without allocating or locking, as a signal handler needs.
const char* SignalName(int signal) noexcept {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

const char* NightStateText(NightState state) {
  switch (state) {
    case NightState::kReady:
      return "ready";
    case NightState::kMissing:
      return "missing";
    case NightState::kEmpty:
      return "empty";
    case NightState::kUnreadable:
      return "unreadable";
    case NightState::kLocked:
      return "locked";
    case NightState::kIllegalName:
      return "illegal name";
    case NightState::kTooLarge:
      return "too large";
  }
  return "";
}

}  // namespace platform
}  // namespace morlaven
