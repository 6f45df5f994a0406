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

#include "platform/dos_calls.h"
#include "platform/dos_names.h"
#include "platform/drive_map.h"
#include "platform/open_file.h"
#include "platform/replacement.h"
#include "platform/text.h"

namespace morlaven::platform {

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

  void SetFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
  // Raises the seam's code for an operation, if any.
  void CheckFault(DosOperation operation, const std::string& hostPath) const;

 private:
  struct HostName {
    std::string dir;   // host directory of the last component
    std::string path;  // host path of the entry (upper-case when missing)
    Text component;    // the last DOS component ("" for a drive's root)
    bool exists = false;
  };
  DosReport Resolve(const Text& fullName, HostName& host) const;

  DriveMap drives_;
  char currentDrive_ = 'C';
  std::array<Text, 26> currentDirs_;
  FaultHook faultHook_;
};

}  // namespace morlaven::platform
