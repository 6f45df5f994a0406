#include "platform/dos/host_names.h"

#include <dirent.h>
#include <sys/stat.h>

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

// Calls `visit` with each host name of a directory that the name rules
// accept ("." and ".." are not): kOk, or what DOS reports when the directory
// cannot be listed.
template <typename Visit>
DosReport ForEachVisible(const std::string& dir, Visit visit) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    const int error = errno;
    if (error == ENOENT) return DosReport::kPathNotFound;
    return LookupReportOf(error);
  }
  // A listing cut short by a failing read would make a present name look
  // absent: the failure is raised instead.
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (VisibleHostName(name)) visit(name);
  }
  const int error = errno;
  closedir(stream);
  if (error != 0) LookupReportOf(error == ENOENT ? EIO : error);
  return DosReport::kOk;
}

}  // namespace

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

DosReport ListDirectory(const std::string& dir, Listing& listing) {
  Listing all;
  const DosReport report = ForEachVisible(dir, [&all](const std::string& name) {
    all.emplace_back(UpperAscii(name), name);
  });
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

DosReport LookUp(const std::string& dir, const Text& component,
                 std::string& hostName) {
  bool found = false;
  const DosReport report = ForEachVisible(dir, [&](const std::string& name) {
    if (name.size() != component.size() || UpperAscii(name) != component) {
      return;
    }
    if (!found || Preferred(name, hostName)) hostName = name;
    found = true;
  });
  if (report != DosReport::kOk) return report;
  return found ? DosReport::kOk : DosReport::kFileNotFound;
}

HostResolver::HostResolver(const DriveMap& drives, const DosNames& names)
    : drives_(drives), names_(names) {}

DosReport HostResolver::Resolve(const Text& fullName, HostName& host,
                                LookupTrace* trace) const {
  LookupTrace ignored;
  LookupTrace& seen = trace != nullptr ? *trace : ignored;
  const char drive = fullName[0];
  if (!drives_.Mapped(drive)) return DosReport::kPathNotFound;
  std::string dir = drives_.HostDir(drive);
  seen.reached = dir;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    const int error = errno;
    // A drive whose directory is missing or out of reach is not ready;
    // a failing lookup is raised.
    const DosReport report = LookupReportOf(error);
    if (report == DosReport::kNoMoreHandles || report == DosReport::kBadName) {
      return report;
    }
    Raise(err::kDiskNotReady);
  }
  if (!S_ISDIR(st.st_mode)) Raise(err::kDiskNotReady);
  const std::vector<Text> components = SplitBackslash(fullName.substr(3));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    seen.missing = components[i];
    // Wildcards in a directory component match nothing.
    if (HasWildcard(components[i])) return DosReport::kPathNotFound;
    std::string hostName;
    const DosReport report = LookUp(dir, components[i], hostName);
    if (report == DosReport::kFileNotFound) return DosReport::kPathNotFound;
    if (report != DosReport::kOk) return report;
    const std::string next = JoinHost(dir, hostName);
    bool isDirectory = false;
    if (stat(next.c_str(), &st) == 0) {
      isDirectory = S_ISDIR(st.st_mode);
    } else {
      // Gone meanwhile is not found; any other failure is raised.
      const DosReport failed = LookupReportOf(errno);
      if (failed != DosReport::kFileNotFound) return failed;
    }
    if (!isDirectory) {
      seen.missing = hostName;
      seen.notADirectory = true;
      return DosReport::kPathNotFound;
    }
    dir = next;
    seen.reached = dir;
  }
  seen.missing.clear();
  host = HostName();
  host.dir = dir;
  if (components.empty()) {
    host.path = dir;
    host.exists = true;
    return DosReport::kOk;
  }
  host.component = components.back();
  if (HasWildcard(host.component)) return DosReport::kOk;
  std::string hostName;
  const DosReport report = LookUp(dir, host.component, hostName);
  if (report == DosReport::kOk) {
    host.path = JoinHost(dir, hostName);
    host.exists = true;
  } else if (report == DosReport::kFileNotFound) {
    host.path = JoinHost(dir, host.component);  // the name it is created by
    seen.missing = host.component;
  } else {
    return report;
  }
  return DosReport::kOk;
}

HostLookup HostResolver::Locate(const Text& name, NameUse use) const {
  HostLookup found;
  try {
    found.fullName = names_.FullName(name, use);
  } catch (const ErrorCode& refused) {
    found.code = refused.code();
    found.end = HostLookup::End::kBadName;
    if (refused.code() == err::kDeviceUnavailable && name.size() >= 2 &&
        name[1] == ':' && !drives_.Mapped(name[0])) {
      found.drive = UpperAscii(name[0]);
      found.end = HostLookup::End::kUnmappedDrive;
    }
    return found;
  }
  found.drive = found.fullName[0];
  if (!drives_.Mapped(found.drive)) {
    found.end = HostLookup::End::kUnmappedDrive;
    return found;
  }
  HostName host;
  LookupTrace trace;
  DosReport report = DosReport::kOther;
  try {
    report = Resolve(found.fullName, host, &trace);
  } catch (const ErrorCode& failed) {
    found.code = failed.code();
    found.reached = trace.reached;
    found.end = failed.code() == err::kDiskNotReady
                    ? HostLookup::End::kDriveMissing
                    : HostLookup::End::kUnreadable;
    return found;
  }
  found.reached = trace.reached;
  found.missing = trace.missing;
  switch (report) {
    case DosReport::kOk:
      break;
    case DosReport::kPathNotFound:
      found.end = trace.notADirectory ? HostLookup::End::kNotADirectory
                                      : HostLookup::End::kNoSuchDirectory;
      return found;
    default:
      found.end = HostLookup::End::kUnreadable;
      return found;
  }
  if (!host.exists) {
    found.end = HostLookup::End::kNoSuchFile;
    return found;
  }
  found.end = HostLookup::End::kFound;
  found.hostPath = host.path;
  struct stat st;
  if (stat(host.path.c_str(), &st) == 0) {
    found.size = static_cast<int64_t>(st.st_size);
    found.plainFile = S_ISREG(st.st_mode);
    found.readOnly = (st.st_mode & S_IWUSR) == 0;
  }
  return found;
}

}  // namespace morlaven::platform
