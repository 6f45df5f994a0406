#pragma once
// Host-name matching: the host entry a DOS component stands for, found
// without regard to case, and the listing of a directory by DOS name. The
// resolution of a full name to its host entry is DosFileSystem::Resolve,
// kept in host_names.cpp with them.

#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_calls.h"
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

}  // namespace morlaven::platform
