/*
 * Maps the errno of a failed host call to a DosReport, or raises when it stands for a device
 * failure. The variants differ by operation: each settles the values that mean something special
 * to it and hands the rest on to ReportOf.
 */
#include "platform/dos/host_errors.h"

#include <cerrno>

#include "platform/error.h"

namespace morlaven::platform {

void RaiseDeviceLevel(int error) {
  if (error == EIO) Raise(err::kDeviceIoError);
  if (error == EROFS) Raise(err::kPermissionDenied);  // write-protected disk
  if (error == ENOMEM) Raise(err::kOutOfMemory);
}

// May raise instead of returning, so callers release descriptors first.
DosReport ReportOf(int error) {
  RaiseDeviceLevel(error);
  switch (error) {
    case ENOENT:
      return DosReport::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return DosReport::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return DosReport::kAccessDenied;
    case EWOULDBLOCK:
      return DosReport::kSharingViolation;
    case EMFILE:
    case ENFILE:
      return DosReport::kNoMoreHandles;
    case ENAMETOOLONG:
      return DosReport::kBadName;
    default:
      return DosReport::kOther;
  }
}

DosReport LookupReportOf(int error) {
  const DosReport report = ReportOf(error);
  // A lookup has no use for these two reports, so they become a device error.
  if (report == DosReport::kOther || report == DosReport::kSharingViolation) {
    Raise(err::kDeviceIoError);
  }
  return report;
}

DosReport CreateReportOf(int error) {
  if (error == ENOSPC) return DosReport::kNoDirectoryEntry;
  return ReportOf(error);
}

DosReport TransferReportOf(int error) {
  // EBADF also means a descriptor not open for that direction, such as a read on a write-only one.
  if (error == EBADF) return DosReport::kAccessDenied;
  return ReportOf(error);
}

DosReport WriteReportOf(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return DosReport::kShortWrite;
  }
  return TransferReportOf(error);
}

}  // namespace morlaven::platform
