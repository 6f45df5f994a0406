#pragma once
// What the DOS file services are asked and what they report: the reports
// of a refused call with the host call that failed and its answer, the
// access of an open, the uses of a name, and the fault seam called before
// each host operation.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace morlaven::platform {

// What a DOS call reports when it refuses.
enum class DosReport : uint8_t {
  kOk,
  kPathNotFound,
  kFileNotFound,
  kAccessDenied,      // extended error: plain access denied
  kSharingViolation,  // access denied, extended error sharing/lock violation
  kNoDirectoryEntry,  // creating: access denied, extended error directory full
  kNoMoreHandles,
  kBadName,
  kShortWrite,  // fewer bytes written than asked
  // A device-level error, which DOS hands to the critical-error handler:
  // the host's answer says which (host_errors.h), or the fault seam's code.
  kDeviceError,
  // Refused with an error code of the operation's own, which the caller's
  // lookup carries with what it is about (the welcome file's replacement:
  // another run installing, something in the way, a commit that failed).
  kCoded,
  kOther,
};

// The host call that failed.
enum class HostCall : uint8_t {
  kNone,
  kEnter,      // a directory on the way could not be entered
  kList,       // a directory could not be listed
  kStat,       // an entry could not be looked at
  kOpen,       // the entry could not be opened
  kCreate,     // a file could not be made in a directory
  kWritable,   // a directory cannot be written (a check)
  kRename,     // the new file could not be renamed into its directory
  kChange,     // the mode of the new file could not be set
  kSync,       // the new file could not be flushed to disk
  kRead,       // an open file could not be read
  kWrite,      // an open file could not be written
  kWriteback,  // the written bytes could not be written back to disk
  kClose,      // an open file could not be closed
};

// What a DOS call on an open file did: its report and, where a host call
// failed, which and what it answered (its errno; 0 where the fault seam
// stood in for it). A device-level error carries its code.
struct DosAnswer {
  DosReport report = DosReport::kOk;
  HostCall call = HostCall::kNone;
  int error = 0;
  int16_t critical = 0;  // kDeviceError: its error code

  bool ok() const { return report == DosReport::kOk; }
};

enum class DosAccess : uint8_t { kRead, kWrite, kReadWrite };

enum class NameUse : uint8_t { kOpen, kDelete };

// The host operations the fault seam is asked about.
enum class DosOperation : uint8_t {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kClose,
  kDelete,
  kRename,
  kSync,
};

// The seam for the device-level errors Linux cannot produce (24, 25, 27, 72)
// and the like: called before each host operation with its host path; a
// non-zero result is that operation's failure, as that error code.
using FaultHook =
    std::function<int16_t(DosOperation operation, const std::string& hostPath)>;

// The fault seam as the file services share it: the file system sets it,
// the open files and the replacement ask it before each host operation and
// answer its code as that operation's device-level error (kDeviceError).
class FaultSeam {
 public:
  void SetHook(FaultHook hook) { hook_ = std::move(hook); }
  // The seam's code for an operation (0: none).
  int16_t Fault(DosOperation operation, const std::string& hostPath) const {
    return hook_ ? hook_(operation, hostPath) : int16_t{0};
  }

 private:
  FaultHook hook_;
};

}  // namespace morlaven::platform
