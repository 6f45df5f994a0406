/*
 * Turns the errno of a failed host call into a DosReport or a DosAnswer, keeping no state between
 * calls. EIO, EROFS and ENOMEM are sorted out through DeviceLevelCode before PlainReportOf is
 * asked, which would make them kOther. The lookup, create and write forms change only the errnos
 * that mean something else for their call.
 */
#include "platform/dos/host_errors.h"

#include <cerrno>

#include "platform/error.h"

namespace morlaven::platform {

namespace {

// The reports of the errnos that are no device-level error.
DosReport PlainReportOf(int error) {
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
    // On Linux EAGAIN has the same value, so it lands here too.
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

}  // namespace

int16_t DeviceLevelCode(int error) {
  switch (error) {
    case EIO:
      return err::kDeviceIoError;
    case EROFS:
      return err::kPermissionDenied;  // write-protected disk
    case ENOMEM:
      return err::kOutOfMemory;
    default:
      return 0;
  }
}

int16_t DeviceErrorCode(int error) {
  const int16_t code = DeviceLevelCode(error);
  // LookupReportOf makes EINVAL a kDeviceError though DeviceLevelCode gives 0 for it; the fallback
  // keeps 0, the mark of no device error, out of that report.
  return code != 0 ? code : err::kDeviceIoError;
}

DosReport ReportOf(int error) {
  if (DeviceLevelCode(error) != 0) return DosReport::kDeviceError;
  return PlainReportOf(error);
}

DosReport LookupReportOf(int error) {
  const DosReport report = ReportOf(error);
  // EWOULDBLOCK does not tell whether the name exists, so it joins the unlisted errnos; EMFILE
  // stays kNoMoreHandles.
  if (report == DosReport::kOther || report == DosReport::kSharingViolation) {
    return DosReport::kDeviceError;
  }
  return report;
}

DosReport CreateReportOf(int error) {
  if (error == ENOSPC) return DosReport::kNoDirectoryEntry;
  return ReportOf(error);
}

DosAnswer TransferAnswer(HostCall call, int error) {
  DosAnswer answer;
  answer.call = call;
  answer.error = error;
  answer.critical = DeviceLevelCode(error);
  if (answer.critical != 0) {
    answer.report = DosReport::kDeviceError;
  } else if (error == EBADF) {
    // Reading a write-only descriptor fails with EBADF, which PlainReportOf would make kOther.
    answer.report = DosReport::kAccessDenied;
  } else {
    answer.report = PlainReportOf(error);
  }
  return answer;
}

DosAnswer WriteAnswer(HostCall call, int error) {
  // Tested first, as TransferAnswer would make these kOther.
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    DosAnswer answer;
    answer.report = DosReport::kShortWrite;
    answer.call = call;
    answer.error = error;
    return answer;
  }
  return TransferAnswer(call, error);
}

DosAnswer FaultAnswer(HostCall call, int16_t code) {
  DosAnswer answer;
  answer.report = DosReport::kDeviceError;
  answer.call = call;
  answer.critical = code;
  return answer;
}

}  // namespace morlaven::platform
