#include "platform/dos/replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/host_errors.h"
#include "platform/dos/host_locks.h"
#include "platform/dos/host_names.h"
#include "platform/dos/open_file.h"
#include "platform/error.h"
#include "platform/fs_identity.h"
#include "platform/signals.h"

namespace morlaven::platform {

namespace {

constexpr const char* kTemporaryName = "MORLAVEN.$$$";

// The rename's failure that is no device-level error.
int16_t RenameCode(int error) {
  switch (error) {
    case ENOSPC:
      return err::kTooManyFiles;  // no directory entry can be made
    case EDQUOT:
      return err::kDiskFull;
    case ENOENT:
    case ENOTDIR:
      return err::kPathNotFound;
    default:
      return err::kPathFileAccessError;
  }
}

}  // namespace

DosReport Replacement::Create(const FaultSeam& seam,
                              std::vector<std::string>& warnings,
                              const TrustedPaths& trusted,
                              const Text& welcomeFullName, const HostName& host,
                              HostLookup& lookup,
                              std::unique_ptr<Replacement>& replacement,
                              std::unique_ptr<DosFile>& file) {
  using Call = HostLookup::Call;
  std::unique_ptr<Replacement> made(new Replacement(seam, warnings));
  made->welcomeComponent_ = host.component;
  made->fullName_ = SplitLast(welcomeFullName).first + "\\" + kTemporaryName;
  made->done_ = true;  // nothing of ours to remove until it is made
  // The directory the new file goes into, reached on descriptors with the
  // links followed by the rule: a symlinked welcome file stays, and its
  // target is what gets replaced. Everything below works relative to it,
  // so nothing swapped in on the way is followed.
  HeldDirectory dir;
  if (trusted.OpenHolder(host.path, dir, lookup.refusal) != 0) {
    if (lookup.refusal.why != OpenRefusal::Why::kNone) {
      return DosReport::kAccessDenied;
    }
    lookup.Failed(Call::kStat, host.path, errno);
    return lookup.Reported(LookupReportOf(lookup.error));
  }
  made->dirFd_ = dir.fd;
  made->dirWho_ = dir.dirWho;
  const std::string& entry = dir.name;
  const bool throughLink = dir.throughLink;
  made->dirPath_ = TrustedPaths::PathOf(made->dirFd_);
  if (made->dirPath_.empty()) made->dirPath_ = host.dir;
  made->targetName_ = entry;
  made->throughLink_ = throughLink;
  struct stat st;
  if (host.exists &&
      fstatat(made->dirFd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    lookup.size = static_cast<int64_t>(st.st_size);
    lookup.plainFile = S_ISREG(st.st_mode);
    lookup.readOnly = (st.st_mode & S_IWUSR) == 0;
    if (!S_ISREG(st.st_mode)) {
      lookup.refusal.why = OpenRefusal::Why::kNotAFile;
      lookup.refusal.type = st.st_mode & S_IFMT;
      return DosReport::kAccessDenied;
    }
    if ((st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
    // Looked at again here, where the new file is about to be made: a lock
    // taken since the welcome file was checked counts too.
    const HeldLock held = HeldFlockOf(st);
    if (held.error != 0) {
      lookup.Failed(Call::kStat, held.where, held.error);
      return lookup.Reported(LookupReportOf(lookup.error));
    }
    if (ListedLockConflicts(held, true)) {
      lookup.lockHolder = held.pid;
      return DosReport::kSharingViolation;
    }
    made->welcomeExisted_ = true;
    // The permission bits only: set-user-ID, set-group-ID and sticky are
    // never carried over to the new file.
    made->mode_ = st.st_mode & 0777;
    made->uid_ = st.st_uid;
    made->gid_ = st.st_gid;
  } else if (host.exists) {
    // Only a welcome file that is really gone is made afresh; a failing
    // lookup must not lose its mode and owner.
    lookup.Failed(Call::kStat, JoinHost(made->dirPath_, entry), errno);
    const DosReport failed = lookup.Reported(LookupReportOf(lookup.error));
    if (failed != DosReport::kFileNotFound) return failed;
    lookup.call = Call::kNone;
  }
  if (!made->welcomeExisted_) {
    const mode_t mask = umask(0);
    umask(mask);
    made->mode_ = 0666 & ~mask;
  }
  made->tempPath_ = JoinHost(made->dirPath_, kTemporaryName);
  lookup.code = seam.Fault(DosOperation::kCreate, made->tempPath_);
  if (lookup.code != 0) return DosReport::kDeviceError;
  made->lookup_ = lookup;
  const DosReport taken = made->TakeTemporaryFile();
  if (taken != DosReport::kOk) {
    lookup = made->lookup_;
    return taken;
  }
  // A refusal of the open: `made` removes the file as this returns.
  const DosAnswer opened = made->Open(file);
  if (opened.report == DosReport::kDeviceError) lookup.code = opened.critical;
  if (!opened.ok()) return opened.report;
  replacement = std::move(made);
  return DosReport::kOk;
}

Replacement::~Replacement() {
  Discard();
  if (dirFd_ >= 0) close(dirFd_);
}

DosReport Replacement::TakeDirectoryWriter() {
  if (TakeRights(dirWho_)) return DosReport::kOk;
  lookup_.refusal = OpenRefusal();
  lookup_.refusal.why = OpenRefusal::Why::kNoIdentity;
  lookup_.refusal.who = dirWho_;
  return InTheWay(RefusalNote(lookup_.refusal));
}

DosReport Replacement::Refuse(int16_t code) {
  lookup_.code = code;
  return DosReport::kCoded;
}

DosReport Replacement::Failing(int error, int16_t otherwise) {
  const int16_t code = DeviceLevelCode(error);
  if (code == 0) return Refuse(otherwise);
  lookup_.code = code;
  return DosReport::kDeviceError;
}

DosReport Replacement::InTheWay(const std::string& note) {
  lookup_.note = note;
  lookup_.aboutName = fullName_;
  lookup_.aboutPath = tempPath_;
  return Refuse(err::kPathFileAccessError);
}

DosReport Replacement::AnotherRun(pid_t otherRun) {
  // The run's line names the welcome file and says who installs it.
  lookup_.otherRun = otherRun;
  lookup_.lockedByOtherRun = true;
  lookup_.note = AnotherRunNote(otherRun);
  return Refuse(err::kPermissionDenied);
}

DosReport Replacement::NotMade(int error) {
  if (error == ELOOP || error == ENXIO) {
    // A link or a socket planted under the name: removed, never used.
    if (unlinkat(dirFd_, kTemporaryName, 0) == 0 || errno == ENOENT) {
      return DosReport::kOk;
    }
    lookup_.Failed(HostLookup::Call::kCreate, dirPath_, errno);
    if (DeviceLevelCode(lookup_.error) != 0) {
      return Failing(lookup_.error, err::kPathFileAccessError);
    }
    return InTheWay("something else is in the way of the temporary file");
  }
  if (error == EISDIR) {
    return InTheWay("a directory is in the way of the temporary file");
  }
  lookup_.Failed(HostLookup::Call::kCreate, dirPath_, error);
  const DosReport report = CreateReportOf(error);
  return Failing(error, report == DosReport::kNoDirectoryEntry ||
                                report == DosReport::kNoMoreHandles
                            ? err::kTooManyFiles
                            : err::kPathFileAccessError);
}

DosReport Replacement::TakeTemporaryFile() {
  // One run at a time per welcome file: the temporary file itself is the
  // lock, an open-file-description write lock held from before anything is
  // written into it until after the rename. Only a user who can write the
  // directory can make or open the file, so only one who could install can
  // hold it; the readers' flock(2) locks never meet it.
  using Call = HostLookup::Call;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DosReport writer = TakeDirectoryWriter();
    if (writer != DosReport::kOk) return writer;
    // Its owner when made: the user whose rights the directory is used
    // with.
    const uid_t me = CurrentFsUser();
    SignalHold hold;  // made and registered for removal in one step
    const int fd = openat(
        dirFd_, kTemporaryName,
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
        0600);
    if (fd < 0) {
      const DosReport refused = NotMade(errno);
      if (refused != DosReport::kOk) return refused;
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      lookup_.Failed(Call::kStat, tempPath_, error);
      return Failing(error, err::kPathFileAccessError);
    }
    const HeldLock installing = HeldOfdLockOf(st);
    if (installing.error != 0) {
      close(fd);
      lookup_.Failed(Call::kStat, installing.where, installing.error);
      return Failing(installing.error, err::kPathFileAccessError);
    }
    if (installing.held) {
      close(fd);
      return AnotherRun(installing.pid);
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != me) {
      // Not a file this user left: planted, or another's; removed.
      close(fd);
      if (unlinkat(dirFd_, kTemporaryName, 0) != 0 && errno != ENOENT) {
        return InTheWay("something else is in the way of the temporary file");
      }
      continue;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES) {
        return AnotherRun(HeldOfdLockOf(st).pid);
      }
      lookup_.Failed(Call::kCreate, dirPath_, error);
      return Failing(error, err::kPathFileAccessError);
    }
    // The lock counts only while the file is still the one of that name.
    struct stat now;
    if (fstatat(dirFd_, kTemporaryName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      close(fd);
      continue;
    }
    // A stale one left by a killed run is emptied and used (its mode is
    // the one this run gave it).
    if (ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      lookup_.Failed(Call::kCreate, dirPath_, error);
      return Failing(error, err::kPathFileAccessError);
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    fd_ = fd;
    done_ = false;
    // A signal removes it relative to the directory's descriptor, with the
    // rights it was made with, and only while the name is still this file.
    uid_t uid = 0;
    gid_t gid = 0;
    CurrentFsIds(uid, gid);
    SetCleanupFile(dirFd_, kTemporaryName, st.st_dev, st.st_ino, uid, gid);
    return DosReport::kOk;
  }
  return InTheWay("the temporary file kept changing");
}

DosAnswer Replacement::Open(std::unique_ptr<DosFile>& file) {
  const int16_t fault = seam_.Fault(DosOperation::kOpen, tempPath_);
  if (fault != 0) return FaultAnswer(HostCall::kOpen, fault);
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    DosAnswer answer;
    answer.call = HostCall::kOpen;
    answer.error = errno;
    answer.report = ReportOf(answer.error);
    answer.critical = DeviceLevelCode(answer.error);
    return answer;
  }
  file = std::make_unique<DosFile>(seam_, fd, DosAccess::kReadWrite, tempPath_);
  return DosAnswer();
}

DosReport Replacement::CommitTarget(std::string& target) {
  if (throughLink_) {
    target = targetName_;
    return DosReport::kOk;
  }
  // The host entry as it is now: its spelling is kept; one that vanished is
  // created under the upper-case DOS name.
  std::string hostName;
  Scan scan;
  const DosReport report = LookUpIn(dirFd_, welcomeComponent_, hostName, &scan);
  if (report == DosReport::kOk) {
    target = hostName;
    return DosReport::kOk;
  }
  // A listing that failed must not put a second welcome file beside the
  // old one.
  if (report != DosReport::kFileNotFound) {
    lookup_.Failed(HostLookup::Call::kList, dirPath_, scan.error);
    // At the device it is the device's code (57, 7), as every failing
    // lookup's; a refusal is 75.
    if (report == DosReport::kDeviceError) return lookup_.Reported(report);
    return Refuse(err::kPathFileAccessError);
  }
  target = welcomeComponent_;
  return DosReport::kOk;
}

DosReport Replacement::KeepOwnerAndMode() {
  struct stat now;
  if (fstat(fd_, &now) != 0) {
    lookup_.Failed(HostLookup::Call::kChange, tempPath_, errno);
    return Failing(lookup_.error, err::kPathFileAccessError);
  }
  // Nothing is called for what is kept already. Owner and group are kept
  // only where this process may set them; where not, the installed file
  // says whose it became (a warning). The run's own rights come back for
  // these two calls on the new file's descriptor alone.
  const bool owner =
      welcomeExisted_ && (now.st_uid != uid_ || now.st_gid != gid_);
  if (!owner && (now.st_mode & 07777) == mode_) return DosReport::kOk;
  TakeIdentity(FsIdentity());
  if (owner && fchown(fd_, uid_, gid_) != 0) {
    // Said once the file is in place.
  }
  if ((now.st_mode & 07777) == mode_ || fchmod(fd_, mode_) == 0) {
    return DosReport::kOk;
  }
  const int error = errno;
  // A file system that cannot set modes (FUSE, FAT) refuses it as it
  // refuses an owner: the install goes on, and the warning says so.
  if (error == ENOSYS || error == EOPNOTSUPP || error == EPERM) {
    return DosReport::kOk;
  }
  lookup_.Failed(HostLookup::Call::kChange, tempPath_, error);
  return Failing(error, err::kPathFileAccessError);
}

DosReport Replacement::Flushed() {
  lookup_.code = seam_.Fault(DosOperation::kSync, tempPath_);
  if (lookup_.code != 0) return DosReport::kDeviceError;
  if (fsync(fd_) == 0 || errno == EINVAL) return DosReport::kOk;
  const int error = errno;
  lookup_.Failed(HostLookup::Call::kSync, tempPath_, error);
  return Failing(error, error == ENOSPC || error == EDQUOT
                            ? err::kDiskFull
                            : err::kPathFileAccessError);
}

DosReport Replacement::ReadyToRename(std::string& target) {
  DosReport report = KeepOwnerAndMode();
  if (report == DosReport::kOk) report = Flushed();
  if (report == DosReport::kOk) report = TakeDirectoryWriter();
  if (report == DosReport::kOk) report = CommitTarget(target);
  if (report != DosReport::kOk) return report;
  lookup_.code = seam_.Fault(DosOperation::kRename, JoinHost(dirPath_, target));
  if (lookup_.code != 0) return DosReport::kDeviceError;
  return TakeDirectoryWriter();
}

DosReport Replacement::Commit() {
  if (done_) return DosReport::kOk;
  std::string target;
  const DosReport ready = ReadyToRename(target);
  if (ready != DosReport::kOk) {
    Discard();
    return ready;
  }
  int renameError = 0;
  {
    SignalHold hold;
    if (renameat(dirFd_, kTemporaryName, dirFd_, target.c_str()) == 0) {
      ClearCleanupFile();
      NoteWelcomeInstalled();
      done_ = true;
    } else {
      renameError = errno;
    }
  }
  if (renameError != 0) {
    lookup_.Failed(HostLookup::Call::kRename, dirPath_, renameError);
    Discard();
    return Failing(renameError, RenameCode(renameError));
  }
  struct stat made;
  if (welcomeExisted_ && fstat(fd_, &made) == 0 &&
      (made.st_uid != uid_ || made.st_gid != gid_ ||
       (made.st_mode & 07777) != mode_)) {
    warnings_.push_back(
        NotKeptWarning(JoinHost(dirPath_, target), {uid_, gid_, mode_},
                       {made.st_uid, made.st_gid, made.st_mode & 07777}));
  }
  close(fd_);
  fd_ = -1;
  // The rename itself is made durable by flushing the directory. The new
  // welcome file is in place already: a failure here is a warning, and the
  // run completes.
  if (fsync(dirFd_) != 0 && errno != EINVAL) {
    warnings_.push_back(DirectoryFlushWarning(dirPath_, errno));
  }
  close(dirFd_);
  dirFd_ = -1;
  return DosReport::kOk;
}

void Replacement::Discard() noexcept {
  if (done_) return;
  done_ = true;
  {
    SignalHold hold;
    if (dirFd_ >= 0 && TakeRights(dirWho_)) {
      unlinkat(dirFd_, kTemporaryName, 0);
    }
    ClearCleanupFile();
  }
  // Only now, with the file gone, may another run make its own: closing
  // gives up the lock.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string AnotherRunNote(int64_t otherRun) {
  std::string note = "another run is installing";
  if (otherRun > 0) note += " (process " + std::to_string(otherRun) + ")";
  return note;
}

namespace {

std::string Described(const FileKeeping& file) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
  return "owned by " + UserNameOf(file.uid) + ":" + GroupNameOf(file.gid) +
         " with mode " + mode;
}

}  // namespace

std::string NotKeptWarning(const std::string& hostPath, const FileKeeping& old,
                           const FileKeeping& made) {
  std::vector<const char*> lost;
  if (made.uid != old.uid) lost.push_back("owner");
  if (made.gid != old.gid) lost.push_back("group");
  if (made.mode != old.mode) lost.push_back("mode");
  std::string what;
  for (std::size_t i = 0; i < lost.size(); ++i) {
    if (i > 0) what += i + 1 == lost.size() ? " and " : ", ";
    what += lost[i];
  }
  return "morlaven: warning: the new welcome file " + hostPath +
         " could not keep the old one's " + what + ": it is " +
         Described(made) + ", the old one was " + Described(old) +
         "; the board may no longer read it (run as " + UserNameOf(old.uid) +
         ", or as root with CAP_CHOWN)";
}

std::string DirectoryFlushWarning(const std::string& hostDir, int error) {
  return "morlaven: warning: the new welcome file is in place, but its "
         "directory " +
         hostDir + " could not be flushed to disk (" + std::strerror(error) +
         ")";
}

}  // namespace morlaven::platform
