#pragma once
// The DOS file services on the host file system: the drive map, current
// drive and directories, the DOS name rules, and open, create, read, write,
// close, find and delete on host files. Host failures come back as what DOS
// reports (DosReport), with the lookup each call made in the caller's
// HostLookup, which the system's file operations classify: a device-level
// error is kDeviceError with its code in the lookup (or in the DosAnswer of
// an open file's call, open_file.h). Nothing here raises.
//
// Its parts: dos_calls.h (the reports and the fault seam), drive_map.h,
// dos_names.h (the name rules, DosNames), host_names.h (host-name matching,
// HostResolver),
// host_errors.h (the host-error map), host_locks.h, open_file.h (the open
// files and their buffers) and replacement.h (the welcome file's
// replacement).

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/host_names.h"
#include "platform/dos/open_file.h"
#include "platform/dos/replacement.h"
#include "platform/text.h"

namespace morlaven::platform {

class DosFileSystem {
 public:
  // `hostCwd` gives the current directories (absolute host path).
  DosFileSystem(const DriveMap& drives, const std::string& hostCwd);
  DosFileSystem(const DosFileSystem&) = delete;
  DosFileSystem& operator=(const DosFileSystem&) = delete;

  char currentDrive() const { return names_.currentDrive(); }
  // The current directory of a mapped drive (DosNames::CurrentDirectory).
  const Text& CurrentDirectory(char drive) const {
    return names_.CurrentDirectory(drive);
  }

  // The full DOS name of a name given into `full` (DosNames::FullName): 0,
  // or the code that refuses the name (52, 64 or 68).
  int16_t FullName(const Text& name, NameUse use, Text& full) const {
    return names_.FullName(name, use, full);
  }

  // Each call below fills `lookup` with the lookup it made, as it stood when
  // the call returned (with the host call that failed and its answer, and
  // a device-level error's code): what its failure is about. Until a
  // lookup is made its fullName stays empty.

  // Opens the file of a full name with the access asked; `truncate` empties
  // it once it is open (opening for writing).
  DosReport Open(const Text& fullName, DosAccess access, bool truncate,
                 std::unique_ptr<DosFile>& file, HostLookup& lookup);
  // Creates the file of a full name empty, with no attributes, and closes
  // it; a file that is there already is left as it is.
  DosReport Create(const Text& fullName, HostLookup& lookup);
  // Removes every plain file matching the full name (a pattern in its last
  // component); with `checkOnly` only checks that it could, and also that
  // the directory can be written.
  DosReport Delete(const Text& fullPattern, bool checkOnly, HostLookup& lookup);
  // Creates the temporary file for replacing the welcome file of a full
  // name, empty, open for reading and writing in `file`.
  DosReport CreateReplacement(const Text& welcomeFullName,
                              std::unique_ptr<Replacement>& replacement,
                              std::unique_ptr<DosFile>& file,
                              HostLookup& lookup);

  // Where the lookup of `name` ends on the host (HostResolver::Locate).
  HostLookup Locate(const Text& name, NameUse use) const {
    return resolver_.Locate(name, use);
  }
  // What the name rules alone say of `name`, with no look on the host
  // (HostResolver::NameLookup).
  HostLookup NameLookup(const Text& name, NameUse use) const {
    return resolver_.NameLookup(name, use);
  }

  // Inspection only (the read-only check): files open for reading alone,
  // nothing is created, deleted or renamed, and locks held by others are
  // read from /proc/locks instead of being tested by taking one.
  void SetInspectOnly() { inspectOnly_ = true; }
  bool inspectOnly() const { return inspectOnly_; }

  void SetFaultHook(FaultHook hook) { seam_.SetHook(std::move(hook)); }
  // Warnings of a run that goes on, for standard error once the terminal
  // is given back (a directory that could not be flushed).
  void Warn(std::string warning) { warnings_.push_back(std::move(warning)); }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  // The seam's code for an operation, if any, into `lookup.code`: true
  // where it stands in for the operation's device-level failure.
  bool Faulted(DosOperation operation, const std::string& hostPath,
               HostLookup& lookup) const;
  // Finds the host entry of a full name, filling `lookup` as it goes.
  DosReport Resolve(const Text& fullName, HostName& host,
                    HostLookup& lookup) const;
  // The size, kind and owner-write bit of the entry found, into `lookup`.
  static void NoteEntry(const struct stat& st, HostLookup& lookup);
  // The lock test (host_locks.h): kOk, or what a lock of another process that
  // counts makes of the file `st` (its holder noted), or the failed lock
  // lookup's report.
  static DosReport Locked(const struct stat& st, bool forWriting,
                          HostLookup& lookup);

  // A link or file type refused: into `lookup`, reported as access denied.
  static DosReport Refused(const OpenRefusal& refusal, HostLookup& lookup);

  DriveMap drives_;
  TrustedPaths trusted_;
  DosNames names_;
  HostResolver resolver_;
  FaultSeam seam_;
  bool inspectOnly_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace morlaven::platform
