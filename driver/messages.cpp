#include "driver/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs_identity.h"
#include "platform/printable.h"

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
  // Stands after the switch instead of in a default, so a compiler can still warn when a new
  // Activity has no case.
  return "running";
}

// 2^31 = 2147483648, one more than the int32_t that FileServices::Length returns can hold; a file
// of 2147483647 bytes still fits.
constexpr int64_t kTwoGiB = int64_t{1} << 31;

using Call = platform::HostLookup::Call;

// What is wrong with a file that was found, where the code says so.
std::string Condition(const platform::HostLookup& lookup, int16_t code) {
  switch (code) {
    case err::kOverflow:
      // An install raises this code in two ways: Percentage divides 0 by 0 for an empty file, or
      // Length meets 2 GiB or more. Any size between the two explains nothing, so nothing is
      // added.
      if (lookup.size == 0) return "empty";
      if (lookup.size >= kTwoGiB) return "2 GiB or more";
      return "";
    case err::kPathFileAccessError:
      if (lookup.call != Call::kNone) return "";  // the host call says why
      // A refused link is the note's to tell.
      if (lookup.refusal.why != platform::OpenRefusal::Why::kNone &&
          lookup.refusal.why != platform::OpenRefusal::Why::kNotAFile) {
        return "";
      }
      // Tested before the read-only mark, so a directory that is also read-only is reported as the
      // wrong kind of entry.
      if (!lookup.plainFile) return "not a plain file";
      if (lookup.readOnly) return "read-only";
      return "";
    case err::kPermissionDenied:
      // A negative holder means no lock to report, 0 a lock whose process is not known, and a
      // positive value is the process id.
      if (lookup.lockHolder < 0) return "";
      if (lookup.lockHolder == 0) return "locked by another program";
      return "locked by process " + std::to_string(lookup.lockHolder);
    default:
      return "";
  }
}

// EROFS is left out on purpose: Reason words it separately, and it does not set
// directoryNotWritable in AboutLookup.
bool Refused(int error) { return error == EACCES || error == EPERM; }

// A directory a file is made in: the welcome file's, where the new one is
// written beside the old.
bool MakesFileIn(Call call) {
  return call == Call::kCreate || call == Call::kWritable ||
         call == Call::kRename;
}

// The calls on an open file, as a line names them ("" for the others).
const char* TransferCallWord(Call call) {
  switch (call) {
    case Call::kRead:
      return "read";
    case Call::kWrite:
      return "write";
    case Call::kSync:
    case Call::kWriteback:
      return "flush";
    case Call::kClose:
      return "close";
    default:
      return "";
  }
}

// What a call on an open file answered, in words.
std::string TransferAnswerWords(int error) {
  if (error == ENOSPC) return "the disk is full";
  std::string words = std::strerror(error);
  // "Input/output error" is said inside the line: "input/output error".
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z' &&
      (words.size() < 2 || !(words[1] >= 'A' && words[1] <= 'Z'))) {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

// What the host call that failed answered, in words: "" where none failed.
std::string Reason(const platform::HostLookup& lookup) {
  if (lookup.call == Call::kNone || lookup.error == 0) return "";
  // The entry itself is "it": its path is said already.
  const std::string at =
      lookup.callPath == lookup.hostPath ? "it" : lookup.callPath;
  // A read, write, flush or close: the call and its answer.
  const std::string call = TransferCallWord(lookup.call);
  if (!call.empty()) {
    const std::string of = at == "it" ? call : call + " of " + at;
    return of + " failed: " + TransferAnswerWords(lookup.error);
  }
  if (lookup.error == EROFS) return at + " is on a read-only file system";
  if (Refused(lookup.error)) {
    const std::string user = platform::UserNameOf(lookup.user);
    switch (lookup.call) {
      case Call::kEnter:
        return at + " cannot be entered: permission denied for user " + user;
      case Call::kList:
        return at + " cannot be read: permission denied for user " + user;
      case Call::kStat:
        return at + " cannot be looked at: permission denied for user " + user;
      case Call::kCreate:
      case Call::kWritable:
      case Call::kRename:
        return "directory " + at + " is not writable by user " + user;
      default:
        return "permission denied for user " + user;
    }
  }
  if (lookup.error == ENOENT) return at + " does not exist";
  const char* what = "";
  switch (lookup.call) {
    case Call::kEnter:
    case Call::kStat:
      what = " cannot be looked at: ";
      break;
    case Call::kList:
      what = " cannot be read: ";
      break;
    case Call::kCreate:
    case Call::kWritable:
    case Call::kRename:
      what = " cannot be written: ";
      break;
    default:
      what = ": ";
      break;
  }
  return at + what + std::strerror(lookup.error);
}

// A failed lookup: one that found no entry, for a reason other than the
// name rules.
bool LookupFailed(const platform::HostLookup& lookup) {
  using End = platform::HostLookup::End;
  // These two ends are excluded because DescribeLookup already gives their whole cause, so the
  // drive map hint of AboutLookup would add nothing.
  return lookup.end != End::kFound && lookup.end != End::kBadName &&
         lookup.end != End::kUnmappedDrive;
}

}  // namespace

std::string Printable(const Text& text) { return platform::Printable(text); }

namespace {

// DescribeLookup's text before its control bytes are shown.
std::string Described(const platform::HostLookup& lookup, int16_t code) {
  using End = platform::HostLookup::End;
  const std::string drive = std::string(1, lookup.drive) + ":";
  const std::string reason = code != 0 ? Reason(lookup) : "";
  auto with = [&reason](std::string text) {
    if (!reason.empty()) text += ", " + reason;
    return text;
  };
  switch (lookup.end) {
    case End::kFound: {
      const std::string condition = code != 0 ? Condition(lookup, code) : "";
      if (condition.empty()) return with(lookup.hostPath);
      return with(lookup.hostPath + ", " + condition);
    }
    case End::kNoSuchFile:
      return with(lookup.reached + ", no such file");
    case End::kNoSuchDirectory:
      return lookup.reached + ", no directory " + Printable(lookup.missing);
    case End::kNotADirectory:
      return lookup.reached + ", " + lookup.missing + " is not a directory";
    case End::kUnmappedDrive:
      return "drive " + drive + " is not in MORLAVEN_DRIVES";
    case End::kDriveMissing: {
      const std::string of =
          lookup.reached + ", the directory of drive " + drive;
      if (lookup.error == 0 || lookup.error == ENOENT) {
        return of + " does not exist";
      }
      if (lookup.error == ENOTDIR && lookup.callPath == lookup.reached) {
        return of + " is not a directory";
      }
      if (lookup.call == Call::kEnter)
        return of + " cannot be reached: " + Reason(lookup);
      return of + " cannot be looked at: " + std::strerror(lookup.error);
    }
    case End::kBadName:
      return "not a valid DOS name";
    case End::kUnreadable:
      if (!reason.empty()) return lookup.reached + ", " + reason;
      return lookup.reached + ", cannot be looked into";
  }
  return "";
}

}  // namespace

// Host names are a board user's to choose: the report of the check has
// lines of its own, so they are shown here, before it is put together.
std::string DescribeLookup(const platform::HostLookup& lookup, int16_t code) {
  return platform::Printable(Described(lookup, code));
}

// True for "C:BBS", false for "C:", "C:\BBS" and "C:/BBS". The size test comes first, so that
// reading name[1] is valid.
bool DriveButNoSeparator(const Text& name) {
  return name.size() > 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') ||
          (name[0] >= 'a' && name[0] <= 'z')) &&
         name.find('\\') == Text::npos && name.find('/') == Text::npos;
}

FailureDetail AboutLookup(const Text& dosName,
                          const platform::HostLookup& lookup, int16_t code) {
  FailureDetail about;
  about.dosName = dosName;
  about.hostPart = DescribeLookup(lookup, code);
  if (LookupFailed(lookup) && lookup.drives != platform::DriveSource::kSet) {
    about.hints.push_back(
        std::string("MORLAVEN_DRIVES is ") +
        (lookup.drives == platform::DriveSource::kUnset ? "unset" : "empty") +
        ", so C: is /");
  }
  about.missingFile = lookup.end == platform::HostLookup::End::kNoSuchFile &&
                      lookup.call == Call::kNone;
  if (about.missingFile) about.withExtension = lookup.withExtension;
  about.directoryNotWritable =
      MakesFileIn(lookup.call) && Refused(lookup.error);
  about.hostError = lookup.call != Call::kNone ? lookup.error : 0;
  about.reason = platform::Printable(Reason(lookup));
  about.locked = code == err::kPermissionDenied && lookup.lockHolder >= 0;
  // A link the rule does not follow says whose it is; a FIFO or device is
  // said by the host part ("not a plain file").
  using Why = platform::OpenRefusal::Why;
  if (code == err::kPathFileAccessError && lookup.refusal.why != Why::kNone) {
    if (lookup.refusal.why == Why::kNotAFile) {
      about.refused = FailureDetail::Refused::kNotAFile;
    } else {
      about.refused = FailureDetail::Refused::kLink;
      about.note = platform::RefusalNote(lookup.refusal);
    }
  }
  return about;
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
  if (detail == nullptr) return line;
  if (!detail->note.empty()) line += "; " + detail->note;
  for (const std::string& hint : detail->hints) line += "; " + hint;
  const bool welcome = doing == Activity::kCheckingWelcomeFile ||
                       doing == Activity::kPuttingInPlace;
  if (detail->directoryNotWritable &&
      (welcome || doing == Activity::kInstallingDayFile)) {
    line +=
        "; the new welcome file is written beside the old one, so its "
        "directory must be writable";
  }
  // Under systemd (which gives each service an INVOCATION_ID), a read-only
  // file system is most likely the unit's ProtectSystem=.
  if (detail->hostError == EROFS && std::getenv("INVOCATION_ID") != nullptr) {
    line += std::string("; ") + kNoteUnitReadOnly;
  }
  // Beside the welcome file stands its configuration, MORLAVEN.CFG: the
  // same name with an extension is no slip there.
  if (failure.code() == err::kFileNotFound && !detail->withExtension.empty() &&
      doing != Activity::kCheckingWelcomeFile) {
    line += "; " + detail->withExtension + " is there, but ";
    switch (doing) {
      case Activity::kInstallingDayFile:
        line += "day files have no extension";
        break;
      default:
        line += "the name given has none";
        break;
    }
  }
  if (failure.code() == err::kFileNotFound && detail->missingFile &&
      doing == Activity::kCheckingWelcomeFile) {
    line +=
        "; a run replaces the welcome file, so there must be one: "
        "create a first one (any content)";
  }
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
    case NightState::kNoRoom:
      return "no room";
    case NightState::kLinkRefused:
      return "link not followed";
    case NightState::kNotAFile:
      return "not a file";
  }
  // Reached only by a value without a case above; the caller then gets an empty string, not a null
  // pointer.
  return "";
}

}  // namespace morlaven::driver
