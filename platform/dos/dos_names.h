#pragma once
// The DOS name rules: which host names DOS can see, the patterns of find
// first/next, and the pieces of full names the file services share. The
// checks and normalising to a full name are DosFileSystem::FullName, kept
// in dos_names.cpp with them.

#include <string>
#include <utility>
#include <vector>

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

}  // namespace morlaven::platform
