#pragma once
// The DOS file services on the host file system: the drive map, current
// drive and directories, the DOS name rules, and open, create, read, write,
// close, find and delete on host files. Host failures come back as what DOS
// reports (DosReport), which the system's file operations classify; the
// device-level errors, which DOS hands to the critical-error handler, are
// raised at once as their error codes.
//
// Its parts: dos_calls.h (the reports and the fault seam), drive_map.h,
// dos_names.h (the name rules), host_names.h (host-name matching),
// host_errors.h (the host-error map), host_locks.h, open_file.h (the open
// files and their buffers) and replacement.h (the welcome file's
// replacement).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/open_file.h"
#include "platform/dos/replacement.h"
#include "platform/text.h"

namespace morlaven::platform {

// Where the host lookup of a DOS name ends, for the standard-error line and
// the read-only check: the entry it found, or the deepest host directory it
// reached and what was missing there.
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
  End end = End::kBadName;
  Text fullName;  // as normalised; empty for kBadName
  char drive = 0;
  int16_t code = 0;  // what the name rules or the lookup raised
  std::string hostPath;
  std::string reached;
  Text missing;
  // kFound: the entry's size, whether it is a plain file, whether it is
  // read-only (no owner-write bit).
  int64_t size = -1;
  bool plainFile = false;
  bool readOnly = false;
};

class DosFileSystem {
 public:
  // `hostCwd` gives the current directories (absolute host path).
  DosFileSystem(const DriveMap& drives, const std::string& hostCwd);
  DosFileSystem(const DosFileSystem&) = delete;
  DosFileSystem& operator=(const DosFileSystem&) = delete;

  char currentDrive() const { return currentDrive_; }
  // The current directory of a mapped drive, without the leading and final
  // backslash ("" for the root), e.g. "BBS\DAYS".
  const Text& CurrentDirectory(char drive) const;

  // The full DOS name ("C:\BBS\MORLAVEN"): the name checks and normalising
  // of every open (kOpen) and delete (kDelete; wildcards allowed). Raises
  // 52, 64 or 68.
  Text FullName(const Text& name, NameUse use) const;

  // Opens the file of a full name with the access asked; `truncate` empties
  // it once it is open (opening for writing).
  DosReport Open(const Text& fullName, DosAccess access, bool truncate,
                 std::unique_ptr<DosFile>& file);
  // Creates the file of a full name empty, with no attributes, and closes it.
  DosReport Create(const Text& fullName);
  // Removes every plain file matching the full name (a pattern in its last
  // component); with `checkOnly` only checks that it could, and also that
  // the directory can be written.
  DosReport Delete(const Text& fullPattern, bool checkOnly);
  // Creates the temporary file for replacing the welcome file of a full
  // name, empty, open for reading and writing in `file`.
  DosReport CreateReplacement(const Text& welcomeFullName,
                              std::unique_ptr<Replacement>& replacement,
                              std::unique_ptr<DosFile>& file);

  // Where the lookup of `name` ends on the host; never raises, and only
  // looks (stat, directory listings).
  HostLookup Locate(const Text& name, NameUse use) const;

  // Inspection only (the read-only check): files open for reading alone,
  // nothing is created, deleted or renamed, and locks held by others are
  // read from /proc/locks instead of being tested by taking one.
  void SetInspectOnly() { inspectOnly_ = true; }
  bool inspectOnly() const { return inspectOnly_; }

  void SetFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
  // Warnings of a run that goes on, for standard error once the terminal
  // is given back (a directory that could not be flushed).
  void Warn(std::string warning) { warnings_.push_back(std::move(warning)); }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Raises the seam's code for an operation, if any.
  void CheckFault(DosOperation operation, const std::string& hostPath) const;

 private:
  struct HostName {
    std::string dir;   // host directory of the last component
    std::string path;  // host path of the entry (upper-case when missing)
    Text component;    // the last DOS component ("" for a drive's root)
    bool exists = false;
  };
  // The deepest host directory a lookup reached and what it missed there.
  struct Trace {
    std::string reached;
    Text missing;
    bool notADirectory = false;
  };
  DosReport Resolve(const Text& fullName, HostName& host,
                    Trace* trace = nullptr) const;
  // The lock test of the file services (host_locks.h), or in inspection
  // the locks /proc/locks lists.
  bool LockedByOther(int fd, bool forWriting) const;
  bool LockedByOther(const std::string& path) const;

  DriveMap drives_;
  char currentDrive_ = 'C';
  std::array<Text, 26> currentDirs_;
  FaultHook faultHook_;
  bool inspectOnly_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace morlaven::platform
