#pragma once
// Host-name matching: the host entry a DOS component stands for, found
// without regard to case, the listing of a directory by DOS name, and the
// resolver that takes a full name to its host entry.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/host_lookup.h"
#include "platform/text.h"
#include "platform/trusted_open.h"

namespace morlaven::platform {

std::string JoinHost(const std::string& dir, const std::string& name);

// The host directory of a path ("." for a bare name).
std::string HostDirOf(const std::string& path);

// DOS name -> the host name that wins it, in DOS-name order.
using Listing = std::vector<std::pair<Text, std::string>>;

// What a directory scan met besides the names: the errno of a listing that
// failed, and a host name that is the looked-for component with an
// extension added (SATG.ANS for SATG), the first in byte order.
struct Scan {
  int error = 0;
  std::string withExtension;
};

// The names DOS sees in a host directory: kOk, or what DOS reports when the
// directory cannot be listed.
DosReport ListDirectory(const std::string& dir, Listing& listing,
                        Scan* scan = nullptr,
                        const TrustedPaths* trusted = nullptr);

// The host entry of one DOS component in a host directory: kOk with its
// name, kFileNotFound, or what listing the directory reported.
DosReport LookUp(const std::string& dir, const Text& component,
                 std::string& hostName, Scan* scan = nullptr,
                 const TrustedPaths* trusted = nullptr);

// The same in the directory open as `dirFd`, listed with the rights taken.
DosReport LookUpIn(int dirFd, const Text& component, std::string& hostName,
                   Scan* scan = nullptr);

// The host entry of a full name.
struct HostName {
  std::string dir;   // host directory of the last component
  std::string path;  // host path of the entry (upper-case when missing)
  Text component;    // the last DOS component ("" for a drive's root)
  bool exists = false;
};

// Full DOS names to host entries, over a drive map, links followed by the
// rule of `trusted`; `drives`, `names` and `trusted` outlive the resolver.
class HostResolver {
 public:
  HostResolver(const DriveMap& drives, const DosNames& names,
               const TrustedPaths& trusted);

  // The host entry of a full name: kOk (the entry, or the name it is
  // created by), or what DOS reports; a drive that is not ready, or a
  // lookup that fails at the device, is kDeviceError with its code (71,
  // 57, 7, 70) in `seen.code`. `seen` is filled as the lookup goes, so that
  // it tells where it ended and which host call failed.
  DosReport Resolve(const Text& fullName, HostName& host,
                    HostLookup& seen) const;

  // Where the lookup of `name` ends on the host (kUnreadable or
  // kDriveMissing, with the code, where it failed at the device); only
  // looks (stat, directory listings).
  HostLookup Locate(const Text& name, NameUse use) const;

  // What the name rules alone say of `name`, with no look on the host:
  // the lookup of a failure met before any host call.
  HostLookup NameLookup(const Text& name, NameUse use) const;

 private:
  const DriveMap& drives_;
  const DosNames& names_;
  const TrustedPaths& trusted_;
};

}  // namespace morlaven::platform
