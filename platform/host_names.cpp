/*
 * Finds host files for DOS names by comparing directory entries with ASCII case folded. Resolve
 * checks the drive's directory, then walks down the components, joining the host name that LookUp
 * finds to the path. ListDirectory and LookUp share one directory scan and one tie rule, so both
 * choose the same entry when names differ only in case. Ordinary failures come back as a
 * DosReport; device-level ones are thrown.
 */
#include "platform/host_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_files.h"
#include "platform/error.h"
#include "platform/host_errors.h"

namespace morlaven::platform {

namespace {

bool IsUpperSpelt(const std::string& name) { return UpperAscii(name) == name; }

// The tie rule: of two host names that differ only in case, the one spelt
// in upper case wins, else the first in byte order.
bool Preferred(const std::string& candidate, const std::string& best) {
  // README beats Readme; of Readme and readMe neither is all upper case, so Readme wins because R
  // sorts before r.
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
    // A missing directory is a path error here, which leaves kFileNotFound free to mean that
    // LookUp found no match.
    if (error == ENOENT) return DosReport::kPathNotFound;
    return ReportOf(error);
  }
  // readdir returns null both at the end and on error, and only errno tells them apart; it is
  // saved below before closedir can change it.
  errno = 0;
  while (dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (VisibleHostName(name)) visit(name);
  }
  const int error = errno;
  closedir(stream);
  if (error != 0) RaiseDeviceLevel(error);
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
  // Sorting puts equal DOS names side by side, so comparing with the last kept entry is enough to
  // drop duplicates. Entries are appended, so the listing must come in empty.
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
    // The component must already be in upper case, since only the host name is folded.
    if (name.size() != component.size() || UpperAscii(name) != component) {
      return;
    }
    if (!found || Preferred(name, hostName)) hostName = name;
    found = true;
  });
  if (report != DosReport::kOk) return report;
  return found ? DosReport::kOk : DosReport::kFileNotFound;
}

// The components begin at index 3, after a prefix such as C:\, so C:\A\B.TXT walks into A and then
// looks up B.TXT.
DosReport DosFileSystem::Resolve(const Text& fullName, HostName& host) const {
  const char drive = fullName[0];
  if (!drives_.Mapped(drive)) return DosReport::kPathNotFound;
  std::string dir = drives_.HostDir(drive);
  struct stat st;
  // A successful stat on a non-directory sets no errno, so without this reset a stale EIO would be
  // taken for a device error.
  errno = 0;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (errno == EIO) Raise(err::kDeviceIoError);
    Raise(err::kDiskNotReady);  // a drive whose directory is missing
  }
  const std::vector<Text> components = SplitBackslash(fullName.substr(3));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    // Wildcards in a directory component match nothing.
    if (HasWildcard(components[i])) return DosReport::kPathNotFound;
    std::string hostName;
    const DosReport report = LookUp(dir, components[i], hostName);
    if (report == DosReport::kFileNotFound) return DosReport::kPathNotFound;
    if (report != DosReport::kOk) return report;
    const std::string next = JoinHost(dir, hostName);
    errno = 0;
    if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (errno == EIO) Raise(err::kDeviceIoError);
      return DosReport::kPathNotFound;
    }
    dir = next;
  }
  host = HostName();
  host.dir = dir;
  if (components.empty()) {
    host.path = dir;
    host.exists = true;
    return DosReport::kOk;
  }
  host.component = components.back();
  // A wildcard stays in host.component for the caller to match; path and exists keep their initial
  // values.
  if (HasWildcard(host.component)) return DosReport::kOk;
  std::string hostName;
  const DosReport report = LookUp(dir, host.component, hostName);
  if (report == DosReport::kOk) {
    host.path = JoinHost(dir, hostName);
    host.exists = true;
  } else if (report == DosReport::kFileNotFound) {
    host.path = JoinHost(dir, host.component);  // the name it is created by
  } else {
    return report;
  }
  return DosReport::kOk;
}

}  // namespace morlaven::platform
