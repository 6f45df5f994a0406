/*
 * Turns the arguments into one PictureCommandLine without opening a file. The loop only gathers
 * options as text and flags; the checks after it refuse combinations that do not go together, and
 * only then are numbers converted and the fields of the chosen kind filled. A problem found on the
 * way returns a kUsageError line at once, so the first one met is the one reported.
 */
#include "picture/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace morlaven::picture {

namespace {

using Kind = PictureCommandLine::Kind;

PictureCommandLine UsageError(std::string problem) {
  PictureCommandLine line;
  line.kind = Kind::kUsageError;
  line.problem = std::move(problem);
  return line;
}

// A whole decimal number from `least` to `most`; false for anything else.
bool Number(const std::string& text, long least, long most, long& value) {
  // strtol would leave `end` on the terminator here as well, just as after a whole number.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno when a number overflows but does not clear it on success, so an older value
  // would refuse a good number.
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // `end` must have reached the terminator: "12x" stops at the x and is refused. `value` has been
  // written even when the answer is false.
  return *end == '\0' && errno == 0 && value >= least && value <= most;
}

}  // namespace

PictureCommandLine ParsePictureCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> files;
  std::string which = "1";
  bool snapshotGiven = false;
  bool cursor = true;
  std::string screenFile;
  bool rowsGiven = false;
  std::string rowsText;
  std::string cells;
  std::string config;
  bool screenMode = false;
  bool sheetMode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument whatever it looks like, so "--screen --rows" names a file "--rows".
    // Moving `i` on keeps the loop from reading that value again as an option.
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    // Help and version win over all that follows them, but not over an error in an earlier
    // argument.
    if (arg == "--help" || arg == "-h") {
      PictureCommandLine line;
      line.kind = Kind::kHelp;
      return line;
    }
    if (arg == "--version") {
      PictureCommandLine line;
      line.kind = Kind::kVersion;
      return line;
    }
    if (arg == "--snapshot") {
      if (!value(which))
        return UsageError("--snapshot needs a number or \"last\"");
      snapshotGiven = true;
    } else if (arg == "--no-cursor") {
      cursor = false;
    } else if (arg == "--screen") {
      if (!value(screenFile)) return UsageError("--screen needs a file");
      screenMode = true;
    } else if (arg == "--rows") {
      if (!value(rowsText)) return UsageError("--rows needs a number");
      rowsGiven = true;
    } else if (arg == "--dump") {
      // An empty name is refused because empty `cells` stands for "not given" in the check below.
      if (!value(cells) || cells.empty())
        return UsageError("--dump needs a file");
    } else if (arg == "--sheet") {
      if (!value(config)) return UsageError("--sheet needs a configuration");
      // A lone "-" is no option: it falls through to the file names.
      sheetMode = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (screenMode && sheetMode) {
    return UsageError("--screen and --sheet draw different pictures: give one");
  }
  if (!screenMode && (rowsGiven || !cells.empty())) {
    return UsageError("--rows and --dump go with --screen");
  }
  if ((screenMode || sheetMode) && (snapshotGiven || !cursor)) {
    return UsageError("--snapshot and --no-cursor go with a dump file");
  }
  if ((screenMode || sheetMode) && files.size() != 1) {
    return UsageError("one picture file is needed");
  }
  PictureCommandLine line;
  if (screenMode || sheetMode) {
    // Stays 0, the whole height, when --rows is absent. Number starts at 1, so 0 cannot be asked
    // for by hand.
    long rows = 0;
    if (rowsGiven && !Number(rowsText, 1, kMostRows, rows)) {
      return UsageError("--rows " + rowsText + ": not a number from 1 to " +
                        std::to_string(kMostRows));
    }
    line.kind = screenMode ? Kind::kScreen : Kind::kSheet;
    line.screenFile = screenFile;
    line.rows = static_cast<int>(rows);
    line.cells = cells;
    line.config = config;
    line.picture = files[0];
    return line;
  }
  if (files.size() != 2) {
    return UsageError("a dump file and a picture file are needed");
  }
  // Stays 0 for "last"; typed numbers start at 1, so the two cannot be confused.
  long index = 0;
  if (which != "last" && !Number(which, 1, LONG_MAX, index)) {
    return UsageError("--snapshot " + which +
                      ": not a number from 1 or \"last\"");
  }
  line.kind = Kind::kSnapshot;
  line.dump = files[0];
  line.snapshot = index;
  line.cursor = cursor;
  line.picture = files[1];
  return line;
}

}  // namespace morlaven::picture
