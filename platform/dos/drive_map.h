#pragma once
// The drive map: DOS drive letters A-Z and the host directories they stand
// for, read from MORLAVEN_DRIVES.

#include <array>
#include <string>
#include <vector>

namespace morlaven::platform {

// How MORLAVEN_DRIVES gave the map: set, or unset or empty (the default
// C=/), which a failing lookup's line says.
enum class DriveSource : unsigned char { kSet, kUnset, kEmpty };

// DOS drive letters A-Z and the host directories they stand for.
struct DriveMap {
  std::array<std::string, 26> hostDirs;  // empty: the letter is not mapped
  DriveSource source = DriveSource::kSet;

  bool Mapped(char letter) const;
  const std::string& HostDir(char letter) const;  // precondition: Mapped
};

struct DriveMapParse {
  bool ok = false;
  DriveMap map;
  std::string error;  // what is wrong, when !ok
};

// MORLAVEN_DRIVES: ';'-separated entries L=DIR. nullptr or empty: C=/.
DriveMapParse ParseDriveMap(const char* value);

// The host directories of the mapped drives, A first.
std::vector<std::string> MappedDirectories(const DriveMap& drives);

// The host working directory ("/" when it cannot be found).
std::string HostWorkingDirectory();

// The index 0-25 of a drive letter in either case, -1 for any other.
int DriveIndex(char letter);

// Collapses doubled slashes and drops a final one ("/" stays).
std::string LexicalDir(const std::string& dir);

// The line of a malformed MORLAVEN_DRIVES (`what` says what is wrong),
// without its line end.
std::string DriveMapLine(const std::string& what);

}  // namespace morlaven::platform
