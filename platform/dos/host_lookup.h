#pragma once
// What a host lookup of a DOS name met: the entry it found, or the deepest
// host directory it reached and what was missing there, and the host call
// that failed with the errno it answered. Filled while the lookup and the
// operation that made it run, so that a failure's line describes the file
// as it was met, with no second look afterwards.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/dos/dos_calls.h"
#include "platform/dos/drive_map.h"
#include "platform/text.h"
#include "platform/trusted_open.h"

namespace morlaven::platform {

struct HostLookup {
  enum class End : uint8_t {
    kFound,            // hostPath is the entry
    kNoSuchFile,       // `reached` holds no entry `missing`
    kNoSuchDirectory,  // `reached` holds no directory `missing`
    kNotADirectory,    // `missing` in `reached` is not a directory
    kUnmappedDrive,    // `drive` is not in the drive map
    kDriveMissing,     // `reached`, the drive's host directory, is missing
    kBadName,          // the name rules refuse the name (`code`)
    kUnreadable,       // `reached` cannot be listed or looked into (`code`)
  };
  // The host call that failed (kNone: none did, the DOS rules refused);
  // where the lookup's path is said in `callPath`.
  using Call = HostCall;
  End end = End::kBadName;
  Text fullName;  // as normalised; empty for kBadName
  char drive = 0;
  // The code of a failure said by its code: the name rules' refusal, a
  // device-level error the lookup or its operation met (kDeviceError), or
  // the operation's own (kCoded).
  int16_t code = 0;
  std::string hostPath;
  std::string reached;
  Text missing;
  // kFound: the entry's size, whether it is a plain file, whether it is
  // read-only (no owner-write bit).
  int64_t size = -1;
  bool plainFile = false;
  bool readOnly = false;
  // Another process holds a lock on the entry: its process id, 0 where the
  // lock table does not tell it; -1: no lock was met.
  int64_t lockHolder = -1;
  Call call = Call::kNone;
  std::string callPath;
  int error = 0;   // the errno the failed call answered
  uid_t user = 0;  // the file-system user the call was made as
  // kNoSuchFile: a host name in `reached` that is `missing` with an
  // extension added (SATG.ANS for SATG); empty: none.
  std::string withExtension;
  DriveSource drives = DriveSource::kSet;
  // A link the rule does not follow, or a FIFO, device, socket or
  // directory where a file is used, that the lookup or its operation
  // refused (Why::kNone: none).
  OpenRefusal refusal;
  // What an operation refused on its own (kCoded) says besides: a note for
  // the line; the run installing already (its process id, 0 where the lock
  // does not tell it, and that its lock refused this one); and where the
  // failure is about another file than the one looked up (the temporary file in
  // the way), that file's DOS name and host path.
  std::string note;
  int64_t otherRun = 0;
  bool lockedByOtherRun = false;  // refused by that run's lock
  Text aboutName;
  std::string aboutPath;

  // Notes the failed host call and what it answered.
  void Failed(Call what, const std::string& path, int answered);
  // `report`, made of what a failed host call answered (`error`); a
  // device-level error (kDeviceError) keeps its code in `code`.
  DosReport Reported(DosReport report);
};

}  // namespace morlaven::platform
