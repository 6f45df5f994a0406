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
#include "platform/text.h"

namespace morlaven::platform {

std::string JoinHost(const std::string& dir, const std::string& name);

// The host directory of a path ("." for a bare name).
std::string HostDirOf(const std::string& path);

// DOS name -> the host name that wins it, in DOS-name order.
using Listing = std::vector<std::pair<Text, std::string>>;

// The names DOS sees in a host directory: kOk, or what DOS reports when the
// directory cannot be listed.
DosReport ListDirectory(const std::string& dir, Listing& listing);

// The host entry of one DOS component in a host directory: kOk with its
// name, kFileNotFound, or what listing the directory reported.
DosReport LookUp(const std::string& dir, const Text& component,
                 std::string& hostName);

// Where the host lookup of a DOS name ends, for the standard-error line and
// the read-only check: the entry it found, or the deepest host directory it
// reached and what was missing there.
struct HostLookup {
  enum class End : uint8_t {
    kFound,            // hostPath is the entry
    kNoSuchFile,       // `reached` holds no entry `missing`
    kNoSuchDirectory,  // `reached` holds no directory `missing`
    kNotADirectory,    // `missing` in `reached` is not a directory
    kUnmappedDrive,    // `drive` is not in the drive map
    kDriveMissing,     // `reached`, the drive's host directory, is missing
    kBadName,          // the name rules refuse the name (`code`)
    kUnreadable,       // `reached` cannot be listed or looked into (`code`)
  };
  End end = End::kBadName;
  Text fullName;  // as normalised; empty for kBadName
  char drive = 0;
  int16_t code = 0;  // what the name rules or the lookup raised
  std::string hostPath;
  std::string reached;
  Text missing;
  // kFound: the entry's size, whether it is a plain file, whether it is
  // read-only (no owner-write bit).
  int64_t size = -1;
  bool plainFile = false;
  bool readOnly = false;
};

// The host entry of a full name.
struct HostName {
  std::string dir;   // host directory of the last component
  std::string path;  // host path of the entry (upper-case when missing)
  Text component;    // the last DOS component ("" for a drive's root)
  bool exists = false;
};

// The deepest host directory a lookup reached and what it missed there.
struct LookupTrace {
  std::string reached;
  Text missing;
  bool notADirectory = false;
};

// Full DOS names to host entries, over a drive map; `drives` and `names`
// outlive the resolver.
class HostResolver {
 public:
  HostResolver(const DriveMap& drives, const DosNames& names);

  // The host entry of a full name: kOk (the entry, or the name it is
  // created by), or what DOS reports; a drive that is not ready raises 71.
  DosReport Resolve(const Text& fullName, HostName& host,
                    LookupTrace* trace = nullptr) const;

  // Where the lookup of `name` ends on the host; never raises, and only
  // looks (stat, directory listings).
  HostLookup Locate(const Text& name, NameUse use) const;

 private:
  const DriveMap& drives_;
  const DosNames& names_;
};

}  // namespace morlaven::platform
