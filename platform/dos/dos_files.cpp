#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dos/host_errors.h"
#include "platform/dos/host_locks.h"
#include "platform/dos/host_names.h"
#include "platform/error.h"

namespace morlaven::platform {

DosFileSystem::DosFileSystem(const DriveMap& drives, const std::string& hostCwd)
    : drives_(drives),
      names_(drives_, hostCwd),
      resolver_(drives_, names_, trusted_) {
  // The board is resolved once: its directories are held from the first
  // walk through them.
  trusted_.HoldDirectories();
}

DosReport DosFileSystem::Refused(const OpenRefusal& refusal,
                                 HostLookup& lookup) {
  lookup.refusal = refusal;
  return DosReport::kAccessDenied;
}

bool DosFileSystem::Faulted(DosOperation operation, const std::string& hostPath,
                            HostLookup& lookup) const {
  const int16_t code = seam_.Fault(operation, hostPath);
  if (code == 0) return false;
  lookup.code = code;
  return true;
}

DosReport DosFileSystem::Resolve(const Text& fullName, HostName& host,
                                 HostLookup& lookup) const {
  return resolver_.Resolve(fullName, host, lookup);
}

void DosFileSystem::NoteEntry(const struct stat& st, HostLookup& lookup) {
  lookup.size = static_cast<int64_t>(st.st_size);
  lookup.plainFile = S_ISREG(st.st_mode);
  lookup.readOnly = (st.st_mode & S_IWUSR) == 0;
}

DosReport DosFileSystem::Locked(const struct stat& st, bool forWriting,
                                HostLookup& lookup) {
  const HeldLock lock = HeldFlockOf(st);
  if (lock.error != 0) {
    // Not knowing is never "not locked".
    lookup.Failed(HostLookup::Call::kStat, lock.where, lock.error);
    return lookup.Reported(LookupReportOf(lookup.error));
  }
  if (!ListedLockConflicts(lock, forWriting)) return DosReport::kOk;
  lookup.lockHolder = lock.pid;
  return DosReport::kSharingViolation;
}

DosReport DosFileSystem::Open(const Text& fullName, DosAccess access,
                              bool truncate, std::unique_ptr<DosFile>& file,
                              HostLookup& lookup) {
  using Call = HostLookup::Call;
  HostName host;
  const DosReport resolved = Resolve(fullName, host, lookup);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;  // a root
  if (!host.exists) return DosReport::kFileNotFound;
  if (Faulted(DosOperation::kOpen, host.path, lookup)) {
    return DosReport::kDeviceError;
  }
  const bool writing = access != DosAccess::kRead;
  if (writing && inspectOnly_) return DosReport::kAccessDenied;
  const int flags = access == DosAccess::kRead    ? O_RDONLY
                    : access == DosAccess::kWrite ? O_WRONLY
                                                  : O_RDWR;
  // Links are followed by the rule, and only a plain file is opened (a
  // FIFO or device never blocks the run).
  // The descriptor's stat comes with it.
  OpenRefusal refusal;
  struct stat st;
  int fd = trusted_.Open(host.path, flags, 0, true, refusal, &st);
  // On a read-only file system a file asked for reading and writing opens
  // for reading, as DOS opens one on a write-protected disk; a write then
  // answers 70.
  const bool writeProtected =
      fd < 0 && errno == EROFS && access == DosAccess::kReadWrite;
  if (writeProtected) {
    fd = trusted_.Open(host.path, O_RDONLY, 0, true, refusal, &st);
  }
  if (fd < 0) {
    if (refusal.why != OpenRefusal::Why::kNone) return Refused(refusal, lookup);
    lookup.Failed(refusal.looking ? Call::kStat : Call::kOpen, host.path,
                  errno);
    return lookup.Reported(ReportOf(lookup.error));
  }
  NoteEntry(st, lookup);
  // Read-only is the owner-write bit, for root as well.
  if (writing && (st.st_mode & S_IWUSR) == 0) {
    close(fd);
    return DosReport::kAccessDenied;
  }
  // Locks are read from the kernel's list for the file as opened.
  const DosReport locked = Locked(st, writing, lookup);
  if (locked != DosReport::kOk) {
    close(fd);
    return locked;
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    lookup.Failed(Call::kOpen, host.path, error);
    return lookup.Reported(ReportOf(error));
  }
  // Just opened: its host file offset is 0.
  file = std::make_unique<DosFile>(seam_, fd, access, host.path, 0);
  if (writeProtected) file->SetWriteProtected();
  return DosReport::kOk;
}

DosReport DosFileSystem::Create(const Text& fullName, HostLookup& lookup) {
  HostName host;
  const DosReport resolved = Resolve(fullName, host, lookup);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;
  if (host.exists) return DosReport::kOk;
  // A name no lookup could find again (more than eight characters before
  // its dot) is not made.
  if (!VisibleHostName(host.component)) return DosReport::kBadName;
  if (inspectOnly_) return DosReport::kAccessDenied;
  if (Faulted(DosOperation::kCreate, host.path, lookup)) {
    return DosReport::kDeviceError;
  }
  OpenRefusal refusal;
  const int fd = trusted_.Open(host.path, O_WRONLY | O_CREAT | O_EXCL, 0666,
                               true, refusal);
  if (fd < 0) {
    if (refusal.why != OpenRefusal::Why::kNone) return Refused(refusal, lookup);
    if (errno == EEXIST) return DosReport::kOk;  // made meanwhile
    lookup.Failed(HostLookup::Call::kCreate, host.dir, errno);
    return lookup.Reported(CreateReportOf(lookup.error));
  }
  // A device-level failure of the close is said about the file looked up,
  // with no host call.
  if (close(fd) != 0 && errno != EINTR && DeviceLevelCode(errno) != 0) {
    lookup.code = DeviceLevelCode(errno);
    return DosReport::kDeviceError;
  }
  return DosReport::kOk;
}

DosReport DosFileSystem::CreateReplacement(
    const Text& welcomeFullName, std::unique_ptr<Replacement>& replacement,
    std::unique_ptr<DosFile>& file, HostLookup& lookup) {
  HostName host;
  const DosReport resolved = Resolve(welcomeFullName, host, lookup);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty() || inspectOnly_) return DosReport::kAccessDenied;
  return Replacement::Create(seam_, warnings_, trusted_, welcomeFullName, host,
                             lookup, replacement, file);
}

DosReport DosFileSystem::Delete(const Text& fullPattern, bool checkOnly,
                                HostLookup& lookup) {
  HostName host;
  const DosReport resolved = Resolve(fullPattern, host, lookup);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kFileNotFound;
  using Call = HostLookup::Call;
  Listing listing;
  Scan scan;
  const DosReport listed = ListDirectory(host.dir, listing, &scan, &trusted_);
  if (scan.error != 0) lookup.Failed(Call::kList, host.dir, scan.error);
  // A listing that fails at the device answers its code (57, 7).
  if (listed != DosReport::kOk) return lookup.Reported(listed);
  struct Match {
    std::string path;
    struct stat st;
  };
  std::vector<Match> matches;
  for (const auto& [dosName, hostName] : listing) {
    if (!ComponentMatches(host.component, dosName)) continue;
    const std::string path = JoinHost(host.dir, hostName);
    struct stat st;
    OpenRefusal refusal;
    if (trusted_.Stat(path, st, refusal) != 0) {
      // A link the rule refuses is not followed to see what it is.
      if (refusal.why != OpenRefusal::Why::kNone) {
        lookup.end = HostLookup::End::kFound;
        lookup.hostPath = path;
        return Refused(refusal, lookup);
      }
      // Gone meanwhile: not a match; any other failure is answered.
      lookup.Failed(Call::kStat, path, errno);
      const DosReport failed = lookup.Reported(LookupReportOf(lookup.error));
      if (failed == DosReport::kFileNotFound) continue;
      return failed;
    }
    if (!S_ISREG(st.st_mode)) continue;
    matches.push_back({path, st});
  }
  lookup.call = Call::kNone;
  if (matches.empty()) return DosReport::kFileNotFound;
  // Everything is checked before anything is removed; a refusal is about
  // the file refused.
  for (const Match& match : matches) {
    lookup.end = HostLookup::End::kFound;
    lookup.hostPath = match.path;
    lookup.missing.clear();
    NoteEntry(match.st, lookup);
    if (Faulted(DosOperation::kDelete, match.path, lookup)) {
      return DosReport::kDeviceError;
    }
    if ((match.st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
    // The lock lookup is of the file as it was looked at, never of its
    // path again.
    const DosReport locked = Locked(match.st, true, lookup);
    if (locked != DosReport::kOk) return locked;
  }
  if (checkOnly) {
    // The directory the new file is really made in (a link's target's),
    // with the rights it is written with.
    HeldDirectory dir;
    OpenRefusal refusal;
    if (trusted_.OpenHolder(host.path, dir, refusal) != 0) {
      if (refusal.why != OpenRefusal::Why::kNone) {
        return Refused(refusal, lookup);
      }
      lookup.Failed(Call::kStat, host.path, errno);
      return lookup.Reported(LookupReportOf(lookup.error));
    }
    const std::string dirPath = TrustedPaths::PathOf(dir.fd);
    const int writable = faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS);
    const int error = errno;
    close(dir.fd);
    if (writable != 0) {
      lookup.Failed(Call::kWritable, dirPath.empty() ? host.dir : dirPath,
                    error);
      // EROFS is a write-protected disk (70).
      return lookup.Reported(ReportOf(lookup.error));
    }
    return DosReport::kOk;
  }
  if (inspectOnly_) return DosReport::kAccessDenied;
  for (const Match& match : matches) {
    // Removed relative to its directory, with the rights of whoever can
    // write there.
    HeldDirectory dir;
    OpenRefusal refusal;
    if (trusted_.OpenHolder(match.path, dir, refusal, false) != 0) {
      if (refusal.why != OpenRefusal::Why::kNone) {
        return Refused(refusal, lookup);
      }
      if (errno == ENOENT) continue;
      lookup.Failed(Call::kStat, match.path, errno);
      return lookup.Reported(LookupReportOf(lookup.error));
    }
    const int removed = unlinkat(dir.fd, dir.name.c_str(), 0);
    const int error = errno;
    close(dir.fd);
    errno = error;
    if (removed != 0 && errno != ENOENT) {
      lookup.hostPath = match.path;
      lookup.Failed(Call::kWritable, host.dir, errno);
      return lookup.Reported(ReportOf(lookup.error));
    }
  }
  return DosReport::kOk;
}

}  // namespace morlaven::platform
