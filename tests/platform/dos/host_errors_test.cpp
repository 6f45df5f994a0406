// The host-error map: what DOS reports for each errno of a host call, in an
// open, a lookup, a create and an open file's transfer, and which errnos
// are device-level errors with their codes.

#include "platform/dos/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace morlaven::testing_files {
namespace {

using platform::DosAnswer;
using platform::DosReport;
using platform::HostCall;

TEST(HostErrors, WhatDosReportsForEachHostError) {
  struct Case {
    int error;
    DosReport open;    // ReportOf
    DosReport lookup;  // LookupReportOf
    DosReport create;  // CreateReportOf
    int16_t device;    // DeviceLevelCode
    int16_t code;      // DeviceErrorCode
  };
  const DosReport device = DosReport::kDeviceError;
  const Case cases[] = {
      {ENOENT, DosReport::kFileNotFound, DosReport::kFileNotFound,
       DosReport::kFileNotFound, 0, 57},
      {ENOTDIR, DosReport::kPathNotFound, DosReport::kPathNotFound,
       DosReport::kPathNotFound, 0, 57},
      {ELOOP, DosReport::kPathNotFound, DosReport::kPathNotFound,
       DosReport::kPathNotFound, 0, 57},
      {EACCES, DosReport::kAccessDenied, DosReport::kAccessDenied,
       DosReport::kAccessDenied, 0, 57},
      {EPERM, DosReport::kAccessDenied, DosReport::kAccessDenied,
       DosReport::kAccessDenied, 0, 57},
      {EISDIR, DosReport::kAccessDenied, DosReport::kAccessDenied,
       DosReport::kAccessDenied, 0, 57},
      // A lock met by a lookup is no answer about the name: a read fault.
      {EWOULDBLOCK, DosReport::kSharingViolation, device,
       DosReport::kSharingViolation, 0, 57},
      {EMFILE, DosReport::kNoMoreHandles, DosReport::kNoMoreHandles,
       DosReport::kNoMoreHandles, 0, 57},
      {ENFILE, DosReport::kNoMoreHandles, DosReport::kNoMoreHandles,
       DosReport::kNoMoreHandles, 0, 57},
      {ENAMETOOLONG, DosReport::kBadName, DosReport::kBadName,
       DosReport::kBadName, 0, 57},
      {ENOSPC, DosReport::kOther, device, DosReport::kNoDirectoryEntry, 0, 57},
      {EIO, device, device, device, 57, 57},
      {EROFS, device, device, device, 70, 70},
      {ENOMEM, device, device, device, 7, 7},
      // Anything else a lookup meets is never "no such file".
      {EOVERFLOW, DosReport::kOther, device, DosReport::kOther, 0, 57},
      {ESTALE, DosReport::kOther, device, DosReport::kOther, 0, 57},
  };
  for (const Case& c : cases) {
    const char* name = strerrorname_np(c.error);
    EXPECT_EQ(platform::ReportOf(c.error), c.open) << name;
    EXPECT_EQ(platform::LookupReportOf(c.error), c.lookup) << name;
    EXPECT_EQ(platform::CreateReportOf(c.error), c.create) << name;
    EXPECT_EQ(platform::DeviceLevelCode(c.error), c.device) << name;
    EXPECT_EQ(platform::DeviceErrorCode(c.error), c.code) << name;
  }
}

TEST(HostErrors, WhatAnOpenFilesCallAnswers) {
  struct Case {
    int error;
    bool writing;
    DosReport report;
    int16_t critical;
  };
  const Case cases[] = {
      // A handle without the access asked is refused.
      {EBADF, false, DosReport::kAccessDenied, 0},
      {EIO, false, DosReport::kDeviceError, 57},
      {EIO, true, DosReport::kDeviceError, 57},
      {EROFS, true, DosReport::kDeviceError, 70},
      {ENOMEM, false, DosReport::kDeviceError, 7},
      // A full disk, quota or file-size limit is a short write; for a read
      // it is no more than itself.
      {ENOSPC, true, DosReport::kShortWrite, 0},
      {EDQUOT, true, DosReport::kShortWrite, 0},
      {EFBIG, true, DosReport::kShortWrite, 0},
      {ENOSPC, false, DosReport::kOther, 0},
      {EACCES, true, DosReport::kAccessDenied, 0},
  };
  for (const Case& c : cases) {
    const HostCall call = c.writing ? HostCall::kWrite : HostCall::kRead;
    const DosAnswer answer = c.writing
                                 ? platform::WriteAnswer(call, c.error)
                                 : platform::TransferAnswer(call, c.error);
    const char* name = strerrorname_np(c.error);
    EXPECT_EQ(answer.report, c.report) << name << (c.writing ? " writing" : "");
    EXPECT_EQ(answer.critical, c.critical) << name;
    EXPECT_EQ(answer.call, call) << name;
    EXPECT_EQ(answer.error, c.error) << name;
  }
  // The seam's code stands in for the call, with no errno.
  const DosAnswer fault = platform::FaultAnswer(HostCall::kClose, 25);
  EXPECT_EQ(fault.report, DosReport::kDeviceError);
  EXPECT_EQ(fault.critical, 25);
  EXPECT_EQ(fault.call, HostCall::kClose);
  EXPECT_EQ(fault.error, 0);
}

}  // namespace
}  // namespace morlaven::testing_files
