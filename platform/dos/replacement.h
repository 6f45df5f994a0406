#pragma once
// The replacement of the welcome file: the new one is written to a
// temporary file beside it and renamed over it once complete.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/host_lookup.h"
#include "platform/dos/host_names.h"
#include "platform/text.h"
#include "platform/trusted_open.h"

namespace morlaven::platform {

class DosFile;

// Where the system's new welcome file is written before it replaces the old
// one: MORLAVEN.$$$ beside the welcome file's host entry (beside the target
// of a host symlink). Removed on a signal, on Discard and on destruction
// unless committed.
class Replacement {
 public:
  // Creates the temporary file for replacing the welcome file `welcome`
  // (its host entry; full name `welcomeFullName`), empty, open for reading
  // and writing in `file`. The directory is locked from before the file is
  // made. `seam` and `warnings` (where a run that goes on is warned)
  // outlive the replacement. `lookup`, the welcome file's, gets the host
  // call that failed (or the link or file type refused by the rule of
  // `trusted`, as access denied), and a failure's code (kDeviceError, or
  // kCoded with what it is about); the replacement keeps a copy.
  static DosReport Create(const FaultSeam& seam,
                          std::vector<std::string>& warnings,
                          const TrustedPaths& trusted,
                          const Text& welcomeFullName, const HostName& welcome,
                          HostLookup& lookup,
                          std::unique_ptr<Replacement>& replacement,
                          std::unique_ptr<DosFile>& file);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The DOS full name the temporary file is known by in a slot.
  const Text& fullName() const { return fullName_; }
  // The temporary file's host path.
  const std::string& hostPath() const { return tempPath_; }
  // Opens the temporary file again for reading and writing.
  DosAnswer Open(std::unique_ptr<DosFile>& file);
  // Flushes it to disk and renames it over the welcome file with signals
  // held off, keeping the host entry's spelling, mode and (where allowed)
  // owner and group, then flushes the directory. A failure is answered
  // (kDeviceError or kCoded, its code and the host call in lookup()) and
  // removes the temporary file. A failing flush of the directory after the
  // rename is a warning of the file system.
  DosReport Commit();
  // Removes the temporary file (no-op after Commit).
  void Discard() noexcept;
  // The welcome file's lookup made when the temporary file was created,
  // with the host call of Commit that failed: what a failure is about.
  const HostLookup& lookup() const { return lookup_; }

 private:
  Replacement(const FaultSeam& seam, std::vector<std::string>& warnings)
      : seam_(seam), warnings_(warnings) {}
  // The entry's name in the directory that the rename replaces.
  DosReport CommitTarget(std::string& target);
  // Makes (or takes over a stale) MORLAVEN.$$$ in the directory, locked as
  // the one installing lock; answers 70 when another run holds it (its
  // process id noted), 75 about the temporary file when something in its
  // way cannot be removed.
  DosReport TakeTemporaryFile();
  // Why MORLAVEN.$$$ could not be made or opened (`error`): kOk where what
  // was planted under its name is removed and it may be tried again.
  DosReport NotMade(int error);
  // Takes the rights the directory is written with (75 about the temporary
  // file where the run cannot take them).
  DosReport TakeDirectoryWriter();
  // Gives the new file the old one's owner, group and mode where it can;
  // what it could not keep is warned of once the file is in place.
  DosReport KeepOwnerAndMode();
  // Flushes the temporary file to disk.
  DosReport Flushed();
  // Everything before the rename: owner and mode, the flush, the rights and
  // the entry the rename replaces (`target`).
  DosReport ReadyToRename(std::string& target);
  // A refusal with the code `code` (kCoded), into the lookup.
  DosReport Refuse(int16_t code);
  // A failed call's answer `error`: its device-level code (kDeviceError),
  // else `otherwise` (kCoded).
  DosReport Failing(int error, int16_t otherwise);
  // 75 about the temporary file, with a note saying what is in its way.
  DosReport InTheWay(const std::string& note);
  // 70: another run is installing (process `otherRun`, 0 where unknown).
  DosReport AnotherRun(pid_t otherRun);

  const FaultSeam& seam_;
  std::vector<std::string>& warnings_;
  Text fullName_;
  Text welcomeComponent_;  // last DOS component of the welcome file
  std::string tempPath_;
  std::string dirPath_;       // host directory of the temporary file
  std::string targetName_;    // the welcome file's entry in it
  bool throughLink_ = false;  // reached through a symlink, which stays
  bool welcomeExisted_ = false;
  mode_t mode_ = 0600;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int fd_ = -1;        // the temporary file, holding the installing lock
  int dirFd_ = -1;     // its directory (made, renamed, removed in it; flushed)
  FsIdentity dirWho_;  // the rights it is made, renamed and removed with
  bool done_ = false;
  HostLookup lookup_;
};

// Whose a file is and its permission bits.
struct FileKeeping {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// The new welcome file at `hostPath` is in place, but could not keep the
// old one's owner, group or mode: the warning for standard error (without
// its line end), naming both.
std::string NotKeptWarning(const std::string& hostPath, const FileKeeping& old,
                           const FileKeeping& made);

// The note of a refusal because another run installing into the same
// directory holds its lock: with that run's process id where it is known.
std::string AnotherRunNote(int64_t otherRun);
// The new welcome file is in place, but the flush of its directory failed:
// the warning for standard error (without its line end).
std::string DirectoryFlushWarning(const std::string& hostDir, int error);

}  // namespace morlaven::platform
