#include "driver/messages.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/host_locks.h"

namespace morlaven::driver {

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
  return "running";
}

constexpr int64_t kTwoGiB = int64_t{1} << 31;

// What is wrong with a file that was found, where the code says so.
std::string Condition(const platform::HostLookup& lookup, int16_t code) {
  switch (code) {
    case err::kOverflow:
      if (lookup.size == 0) return "empty";
      if (lookup.size >= kTwoGiB) return "2 GiB or more";
      return "";
    case err::kPathFileAccessError:
      if (!lookup.plainFile) return "not a plain file";
      if (lookup.readOnly) return "read-only";
      return "";
    case err::kPermissionDenied: {
      const platform::HeldLock lock = platform::HeldFlock(lookup.hostPath);
      if (!lock.held) return "";
      if (lock.pid == 0) return "locked by another program";
      return "locked by process " + std::to_string(lock.pid);
    }
    default:
      return "";
  }
}

}  // namespace

std::string Printable(const Text& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "<LF>";
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c == '\t') {
      out += "<TAB>";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string DescribeLookup(const platform::HostLookup& lookup, int16_t code) {
  using End = platform::HostLookup::End;
  const std::string drive = std::string(1, lookup.drive) + ":";
  switch (lookup.end) {
    case End::kFound: {
      const std::string condition = code != 0 ? Condition(lookup, code) : "";
      if (condition.empty()) return lookup.hostPath;
      return lookup.hostPath + ", " + condition;
    }
    case End::kNoSuchFile:
      return lookup.reached + ", no such file";
    case End::kNoSuchDirectory:
      return lookup.reached + ", no directory " + Printable(lookup.missing);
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

std::string FailureLine(const ErrorCode& failure, Activity doing) {
  std::string line = "morlaven: ";
  line += StandardMessage(failure.code());
  line += " (" + std::to_string(failure.code()) + ")";
  const FailureDetail* detail = failure.detail();
  if (detail != nullptr && !detail->dosName.empty()) {
    line += ": " + Printable(detail->dosName) + " (" + detail->hostPart + ")";
  }
  line += " while ";
  line += ActivityText(doing);
  if (detail != nullptr && !detail->note.empty()) line += "; " + detail->note;
  return line;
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

}  // namespace morlaven::driver
