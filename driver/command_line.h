#pragma once
// The program's options, each only where it is the first argument; any
// other arguments are the command tail of a run. A later word that begins
// with "-" is refused before anything is read or written.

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
  // kUsageError: the line standard error says (no line end).
  std::string usage;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text of --help and the line of --version (each with its line
// end).
std::string HelpText();
std::string VersionText();

}  // namespace morlaven::driver
