/*
 * Turns the program's arguments into one CommandLine value that says whether to run, check, show a
 * text or refuse, and supplies the help and version texts. ParseCommandLine first matches the
 * leading argument against the options, which fixes where the configuration's name stands. It then
 * has the words behind that name searched for a leading "-", and joins the words into the tail
 * only when none is found. Nothing here prints, opens a file or ends the program: the caller acts
 * on the kind it gets back, and a refusal brings its message in `usage`.
 */
#include "driver/command_line.h"

#include <string_view>

#include "driver/messages.h"
#include "driver/version.h"

namespace morlaven::driver {

namespace {

// The arguments from `first` on, joined by single blanks.
Text JoinFrom(int first, int argc, const char* const* argv) {
  // With `first` at or past `argc` the loop does not run and the tail is empty. A path the shell
  // split at a blank is put together again: C:\MY and DIR\X.CFG give C:\MY DIR\X.CFG.
  Text tail;
  for (int i = first; i < argc; ++i) {
    if (i > first) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// In a raw string backslashes, quotes and line breaks go out exactly as typed, so DOS paths need
// no doubling. A closing parenthesis directly followed by a quote would end the text. The options
// and status 2 described here must stay in step with ParseCommandLine.
constexpr const char* kHelp =
    R"(Usage: morlaven CONFIG
       morlaven --check CONFIG
       morlaven --check --json CONFIG
       morlaven --help | -h
       morlaven --version

Installs today's welcome screen of a bulletin board: reads the configuration
file CONFIG (a DOS path such as 'C:\BBS\MORLAVEN.CFG'), picks today's day file
by weekday or by day of the month and copies it over the board's welcome file
MORLAVEN with a progress display on an emulated 80 x 25 PC text screen. The
old welcome file stays until the new one is complete. Without a terminal
(cron), or with TERM unset or dumb, the run is headless.

Options (only as the first argument; a later word that begins with "-" is
refused, status 2):
  --check CONFIG  read the configuration as a run does and report, changing
                  and drawing nothing, whether every night of the configured
                  mode would install: the three items as read, the welcome
                  file, and every day file with its DOS name, host path, size
                  and state (ready, missing, empty, unreadable, locked,
                  illegal name, too large, no room, link not followed, not
                  a file), checked as the user running it, so run it as
                  the night's user; then what a caller's ANSI terminal
                  makes of each day file (ANSI art, plain text or garbage,
                  its SAUCE title and author) and warnings about it and the
                  credit line (morlaven-png --screen draws it)
  --check --json CONFIG
                  the same facts as one JSON document
  -h, --help      show this text
  --version       show the version

The configuration file holds three lines, each ending in CR LF:
  C:\BBS          the directory of the welcome file MORLAVEN
  C:\BBS\DAYS     the directory of the day files
  0               0: weekday screens SUNG ... SATG; other: 1G ... 31G
In a DOS path "/" is a separator exactly like "\": C:/BBS/DAYS is C:\BBS\DAYS.

Environment:
  MORLAVEN_DRIVES       DOS drive letters mapped to host directories, entries
                        L=DIR separated by ';', e.g. 'C=/srv/bbs/c;D=/mnt/share';
                        unset or empty means C=/
  MORLAVEN_SCREEN_DUMP  a file to which a text snapshot of the screen is
                        appended at every pause and at the end of the run;
                        'morlaven-png DUMP PICTURE.png' draws one as a PNG
                        picture of the PC screen (morlaven-png --help)
  MORLAVEN_CHARSET      how glyphs go to the terminal: cp437 (raw bytes) or
                        utf-8; unset: UTF-8 unless the locale's codeset is
                        IBM437 or CP437

Exit status:
  0        the run completed; --check: every night would install
  1        --check: some night would not install
  2        a malformed MORLAVEN_DRIVES, --check without a file, or an
           option after the configuration's name (nothing is done)
  CODE     the error code of the failure that ended the run or the check's
           reading of the configuration (53 "File not found", 62 "Input past
           end of file", ...); a line on standard error says what failed
  128+SIG  ended by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
           SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF)

The manual: man morlaven.
)";

// The usage line for a word from `first + 1` on that begins with "-", the
// first of them; "" where none does. Taken as part of the name, it would
// run a night the user did not ask for (`morlaven CONFIG --check`).
std::string OptionAfterName(int first, int argc, const char* const* argv) {
  // The search starts one past `first`, as the word there is taken as the name whatever it begins
  // with. An empty argument passes too, its first character being the closing NUL.
  for (int i = first + 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    return std::string("morlaven: \"") + argv[i] +
           "\" after the configuration's name: options come first, and "
           "nothing was done (usage: morlaven [--check [--json]] CONFIG; see "
           "morlaven --help)";
  }
  return std::string();
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // Without arguments `first` is empty and matches no option, so the result is kRun with an empty
  // tail.
  const std::string_view first = argc > 1 ? argv[1] : "";
  // Help and version return at once, so words after them are neither searched nor refused.
  if (first == "--help" || first == "-h") {
    line.kind = CommandLine::Kind::kHelp;
    return line;
  }
  if (first == "--version") {
    line.kind = CommandLine::Kind::kVersion;
    return line;
  }
  // `name` is the index of the configuration's name: 1 for a run, 2 after --check, 3 after --check
  // --json.
  int name = 1;
  if (first == "--check") {
    // The count is tested before argv[2] is read. --json is recognised only directly after
    // --check; in `--check CONFIG --json` the name stays at 2 and the search below refuses the
    // last word.
    name = argc > 2 && std::string_view(argv[2]) == "--json" ? 3 : 2;
    line.json = name == 3;
    line.kind = CommandLine::Kind::kCheck;
    // Both `--check` alone (2 arguments, name 2) and `--check --json` (3 arguments, name 3) end
    // here, as no word is left for the name.
    if (argc <= name) {
      line.kind = CommandLine::Kind::kUsageError;
      line.usage = kCheckUsage;
      return line;
    }
  }
  // An empty `usage` doubles as the sign that nothing was refused; otherwise the kind set above,
  // kCheck included, is overwritten and the tail stays empty.
  line.usage = OptionAfterName(name, argc, argv);
  if (!line.usage.empty()) {
    line.kind = CommandLine::Kind::kUsageError;
    return line;
  }
  line.tail = JoinFrom(name, argc, argv);
  return line;
}

std::string HelpText() { return kHelp; }

std::string VersionText() { return "morlaven " + std::string(kVersion) + "\n"; }

}  // namespace morlaven::driver
