#pragma once
// The host-error map: what DOS reports for the errno of a host call. The
// device-level errors are those DOS hands to the critical-error handler:
// every call answers them as kDeviceError, with their code; none raises.

#include <cstdint>

#include "platform/dos/dos_calls.h"

namespace morlaven::platform {

// The code of a device-level error (EIO 57, EROFS 70 as a write-protected
// disk, ENOMEM 7); 0 for any other errno.
int16_t DeviceLevelCode(int error);

// The code of a kDeviceError that ReportOf or LookupReportOf made of
// `error`: its device-level code, else a read fault (57).
int16_t DeviceErrorCode(int error);

// What DOS reports for a host error of an open, lookup or removal; a
// device-level error is kDeviceError (DeviceErrorCode says which).
DosReport ReportOf(int error);

// What DOS reports for a failed lookup (a stat, a directory read): only
// ENOENT and ENOTDIR mean absent; out of memory is kDeviceError (7), and
// any failure without a row of its own is a device-level read fault (57),
// never taken as "no such file".
DosReport LookupReportOf(int error);

// The same for a create: a full file system leaves no directory entry.
DosReport CreateReportOf(int error);

// What a failed host call on an open file answers, never raised: a handle
// without the access asked is refused, a device-level error is kDeviceError
// with its code.
DosAnswer TransferAnswer(HostCall call, int error);

// The same for a call that writes: a full disk, quota or file-size limit is
// a short write.
DosAnswer WriteAnswer(HostCall call, int error);

// The fault seam's code standing in for `call`.
DosAnswer FaultAnswer(HostCall call, int16_t code);

}  // namespace morlaven::platform
