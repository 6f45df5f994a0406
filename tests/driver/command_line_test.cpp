// The options as the command line gives them.

#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morlaven {
namespace {

using driver::CommandLine;

// Runs ParseCommandLine over a table of argument lists and compares the kind, the tail and whether
// a usage text came with it. An option counts only in first place and only in its exact spelling;
// otherwise the words become the configuration's name, joined in order into the tail.
TEST(CommandLine, OptionsOnlyAsTheFirstArgument) {
  struct Case {
    std::vector<const char*> args;  // after the program's name
    CommandLine::Kind kind;
    const char* tail;
  };
  // Words are joined with one blank and keep their own blanks: "a" and "b c" give "a b c". After
  // --check an empty word is still a name, while no word at all is a usage error.
  const Case cases[] = {
      {{}, CommandLine::Kind::kRun, ""},
      {{"wg.cfg"}, CommandLine::Kind::kRun, "wg.cfg"},
      {{"  wg.cfg"}, CommandLine::Kind::kRun, "  wg.cfg"},
      {{"a", "b c"}, CommandLine::Kind::kRun, "a b c"},
      {{"--help"}, CommandLine::Kind::kHelp, ""},
      {{"-h"}, CommandLine::Kind::kHelp, ""},
      {{"--version"}, CommandLine::Kind::kVersion, ""},
      {{"--check"}, CommandLine::Kind::kUsageError, ""},
      {{"--check", "C:\\BBS\\WG.CFG"},
       CommandLine::Kind::kCheck,
       "C:\\BBS\\WG.CFG"},
      {{"--check", "my", "board.cfg"},
       CommandLine::Kind::kCheck,
       "my board.cfg"},
      {{"--check", ""}, CommandLine::Kind::kCheck, ""},
      // The first argument is the name's first word, whatever it is.
      {{"--HELP"}, CommandLine::Kind::kRun, "--HELP"},
      {{"-x", "y"}, CommandLine::Kind::kRun, "-x y"},
      {{"--check", "--x"}, CommandLine::Kind::kCheck, "--x"},
      // A later word that begins with "-" is refused: nothing is done.
      {{"wg.cfg", "--help"}, CommandLine::Kind::kUsageError, ""},
      {{"wg.cfg", "--check"}, CommandLine::Kind::kUsageError, ""},
      {{"my", "board.cfg", "-"}, CommandLine::Kind::kUsageError, ""},
      {{"--check", "wg.cfg", "--json"}, CommandLine::Kind::kUsageError, ""},
      {{"--check", "--json", "wg.cfg", "-v"},
       CommandLine::Kind::kUsageError,
       ""},
      {{"--versions"}, CommandLine::Kind::kRun, "--versions"},
  };
  for (const Case& c : cases) {
    // The program's name takes index 0, as in main, so the parser's first argument is at index 1.
    std::vector<const char*> argv = {"morlaven"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLine line =
        driver::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.kind, c.kind) << c.tail;
    EXPECT_EQ(line.tail, c.tail);
    // A usage text has to come with each usage error and with no other kind.
    EXPECT_EQ(line.usage.empty(), c.kind != CommandLine::Kind::kUsageError)
        << line.usage;
  }
  // The refusal names the word and the usage.
  const char* const late[] = {"morlaven", "C:/BBS/MORLAVEN.CFG", "--check"};
  EXPECT_EQ(driver::ParseCommandLine(3, late).usage,
            "morlaven: \"--check\" after the configuration's name: options "
            "come first, and nothing was done (usage: morlaven [--check "
            "[--json]] CONFIG; see morlaven --help)");
  EXPECT_EQ(driver::VersionText(), "morlaven 1.0b\n");
}
}  // namespace
}  // namespace morlaven
