#pragma once
// The host-error map: what DOS reports for the errno of a host call. The
// device-level errors, which DOS hands to the critical-error handler, are
// raised at once as their error codes.

#include "platform/dos/dos_calls.h"

namespace morlaven::platform {

// Errors that DOS hands to the critical-error handler are raised at once.
void RaiseDeviceLevel(int error);

// What DOS reports for a host error of an open, lookup or removal.
DosReport ReportOf(int error);

// What DOS reports for a failed lookup (a stat, a directory read): only
// ENOENT and ENOTDIR mean absent; out of memory raises 7, and any failure
// without a row of its own is a device-level read fault (57), never taken
// as "no such file".
DosReport LookupReportOf(int error);

// The same for a create: a full file system leaves no directory entry.
DosReport CreateReportOf(int error);

// What DOS reports for a host error of a read or write: a handle without
// the access asked is refused.
DosReport TransferReportOf(int error);

// The same for a write: a full disk, quota or file-size limit is a short
// write.
DosReport WriteReportOf(int error);

}  // namespace morlaven::platform
