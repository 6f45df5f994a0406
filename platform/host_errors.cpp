/*
 * Turns a failed host call's errno into the DOS report for the operation at hand. The create,
 * transfer and write variants test their own special cases first and pass the rest down to
 * ReportOf, which may throw instead of returning.
 */
#include "platform/host_errors.h"

#include <cerrno>

#include "platform/error.h"

namespace morlaven::platform {

// Returns normally for all other values, so callers must still map those.
void RaiseDeviceLevel(int error) {
  if (error == EIO) Raise(err::kDeviceIoError);
  if (error == EROFS) Raise(err::kPermissionDenied);  // write-protected disk
}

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

DosReport CreateReportOf(int error) {
  // ENOSPC has to be caught here, since ReportOf would give kOther.
  if (error == ENOSPC) return DosReport::kNoDirectoryEntry;
  return ReportOf(error);
}

DosReport TransferReportOf(int error) {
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
