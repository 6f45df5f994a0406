#pragma once
// The DOS name rules: which host names DOS can see, the patterns of find
// first/next, the pieces of full names the file services share, and the
// names of a drive map (DosNames: the current drive and directories, and
// the checks and normalising to a full name).

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/drive_map.h"
#include "platform/text.h"

namespace morlaven::platform {

// DOS name rules usable without a file system.
// A host name that the name rules accept unchanged as one component.
bool VisibleHostName(const std::string& name);
// The 11-character match of find first/next: `pattern` a DOS component with
// * and ?, `name` a DOS component.
bool MatchesDosPattern(const Text& pattern, const Text& name);
// The DOS component `name` is one that `pattern` names: the pattern's
// 11-character match where it has wildcards, else `name` is the pattern.
bool ComponentMatches(const Text& pattern, const Text& name);
// The full name `fullName` lies in the directory of `fullPattern` and its
// last component matches the pattern's.
bool FullNameMatches(const Text& fullPattern, const Text& fullName);

// A name with * or ? in it.
bool HasWildcard(const Text& text);
// The non-empty parts of a text between backslashes.
std::vector<Text> SplitBackslash(const Text& text);
// A full name's directory and last component.
std::pair<Text, Text> SplitLast(const Text& fullName);

// The DOS names of a drive map: the current drive, the current directory of
// each drive, and the full name of a name given.
class DosNames {
 public:
  // `hostCwd` gives the current directories (absolute host path); `drives`
  // outlives the names.
  DosNames(const DriveMap& drives, const std::string& hostCwd);

  char currentDrive() const { return currentDrive_; }
  // The current directory of a mapped drive, without the leading and final
  // backslash ("" for the root), e.g. "BBS\DAYS".
  const Text& CurrentDirectory(char drive) const;

  // The full DOS name ("C:\BBS\MORLAVEN") into `full`: the name checks and
  // normalising of every open (kOpen) and delete (kDelete; wildcards
  // allowed). Answers 0, or the code that refuses the name (52, 64 or 68),
  // `full` then left as it was.
  int16_t FullName(const Text& name, NameUse use, Text& full) const;

 private:
  const DriveMap& drives_;
  char currentDrive_ = 'C';
  std::array<Text, 26> currentDirs_;
};

}  // namespace morlaven::platform
