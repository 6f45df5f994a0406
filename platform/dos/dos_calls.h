#pragma once
// What the DOS file services are asked and what they report: the reports
// of a refused call, the access of an open, the uses of a name, and the
// fault seam called before each host operation.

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
  kOther,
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
// non-zero result is raised as that error code instead.
using FaultHook =
    std::function<int16_t(DosOperation operation, const std::string& hostPath)>;

// The fault seam as the file services share it: the file system sets it,
// the open files and the replacement ask it before each host operation.
class FaultSeam {
 public:
  void SetHook(FaultHook hook) { hook_ = std::move(hook); }
  // Raises the seam's code for an operation, if any.
  void CheckFault(DosOperation operation, const std::string& hostPath) const;

 private:
  FaultHook hook_;
};

}  // namespace morlaven::platform
