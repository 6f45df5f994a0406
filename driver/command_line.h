#pragma once
// The program's options, each only where it is the first argument; any
// other arguments are the command tail of a run.

#include <string>

#include "platform/text.h"

namespace morlaven::driver {

struct CommandLine {
  enum class Kind { kRun, kCheck, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  // kRun and kCheck: the arguments (after --check) joined by single blanks.
  Text tail;
  // kCheck: --check --json, the same facts as one JSON document.
  bool json = false;
  // A word after the configuration's first one that begins with "-": it
  // was read as part of the name, which the warning says ("" if none).
  std::string warning;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text of --help and the line of --version (each with its line
// end).
std::string HelpText();
std::string VersionText();

}  // namespace morlaven::driver
