#include "platform/dos/host_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/host_errors.h"
#include "platform/error.h"

namespace morlaven::platform {

namespace {

bool IsUpperSpelt(const std::string& name) { return UpperAscii(name) == name; }

// The tie rule: of two host names that differ only in case, the one spelt
// in upper case wins, else the first in byte order.
bool Preferred(const std::string& candidate, const std::string& best) {
  const bool candidateUpper = IsUpperSpelt(candidate);
  const bool bestUpper = IsUpperSpelt(best);
  if (candidateUpper != bestUpper) return candidateUpper;
  return candidate < best;
}

// A listing that failed part-way: never "absent". A refusal met part-way
// is one; anything that would mean absent is a read fault.
DosReport ReadingFailed(int failed, int& error) {
  error = failed == ENOENT || failed == ENOTDIR ? EIO : failed;
  return LookupReportOf(error);
}

// Calls `visit` with each of `names` that the name rules accept ("." and
// ".." are not).
template <typename Visit>
DosReport VisitVisible(const std::vector<std::string>& names, Visit visit) {
  for (const std::string& name : names) {
    if (VisibleHostName(name)) visit(name);
  }
  return DosReport::kOk;
}

// The same for each host name of the host directory `dir`, listed by the
// link rule with the rights of whoever could have put it there: kOk, or
// what DOS reports when the directory cannot be listed (its errno in
// `error`).
template <typename Visit>
DosReport ForEachVisible(const std::string& dir, Visit visit, int& error,
                         const TrustedPaths* trusted) {
  OpenRefusal refusal;
  const TrustedPaths own;
  std::vector<std::string> names;
  bool reading = false;
  if ((trusted != nullptr ? *trusted : own)
          .List(dir, names, refusal, reading) != 0) {
    if (reading) return ReadingFailed(errno, error);
    error = errno;
    if (error == ENOENT) return DosReport::kPathNotFound;
    return LookupReportOf(error);
  }
  return VisitVisible(names, visit);
}

// The same for a directory open as `dirFd`, which it takes over.
template <typename Visit>
DosReport ForEachVisibleIn(int dirFd, Visit visit, int& error) {
  std::vector<std::string> names;
  const int read = TrustedPaths::ReadNames(dirFd, names);
  const int failed = errno;
  close(dirFd);
  if (read != 0) return ReadingFailed(failed, error);
  return VisitVisible(names, visit);
}

// The directory on the way to the absolute `path` that cannot be entered:
// the deepest one below which a look is refused; "" where none is.
std::string BlockedDirectory(const std::string& path) {
  std::string reached = "/";
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string next = path.substr(0, slash);
    struct stat st;
    if (stat(next.c_str(), &st) != 0) {
      return errno == EACCES || errno == EPERM ? reached : std::string();
    }
    reached = next;
    at = slash + 1;
  }
  return std::string();
}

// A directory listing that failed at the device: kDeviceError with its code,
// the lookup left where it stood.
DosReport Unlisted(const Scan& scan, HostLookup& seen) {
  seen.code = DeviceErrorCode(scan.error);
  return DosReport::kDeviceError;
}

}  // namespace

void HostLookup::Failed(Call what, const std::string& path, int answered) {
  call = what;
  callPath = path;
  error = answered;
  user = CurrentFsUser();
}

DosReport HostLookup::Reported(DosReport report) {
  if (report == DosReport::kDeviceError) code = DeviceErrorCode(error);
  return report;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string HostDirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

DosReport ListDirectory(const std::string& dir, Listing& listing, Scan* scan,
                        const TrustedPaths* trusted) {
  Scan ignored;
  Scan& met = scan != nullptr ? *scan : ignored;
  Listing all;
  const DosReport report = ForEachVisible(
      dir,
      [&all](const std::string& name) {
        all.emplace_back(UpperAscii(name), name);
      },
      met.error, trusted);
  if (report != DosReport::kOk) return report;
  std::sort(all.begin(), all.end());
  for (auto& [dosName, hostName] : all) {
    if (!listing.empty() && listing.back().first == dosName) {
      if (Preferred(hostName, listing.back().second)) {
        listing.back().second = hostName;
      }
      continue;
    }
    listing.emplace_back(dosName, hostName);
  }
  return DosReport::kOk;
}

namespace {

// The host entry of `component` among the names `forEach` visits.
template <typename ForEach>
DosReport LookUpWith(ForEach forEach, const Text& component,
                     std::string& hostName, Scan* scan) {
  Scan ignored;
  Scan& met = scan != nullptr ? *scan : ignored;
  const bool mayHaveExtension = component.find('.') == Text::npos;
  bool found = false;
  auto visit = [&](const std::string& name) {
    if (name.size() != component.size()) {
      // The same name with an extension, for the line of a missing file.
      if (mayHaveExtension && name.size() > component.size() + 1 &&
          name[component.size()] == '.' &&
          UpperAscii(name.substr(0, component.size())) == component &&
          (met.withExtension.empty() || name < met.withExtension)) {
        met.withExtension = name;
      }
      return;
    }
    if (UpperAscii(name) != component) return;
    if (!found || Preferred(name, hostName)) hostName = name;
    found = true;
  };
  const DosReport report = forEach(visit, met.error);
  if (report != DosReport::kOk) return report;
  return found ? DosReport::kOk : DosReport::kFileNotFound;
}

}  // namespace

DosReport LookUp(const std::string& dir, const Text& component,
                 std::string& hostName, Scan* scan,
                 const TrustedPaths* trusted) {
  return LookUpWith(
      [&dir, trusted](auto visit, int& error) {
        return ForEachVisible(dir, visit, error, trusted);
      },
      component, hostName, scan);
}

DosReport LookUpIn(int dirFd, const Text& component, std::string& hostName,
                   Scan* scan) {
  return LookUpWith(
      [dirFd](auto visit, int& error) {
        const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
          error = errno;
          return LookupReportOf(error);
        }
        return ForEachVisibleIn(fd, visit, error);
      },
      component, hostName, scan);
}

HostResolver::HostResolver(const DriveMap& drives, const DosNames& names,
                           const TrustedPaths& trusted)
    : drives_(drives), names_(names), trusted_(trusted) {}

DosReport HostResolver::Resolve(const Text& fullName, HostName& host,
                                HostLookup& seen) const {
  using End = HostLookup::End;
  using Call = HostLookup::Call;
  seen = HostLookup();
  seen.fullName = fullName;
  seen.drive = fullName[0];
  seen.drives = drives_.source;
  if (!drives_.Mapped(seen.drive)) {
    seen.end = End::kUnmappedDrive;
    return DosReport::kPathNotFound;
  }
  std::string dir = drives_.HostDir(seen.drive);
  seen.reached = dir;
  // Until it is known otherwise, what cannot be looked into is unreadable.
  seen.end = End::kUnreadable;
  struct stat st;
  OpenRefusal refusal;
  if (trusted_.Stat(dir, st, refusal) != 0) {
    const int error = errno;
    if (refusal.why != OpenRefusal::Why::kNone) {
      // The drive's own directory is reached by the same rule.
      seen.refusal = refusal;
      return DosReport::kAccessDenied;
    }
    seen.end = End::kDriveMissing;
    seen.code = err::kDiskNotReady;
    const std::string blocked =
        error == EACCES || error == EPERM ? BlockedDirectory(dir) : "";
    if (!blocked.empty()) {
      seen.Failed(Call::kEnter, blocked, error);
    } else {
      seen.Failed(Call::kStat, dir, error);
    }
    // A drive whose directory is missing or out of reach is not ready
    // (71), a device-level error, as is a failing lookup (its own code).
    const DosReport report = LookupReportOf(error);
    if (report == DosReport::kNoMoreHandles || report == DosReport::kBadName) {
      seen.end = End::kUnreadable;
      seen.code = 0;
      return report;
    }
    if (report == DosReport::kDeviceError) seen.code = DeviceErrorCode(error);
    return DosReport::kDeviceError;
  }
  if (!S_ISDIR(st.st_mode)) {
    seen.end = End::kDriveMissing;
    seen.code = err::kDiskNotReady;
    seen.Failed(Call::kStat, dir, ENOTDIR);
    return DosReport::kDeviceError;
  }
  const std::vector<Text> components = SplitBackslash(fullName.substr(3));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    seen.missing = components[i];
    // Wildcards in a directory component match nothing.
    if (HasWildcard(components[i])) {
      seen.end = End::kNoSuchDirectory;
      return DosReport::kPathNotFound;
    }
    std::string hostName;
    Scan scan;
    const DosReport report =
        LookUp(dir, components[i], hostName, &scan, &trusted_);
    // A listing that fails at the device is said as the directory it
    // stopped in, with no host call.
    if (report == DosReport::kDeviceError) return Unlisted(scan, seen);
    if (scan.error != 0) seen.Failed(Call::kList, dir, scan.error);
    if (report == DosReport::kFileNotFound ||
        report == DosReport::kPathNotFound) {
      seen.end = End::kNoSuchDirectory;
      return DosReport::kPathNotFound;
    }
    if (report != DosReport::kOk) return report;
    const std::string next = JoinHost(dir, hostName);
    bool isDirectory = false;
    if (trusted_.Stat(next, st, seen.refusal) == 0) {
      isDirectory = S_ISDIR(st.st_mode);
    } else if (seen.refusal.why != OpenRefusal::Why::kNone) {
      // A link the rule does not follow is not looked through.
      seen.missing = hostName;
      return DosReport::kAccessDenied;
    } else {
      // Gone meanwhile is not found; any other failure is answered.
      const int error = errno;
      seen.Failed(
          error == EACCES || error == EPERM ? Call::kEnter : Call::kStat,
          error == EACCES || error == EPERM ? dir : next, error);
      const DosReport failed = seen.Reported(LookupReportOf(error));
      if (failed != DosReport::kFileNotFound) return failed;
    }
    if (!isDirectory) {
      seen.missing = hostName;
      seen.end = End::kNotADirectory;
      return DosReport::kPathNotFound;
    }
    dir = next;
    seen.reached = dir;
    seen.call = Call::kNone;
    seen.error = 0;
  }
  seen.missing.clear();
  host = HostName();
  host.dir = dir;
  if (components.empty()) {
    host.path = dir;
    host.exists = true;
    seen.end = End::kFound;
    seen.hostPath = dir;
    return DosReport::kOk;
  }
  host.component = components.back();
  if (HasWildcard(host.component)) {
    seen.end = End::kNoSuchFile;
    return DosReport::kOk;
  }
  std::string hostName;
  Scan scan;
  const DosReport report =
      LookUp(dir, host.component, hostName, &scan, &trusted_);
  if (report == DosReport::kDeviceError) return Unlisted(scan, seen);
  if (scan.error != 0) seen.Failed(Call::kList, dir, scan.error);
  if (report == DosReport::kOk) {
    host.path = JoinHost(dir, hostName);
    host.exists = true;
    seen.end = End::kFound;
    seen.hostPath = host.path;
  } else if (report == DosReport::kFileNotFound) {
    host.path = JoinHost(dir, host.component);  // the name it is created by
    seen.missing = host.component;
    seen.withExtension = scan.withExtension;
    seen.end = End::kNoSuchFile;
  } else {
    return report;
  }
  return DosReport::kOk;
}

HostLookup HostResolver::NameLookup(const Text& name, NameUse use) const {
  HostLookup found;
  found.drives = drives_.source;
  const int16_t refused = names_.FullName(name, use, found.fullName);
  if (refused != 0) {
    found.code = refused;
    found.end = HostLookup::End::kBadName;
    if (refused == err::kDeviceUnavailable && name.size() >= 2 &&
        name[1] == ':' && !drives_.Mapped(name[0])) {
      found.drive = UpperAscii(name[0]);
      found.end = HostLookup::End::kUnmappedDrive;
    }
    return found;
  }
  found.drive = found.fullName[0];
  found.end = drives_.Mapped(found.drive) ? HostLookup::End::kNoSuchFile
                                          : HostLookup::End::kUnmappedDrive;
  return found;
}

HostLookup HostResolver::Locate(const Text& name, NameUse use) const {
  HostLookup found = NameLookup(name, use);
  if (found.fullName.empty() || found.end == HostLookup::End::kUnmappedDrive) {
    return found;
  }
  HostName host;
  HostLookup seen;
  const DosReport report = Resolve(found.fullName, host, seen);
  // A lookup that failed at the device ends where it stood: a directory
  // that cannot be looked into (kUnreadable), a drive not ready.
  if (report == DosReport::kDeviceError) return seen;
  if (report == DosReport::kOk && host.exists) {
    struct stat st;
    if (trusted_.Stat(host.path, st, seen.refusal) == 0) {
      seen.size = static_cast<int64_t>(st.st_size);
      seen.plainFile = S_ISREG(st.st_mode);
      seen.readOnly = (st.st_mode & S_IWUSR) == 0;
    }
  }
  return seen;
}

}  // namespace morlaven::platform
