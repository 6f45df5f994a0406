#include "platform/dos/replacement.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
#include "platform/signals.h"

namespace morlaven::platform {

namespace {

constexpr const char* kTemporaryName = "MORLAVEN.$$$";

}  // namespace

DosReport Replacement::Create(const FaultSeam& seam,
                              std::vector<std::string>& warnings,
                              const Text& welcomeFullName, const HostName& host,
                              HostLookup& lookup,
                              std::unique_ptr<Replacement>& replacement,
                              std::unique_ptr<DosFile>& file) {
  using Call = HostLookup::Call;
  std::unique_ptr<Replacement> made(new Replacement(seam, warnings));
  made->welcomeComponent_ = host.component;
  made->fullName_ = SplitLast(welcomeFullName).first + "\\" + kTemporaryName;
  made->dirPath_ = host.dir;
  if (host.exists) {
    // A symlink stays: its final target is what gets replaced.
    std::string path = host.path;
    struct stat link;
    for (int depth = 0; depth < 40; ++depth) {
      if (lstat(path.c_str(), &link) != 0) {
        // A dangling link's target is created; any other failure is raised.
        lookup.Failed(Call::kStat, path, errno);
        const DosReport failed = LookupReportOf(lookup.error);
        if (failed == DosReport::kFileNotFound) break;
        return failed;
      }
      if (!S_ISLNK(link.st_mode)) break;
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = readlink(path.c_str(), target.data(), PATH_MAX);
      if (n <= 0) {
        lookup.Failed(Call::kStat, path, errno);
        return ReportOf(lookup.error);
      }
      std::string next(target.data(), static_cast<std::size_t>(n));
      if (next[0] != '/') next = JoinHost(HostDirOf(path), next);
      path = next;
      made->targetPath_ = path;
    }
    lookup.call = Call::kNone;
    if (!made->targetPath_.empty()) made->dirPath_ = HostDirOf(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      // Only a welcome file that is really gone is made afresh; a failing
      // lookup must not lose its mode and owner.
      lookup.Failed(Call::kStat, path, errno);
      const DosReport failed = LookupReportOf(lookup.error);
      if (failed != DosReport::kFileNotFound) return failed;
      lookup.call = Call::kNone;
    } else {
      lookup.size = static_cast<int64_t>(st.st_size);
      lookup.plainFile = S_ISREG(st.st_mode);
      lookup.readOnly = (st.st_mode & S_IWUSR) == 0;
      if (!S_ISREG(st.st_mode)) return DosReport::kAccessDenied;
      if ((st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
      if (LockedByOther(path)) {
        lookup.lockHolder = HeldFlock(path).pid;
        return DosReport::kSharingViolation;
      }
      made->welcomeExisted_ = true;
      made->mode_ = st.st_mode & 07777;
      made->uid_ = st.st_uid;
      made->gid_ = st.st_gid;
    }
  }
  if (!made->welcomeExisted_) {
    const mode_t mask = umask(0);
    umask(mask);
    made->mode_ = 0666 & ~mask;
  }
  made->tempPath_ = JoinHost(made->dirPath_, kTemporaryName);
  made->lookup_ = lookup;
  seam.CheckFault(DosOperation::kCreate, made->tempPath_);
  // One run at a time per welcome file: the directory is locked from
  // before the temporary file is made until after the rename, so a second
  // run touches nothing of the first one's.
  made->done_ = true;  // nothing of ours to remove until it is made
  try {
    made->LockDirectory();
  } catch (const ErrorCode&) {
    lookup = made->lookup_;
    throw;
  }
  {
    // Made and registered for removal in one step that no signal splits.
    SignalHold hold;
    // A stale temporary file is removed rather than opened, so that
    // nothing planted under its name is followed.
    if (unlink(made->tempPath_.c_str()) != 0 && errno != ENOENT) {
      lookup.Failed(Call::kCreate, made->dirPath_, errno);
      return CreateReportOf(lookup.error);
    }
    const int fd = open(
        made->tempPath_.c_str(),
        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
      lookup.Failed(Call::kCreate, made->dirPath_, errno);
      return CreateReportOf(lookup.error);
    }
    made->fd_ = fd;
    made->done_ = false;
    SetCleanupFile(made->tempPath_.c_str());
  }
  const DosReport opened = made->Open(file);
  if (opened != DosReport::kOk) return opened;  // `made` removes it
  replacement = std::move(made);
  return DosReport::kOk;
}

Replacement::~Replacement() {
  Discard();
  if (lockFd_ >= 0) close(lockFd_);
}

void Replacement::LockDirectory() {
  lockFd_ =
      open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (lockFd_ < 0) {
    const int error = errno;
    lookup_.Failed(HostLookup::Call::kList, dirPath_, error);
    RaiseDeviceLevel(error);
    Raise(err::kPathFileAccessError);
  }
  if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return;
  const int error = errno;
  if (error != EWOULDBLOCK) {
    lookup_.Failed(HostLookup::Call::kList, dirPath_, error);
    RaiseDeviceLevel(error);
    Raise(err::kPathFileAccessError);
  }
  // The run's line names the welcome file and says who installs it.
  FailureDetail detail;
  detail.otherRun = HeldFlock(lockFd_).pid;
  detail.note = AnotherRunNote(detail.otherRun);
  Raise(err::kPermissionDenied, std::move(detail));
}

DosReport Replacement::Open(std::unique_ptr<DosFile>& file) {
  seam_.CheckFault(DosOperation::kOpen, tempPath_);
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ReportOf(errno);
  file = std::make_unique<DosFile>(seam_, fd, DosAccess::kReadWrite, tempPath_);
  return DosReport::kOk;
}

std::string Replacement::CommitTarget() const {
  if (!targetPath_.empty()) return targetPath_;
  // The host entry as it is now: its spelling is kept; one that vanished is
  // created under the upper-case DOS name.
  std::string hostName;
  Scan scan;
  const DosReport report = LookUp(dirPath_, welcomeComponent_, hostName, &scan);
  if (report == DosReport::kOk) return JoinHost(dirPath_, hostName);
  // A listing that failed must not put a second welcome file beside the
  // old one.
  if (report != DosReport::kFileNotFound) {
    lookup_.Failed(HostLookup::Call::kList, dirPath_, scan.error);
    Raise(err::kPathFileAccessError);
  }
  return JoinHost(dirPath_, welcomeComponent_);
}

void Replacement::Commit() {
  if (done_) return;
  using Call = HostLookup::Call;
  std::string target;
  try {
    // Owner and group are kept only where this process may set them; where
    // not, the installed file says whose it became (a warning).
    if (welcomeExisted_ && fchown(fd_, uid_, gid_) != 0) {
      // Said once the file is in place.
    }
    if (fchmod(fd_, mode_) != 0) {
      lookup_.Failed(Call::kChange, tempPath_, errno);
      RaiseDeviceLevel(lookup_.error);
      Raise(err::kPathFileAccessError);
    }
    seam_.CheckFault(DosOperation::kSync, tempPath_);
    if (fsync(fd_) != 0 && errno != EINVAL) {
      const int error = errno;
      lookup_.Failed(Call::kSync, tempPath_, error);
      if (error == ENOSPC || error == EDQUOT) Raise(err::kDiskFull);
      RaiseDeviceLevel(error);
      Raise(err::kPathFileAccessError);
    }
    target = CommitTarget();
    seam_.CheckFault(DosOperation::kRename, target);
  } catch (...) {
    Discard();
    throw;
  }
  int renameError = 0;
  {
    SignalHold hold;
    if (rename(tempPath_.c_str(), target.c_str()) == 0) {
      SetCleanupFile(nullptr);
      NoteWelcomeInstalled();
      done_ = true;
    } else {
      renameError = errno;
    }
  }
  if (renameError != 0) {
    lookup_.Failed(Call::kRename, dirPath_, renameError);
    Discard();
    RaiseDeviceLevel(renameError);
    switch (renameError) {
      case ENOSPC:
        Raise(err::kTooManyFiles);  // no directory entry can be made
      case EDQUOT:
        Raise(err::kDiskFull);
      case ENOENT:
      case ENOTDIR:
        Raise(err::kPathNotFound);
      default:
        Raise(err::kPathFileAccessError);
    }
  }
  struct stat made;
  if (welcomeExisted_ && fstat(fd_, &made) == 0 &&
      (made.st_uid != uid_ || made.st_gid != gid_ ||
       (made.st_mode & 07777) != mode_)) {
    warnings_.push_back(
        NotKeptWarning(target, {uid_, gid_, mode_},
                       {made.st_uid, made.st_gid, made.st_mode & 07777}));
  }
  close(fd_);
  fd_ = -1;
  // The rename itself is made durable by flushing the directory. The new
  // welcome file is in place already: a failure here is a warning, and the
  // run completes.
  if (fsync(lockFd_) != 0 && errno != EINVAL) {
    warnings_.push_back(DirectoryFlushWarning(dirPath_, errno));
  }
  close(lockFd_);
  lockFd_ = -1;
}

void Replacement::Discard() noexcept {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  {
    SignalHold hold;
    unlink(tempPath_.c_str());
    SetCleanupFile(nullptr);
  }
  // Only now may another run make its own temporary file.
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

std::string AnotherRunNote(int64_t otherRun) {
  std::string note = "another run is installing";
  if (otherRun > 0) note += " (process " + std::to_string(otherRun) + ")";
  return note;
}

namespace {

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* found = getgrgid(gid);
  return found != nullptr ? found->gr_name : std::to_string(gid);
}

std::string Described(const FileKeeping& file) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
  return "owned by " + UserName(file.uid) + ":" + GroupName(file.gid) +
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
         "; the board may no longer read it (run as " + UserName(old.uid) +
         ", or as root with CAP_CHOWN)";
}

std::string DirectoryFlushWarning(const std::string& hostDir, int error) {
  return "morlaven: warning: the new welcome file is in place, but its "
         "directory " +
         hostDir + " could not be flushed to disk (" + std::strerror(error) +
         ")";
}

}  // namespace morlaven::platform
