#pragma once
// Runs the real program the way a user meets it: headless in the
// background, so that it can be signalled mid-copy, and on a real terminal
// in tmux, whose screen is read back cell by cell with its colours.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"
#include "tests/support/temp_dir.h"

namespace morlaven::realrun {

namespace fs = std::filesystem;

// A directory of its own, removed with everything in it; whole files.
using ScratchDir = test::TempDir;
using test::Entries;  // the names in a directory, sorted
using test::ReadFile;
using test::ToolPresent;
using test::WriteFile;
// The program under test.
using e2e::Binary;

// -1 when the file does not exist.
int64_t FileSize(const fs::path& path);

// Polls `done` every `interval` until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(2));

// A board below `root` in weekday mode: C:\BBS\WEEKDAY.CFG names C:\BBS and
// C:\BBS\DAYS; every weekday's day file is the same file (hard links), so
// the run does not depend on today's date; BBS\MORLAVEN holds `welcome`.
// A `daySize` day file is sparse: cheap to make, slow enough to copy.
void MakeWeekdayBoard(const fs::path& root, int64_t daySize,
                      const std::string& welcome);
// Replaces every weekday's day file with `bytes`.
void ReplaceDayFiles(const fs::path& root, const std::string& bytes);
inline constexpr const char* kWeekdayConfig = "C:\\BBS\\WEEKDAY.CFG";
// The day files' name for today (the runs take the real date, in UTC).
std::string TodaysDayFile();

// The program started headless in its own session (no controlling
// terminal, TERM=dumb), with C: mapped to `root` (or as `drives` says),
// behind `wrapper` (a command that runs the rest, such as strace) if given;
// its standard error goes to `errors` when given.
pid_t StartHeadless(const fs::path& root, const std::vector<std::string>& args,
                    const fs::path& errors = fs::path(),
                    const std::vector<std::string>& wrapper = {},
                    const std::string& drives = "");
// The raw wait status of `pid`.
int WaitStatus(pid_t pid);

// Runs `argv` to its end; its standard output goes to `output` if given.
int RunCommand(const std::vector<std::string>& argv,
               std::string* output = nullptr);

// The program started on a pseudo-terminal of its own (its controlling
// terminal, 80 x 25) in `directory`, with exactly `env`; a key is typed
// once `dump` holds a pause snapshot, so the pause ends at once. Everything
// the program wrote to the terminal, and its raw wait status.
struct PtyRun {
  std::string bytes;
  int status = -1;
};
PtyRun RunOnPty(const std::vector<std::string>& args,
                const std::vector<std::string>& env, const fs::path& directory,
                const fs::path& dump);

// A private tmux server whose sessions are panes (80 x 25 unless asked)
// running a bash script with a clean environment (LANG=C.UTF-8,
// TERM=xterm-256color, TZ=UTC). The server goes with the object.
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts `session` running `script` (a bash script body).
  void Start(const std::string& session, const std::string& script,
             const fs::path& scratch, int columns = 80, int rows = 25);
  // The session's window resized, as a user drags the terminal's edge.
  void Resize(const std::string& session, int columns, int rows) const;
  // The pane's text; with `escapes` its colours as SGR codes.
  std::string Capture(const std::string& session, bool escapes) const;
  // A pane format variable, such as cursor_flag or wrap_flag.
  std::string Flag(const std::string& session, const std::string& name) const;
  void SendKeys(const std::string& session,
                const std::vector<std::string>& keys) const;
  bool WaitForText(const std::string& session, const std::string& text,
                   std::chrono::milliseconds limit) const;

 private:
  std::vector<std::string> Command(std::vector<std::string> rest) const;
  std::string socket_;
};

// One cell of a captured pane. Colours are ANSI indices 0-15 (8-15 the
// bright set), -1 the terminal's default.
struct Cell {
  std::string glyph = " ";
  int fg = -1;
  int bg = -1;
  bool blink = false;
};
// The rows of `capture-pane -p -e -N` as cells, read from their SGR codes.
std::vector<std::vector<Cell>> ParseCapture(const std::string& capture);

// The ANSI index the terminal shows for PC colour `colour` (0-15): red and
// blue swapped within each set of eight.
int AnsiOfPc(int colour);

// Timestamps (seconds) of what `strace -ttt -T -y -e trace=write,poll`
// logged for one run.
struct PauseTrace {
  bool found = false;
  double snapshot = 0;  // the pause snapshot written
  double start = 0;     // the first watch of the terminal
  double end = 0;       // the return of the last one
  bool endedByKey = false;
};
PauseTrace ReadPauseTrace(const std::string& log, const fs::path& dump);

// What a user sees of the shell in `session` after a run: the cursor shown,
// canonical input with echo in the `stty -a` output the shell wrote to
// `stty`, and "abx", a backspace and "c" typed read as "abc" (the shell's
// script reads a line and echoes it as "line:[...]").
void ExpectShellUsable(const Tmux& tmux, const std::string& session,
                       const fs::path& stty);

}  // namespace morlaven::realrun
