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
    : drives_(drives) {
  if (!drives_.Mapped('C')) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (drives_.Mapped(letter)) {
        currentDrive_ = letter;
        break;
      }
    }
  }
  const std::string cwd = LexicalDir(hostCwd);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!drives_.Mapped(letter)) continue;
    std::vector<std::string> roots = {LexicalDir(drives_.HostDir(letter))};
    if (char* real = realpath(roots[0].c_str(), nullptr)) {
      roots.push_back(real);
      free(real);
    }
    for (const std::string& root : roots) {
      std::string below;
      if (cwd == root) {
        below.clear();
      } else if (root == "/" && cwd.size() > 1 && cwd[0] == '/') {
        below = cwd.substr(1);
      } else if (cwd.size() > root.size() &&
                 cwd.compare(0, root.size(), root) == 0 &&
                 cwd[root.size()] == '/') {
        below = cwd.substr(root.size() + 1);
      } else {
        continue;
      }
      // Every component below the drive's directory must be a DOS name.
      Text dos;
      bool valid = true;
      std::size_t start = 0;
      while (start < below.size()) {
        std::size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(start, end - start);
        start = end + 1;
        if (!VisibleHostName(part)) {
          valid = false;
          break;
        }
        if (!dos.empty()) dos += '\\';
        dos += UpperAscii(part);
      }
      if (valid) {
        currentDirs_[static_cast<std::size_t>(DriveIndex(letter))] = dos;
        break;
      }
    }
  }
}

bool DosFileSystem::LockedByOther(int fd, bool forWriting) const {
  if (inspectOnly_) return ListedLockConflicts(HeldFlock(fd), forWriting);
  return platform::LockedByOther(fd, forWriting);
}

bool DosFileSystem::LockedByOther(const std::string& path) const {
  if (inspectOnly_) return ListedLockConflicts(HeldFlock(path), true);
  return platform::LockedByOther(path);
}

const Text& DosFileSystem::CurrentDirectory(char drive) const {
  return currentDirs_[static_cast<std::size_t>(DriveIndex(drive))];
}

void DosFileSystem::CheckFault(DosOperation operation,
                               const std::string& hostPath) const {
  if (!faultHook_) return;
  const int16_t code = faultHook_(operation, hostPath);
  if (code != 0) Raise(code);
}
DosReport DosFileSystem::Open(const Text& fullName, DosAccess access,
                              bool truncate, std::unique_ptr<DosFile>& file) {
  HostName host;
  const DosReport resolved = Resolve(fullName, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;  // a root
  if (!host.exists) return DosReport::kFileNotFound;
  CheckFault(DosOperation::kOpen, host.path);
  struct stat st;
  if (stat(host.path.c_str(), &st) != 0) return LookupReportOf(errno);
  if (!S_ISREG(st.st_mode)) return DosReport::kAccessDenied;
  const bool writing = access != DosAccess::kRead;
  if (writing && inspectOnly_) return DosReport::kAccessDenied;
  // Read-only is the owner-write bit, for root as well.
  if (writing && (st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= access == DosAccess::kRead    ? O_RDONLY
           : access == DosAccess::kWrite ? O_WRONLY
                                         : O_RDWR;
  int fd = open(host.path.c_str(), flags);
  // On a read-only file system a file asked for reading and writing opens
  // for reading, as DOS opens one on a write-protected disk; a write then
  // raises 70.
  const bool writeProtected =
      fd < 0 && errno == EROFS && access == DosAccess::kReadWrite;
  if (writeProtected) {
    fd = open(host.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return ReportOf(errno);
  if (LockedByOther(fd, writing)) {
    close(fd);
    return DosReport::kSharingViolation;
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return ReportOf(error);
  }
  file = std::make_unique<DosFile>(*this, fd, access, host.path);
  if (writeProtected) file->SetWriteProtected();
  return DosReport::kOk;
}

DosReport DosFileSystem::Create(const Text& fullName) {
  HostName host;
  const DosReport resolved = Resolve(fullName, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;
  if (host.exists) return DosReport::kOk;
  // A name no lookup could find again (more than eight characters before
  // its dot) is not made.
  if (!VisibleHostName(host.component)) return DosReport::kBadName;
  if (inspectOnly_) return DosReport::kAccessDenied;
  CheckFault(DosOperation::kCreate, host.path);
  const int fd = open(host.path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return DosReport::kOk;  // made meanwhile
    return CreateReportOf(errno);
  }
  if (close(fd) != 0 && errno != EINTR) RaiseDeviceLevel(errno);
  return DosReport::kOk;
}

DosReport DosFileSystem::Delete(const Text& fullPattern, bool checkOnly) {
  HostName host;
  const DosReport resolved = Resolve(fullPattern, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kFileNotFound;
  Listing listing;
  const DosReport listed = ListDirectory(host.dir, listing);
  if (listed != DosReport::kOk) return listed;
  struct Match {
    std::string path;
    mode_t mode;
  };
  std::vector<Match> matches;
  for (const auto& [dosName, hostName] : listing) {
    if (!ComponentMatches(host.component, dosName)) continue;
    const std::string path = JoinHost(host.dir, hostName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      // Gone meanwhile: not a match; any other failure is raised.
      const DosReport failed = LookupReportOf(errno);
      if (failed == DosReport::kFileNotFound) continue;
      return failed;
    }
    if (!S_ISREG(st.st_mode)) continue;
    matches.push_back({path, st.st_mode});
  }
  if (matches.empty()) return DosReport::kFileNotFound;
  // Everything is checked before anything is removed.
  for (const Match& match : matches) {
    CheckFault(DosOperation::kDelete, match.path);
    if ((match.mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
    if (LockedByOther(match.path)) return DosReport::kSharingViolation;
  }
  if (checkOnly) {
    if (faccessat(AT_FDCWD, host.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return ReportOf(errno);  // EROFS is raised as a write-protected disk
    }
    return DosReport::kOk;
  }
  if (inspectOnly_) return DosReport::kAccessDenied;
  for (const Match& match : matches) {
    if (unlink(match.path.c_str()) != 0 && errno != ENOENT) {
      return ReportOf(errno);
    }
  }
  return DosReport::kOk;
}

}  // namespace morlaven::platform
