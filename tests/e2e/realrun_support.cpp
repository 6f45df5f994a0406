/*
 * Starts the program under test, or a helper command, as a child process and turns what it leaves
 * behind (bytes, wait statuses, tmux panes, strace logs) into values a test can compare. Argument
 * and environment arrays are built before the fork, and a child that cannot get as far as the
 * program leaves through _exit with 126 or 127. RunOnPty and RunCommand reap their own children,
 * while a pid from StartHeadless is the caller's to wait for. The Tmux methods all go through
 * RunCommand, and ParseCapture reads what Capture returns with escapes on.
 */
#include "tests/e2e/realrun_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace morlaven::realrun {

// Any failed stat gives -1, so a test for "> 0" covers a missing file and an empty one alike.
int64_t FileSize(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// The condition is tried before the clock is read, so it runs at least once even with a zero
// limit. With a limit of 5 ms and an interval of 2 ms it is tried at about 0, 2, 4 and 6 ms, and
// the last failure gives false.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(interval);
  }
}

namespace {

// The seven weekday day-file names.
const std::vector<std::string>& WeekdayFiles() {
  static const std::vector<std::string> names = {"SUNG", "MONG", "TUEG", "WEDG",
                                                 "THUG", "FRIG", "SATG"};
  return names;
}

}  // namespace

// `root` must not hold these day files yet: create_hard_link throws when the new name exists.
void MakeWeekdayBoard(const fs::path& root, int64_t daySize,
                      const std::string& welcome) {
  const fs::path days = root / "BBS" / "DAYS";
  fs::create_directories(days);
  WriteFile(root / "BBS" / "WEEKDAY.CFG", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
  WriteFile(root / "BBS" / "MORLAVEN", welcome);
  const fs::path first = days / WeekdayFiles().front();
  WriteFile(first, "");
  // Growing the empty file leaves a hole that reads as zeros. `daySize` must not be negative, as
  // the cast would make it a huge size.
  fs::resize_file(first, static_cast<uintmax_t>(daySize));
  for (size_t i = 1; i < WeekdayFiles().size(); ++i) {
    fs::create_hard_link(first, days / WeekdayFiles()[i]);
  }
}

void ReplaceDayFiles(const fs::path& root, const std::string& bytes) {
  for (const std::string& name : WeekdayFiles()) {
    const fs::path file = root / "BBS" / "DAYS" / name;
    // Removing the name first breaks the hard link made by MakeWeekdayBoard, so each weekday gets
    // a file of its own.
    fs::remove(file);
    WriteFile(file, bytes);
  }
}

namespace {

// The result borrows the strings' own buffers: `strings` must stay alive and unchanged until the
// exec. The null at the end is how exec finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t StartHeadless(const fs::path& root, const std::vector<std::string>& args,
                    const fs::path& errors,
                    const std::vector<std::string>& wrapper,
                    const std::string& drives) {
  // This is the program's whole environment; nothing is inherited from the test. A `drives` that
  // is given replaces the C: mapping rather than adding to it, so it must name C: itself if the
  // run needs it.
  std::map<std::string, std::string> vars = {
      {"TERM", "dumb"},
      {"TZ", "UTC"},
      {"LANG", "C"},
      {"PATH", "/usr/bin:/bin"},
      {"MORLAVEN_DRIVES", drives.empty() ? "C=" + root.string() : drives},
  };
  // LeakSanitizer cannot run under ptrace (strace as the wrapper).
  if (!wrapper.empty()) vars["ASAN_OPTIONS"] = "detect_leaks=0";
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  // With a wrapper, argv[0] is the wrapper and the program becomes one of its arguments. execvpe
  // looks argv[0] up in the test's own PATH, not in the one set above.
  std::vector<std::string> argv = wrapper;
  argv.push_back(Binary());
  argv.insert(argv.end(), args.begin(), args.end());
  // Prepared before the fork: the child only calls async-signal-safe code.
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envp = Pointers(envStrings);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // no controlling terminal: headless
    // The ending signals reach the run whatever the test was started under
    // (nohup, or in the background by a shell, ignores some of them, and a
    // program keeps what was ignored when it started).
    for (const int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
      ::signal(sig, SIG_DFL);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (!errors.empty()) {
      // Opened before the chdir, so a relative `errors` path counts from the test's directory. If
      // it cannot be opened, standard error stays on /dev/null.
      const int e = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (e >= 0) ::dup2(e, 2);
    }
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

PtyRun RunOnPty(const std::vector<std::string>& args,
                const std::vector<std::string>& env, const fs::path& directory,
                const fs::path& dump) {
  std::vector<std::string> argv = {Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = env;
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envp = Pointers(envStrings);
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  // The status stays -1 if no child could be started.
  PtyRun run;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return run;
  if (child == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  bool keyTyped = false;
  char buffer[4096];
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ends when the program closes the terminal or after 30 seconds. The poll waits at most 20 ms,
  // so `dump` is looked at regularly even while the terminal is silent, and reading as output
  // comes keeps the program from blocking on a full terminal buffer.
  while (std::chrono::steady_clock::now() < limit) {
    struct pollfd in {
      master, POLLIN, 0
    };
    const int ready = ::poll(&in, 1, 20);
    if (ready > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      // EIO: the program has ended and closed its side.
      if (n <= 0) break;
      run.bytes.append(buffer, static_cast<size_t>(n));
    }
    if (!keyTyped && ReadFile(dump).find("--- pause") != std::string::npos) {
      // Counts as typed only if the write succeeded; otherwise the next pass tries again.
      keyTyped = ::write(master, "x", 1) == 1;
    }
  }
  ::kill(child, SIGKILL);  // a run that never ended fails its test
  ::close(master);
  // A child that had already exited keeps its own status, since SIGKILL does nothing to a zombie;
  // one still running shows as ended by SIGKILL.
  run.status = WaitStatus(child);
  return run;
}

// `pid` must be a child not yet waited for. Only an interrupted wait is retried; any other error
// returns 0, which reads as a normal exit.
int WaitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int RunCommand(const std::vector<std::string>& command, std::string* output) {
  std::vector<std::string> argv = command;
  std::vector<char*> argp = Pointers(argv);
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the command; the copy dup2 puts on
  // descriptor 1 does not carry the flag and survives.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    // A tmux server started by the command would hold the pipe open.
    ::dup2(output != nullptr ? pipeFds[1] : null, 1);
    ::dup2(null, 2);
    ::close(pipeFds[0]);
    ::execvp(argp[0], argp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  // Reads to the end before waiting: a command that fills the pipe would otherwise block while the
  // parent waits for it to exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  const int status = WaitStatus(child);
  if (output != nullptr) *output = out;
  // A signal shows as 128 plus its number, so SIGKILL (9) gives 137; -1 means the pipe could not
  // be made.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process id keeps test processes running at once apart, and the address tells objects within
// one process apart. No server runs until Start.
Tmux::Tmux()
    : socket_("morlaven-realrun-" + std::to_string(::getpid()) + "-" +
              std::to_string(reinterpret_cast<uintptr_t>(this) % 100000)) {}

// The server is killed and its socket removed: a server that has ended by
// itself leaves the socket file behind.
Tmux::~Tmux() {
  RunCommand(Command({"kill-server"}));
  const char* dir = std::getenv("TMUX_TMPDIR");
  const fs::path base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove(base / ("tmux-" + std::to_string(::getuid())) / socket_, ignored);
}

std::vector<std::string> Tmux::Command(std::vector<std::string> rest) const {
  // -L selects this object's own server, and -f /dev/null keeps the user's tmux configuration from
  // changing what the tests see.
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

void Tmux::Start(const std::string& session, const std::string& script,
                 const fs::path& scratch, int columns, int rows) {
  const fs::path file = scratch / (session + ".sh");
  WriteFile(file, script);
  // tmux hands this single string to a shell, so the scratch path and session name must hold no
  // spaces or shell characters. The pane closes when the script ends, so the script must last as
  // long as the pane is to be read.
  const std::string shell =
      "env -i PATH=/usr/bin:/bin HOME=" + scratch.string() +
      " LANG=C.UTF-8 TERM=xterm-256color TZ=UTC bash --norc --noprofile " +
      file.string();
  RunCommand(
      Command({"new-session", "-d", "-s", session, "-x",
               std::to_string(columns), "-y", std::to_string(rows), shell}));
}

void Tmux::Resize(const std::string& session, int columns, int rows) const {
  RunCommand(Command({"resize-window", "-t", session, "-x",
                      std::to_string(columns), "-y", std::to_string(rows)}));
}

std::string Tmux::Capture(const std::string& session, bool escapes) const {
  std::string out;
  // -N keeps trailing spaces, without which coloured blanks at the end of a row would be lost.
  std::vector<std::string> args = {"capture-pane", "-p", "-N", "-t", session};
  if (escapes) args.push_back("-e");
  RunCommand(Command(args), &out);
  return out;
}

std::string Tmux::Flag(const std::string& session,
                       const std::string& name) const {
  std::string out;
  RunCommand(
      Command({"display-message", "-p", "-t", session, "#{" + name + "}"}),
      &out);
  // tmux ends its answer with a newline; without it callers can compare with a plain "1".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

void Tmux::SendKeys(const std::string& session,
                    const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", session};
  args.insert(args.end(), keys.begin(), keys.end());
  RunCommand(Command(args));
}

bool Tmux::WaitForText(const std::string& session, const std::string& text,
                       std::chrono::milliseconds limit) const {
  // Captured without escapes, so a colour change cannot split the text. Text that wraps onto a
  // second row is not found. Every try starts a tmux process, hence the longer interval.
  return WaitFor(
      [&] { return Capture(session, false).find(text) != std::string::npos; },
      limit, std::chrono::milliseconds(20));
}

namespace {

// Applies one SGR parameter list to `cell`'s colours.
void ApplySgr(const std::string& params, Cell& cell) {
  std::vector<int> values;
  std::istringstream in(params);
  std::string item;
  while (std::getline(in, item, ';')) {
    values.push_back(item.empty() ? 0 : std::stoi(item));
  }
  // An empty list is a reset: ESC[m means the same as ESC[0m.
  if (values.empty()) values.push_back(0);
  // Codes not handled here, such as bold (1), are passed over: "1;31" gives foreground 1, not 9.
  for (size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) {
      cell.fg = cell.bg = -1;
      cell.blink = false;
    } else if (v == 5) {
      cell.blink = true;
    } else if (v == 25) {
      cell.blink = false;
    } else if (v >= 30 && v <= 37) {
      cell.fg = v - 30;
    } else if (v == 39) {
      cell.fg = -1;
    } else if (v >= 40 && v <= 47) {
      cell.bg = v - 40;
    } else if (v == 49) {
      cell.bg = -1;
    } else if (v >= 90 && v <= 97) {
      cell.fg = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      cell.bg = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 2 < values.size() &&
               values[i + 1] == 5) {
      (v == 38 ? cell.fg : cell.bg) = values[i + 2];
      // Steps over the operands: in "38;5;208" the 5 would otherwise be taken for blink.
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < values.size() &&
               values[i + 1] == 2) {
      (v == 38 ? cell.fg : cell.bg) = 1000;  // a true colour: not indexed
      i += 4;
    }
  }
}

}  // namespace

std::vector<std::vector<Cell>> ParseCapture(const std::string& capture) {
  std::vector<std::vector<Cell>> rows;
  Cell pen;  // tmux carries the colours over from row to row
  std::istringstream in(capture);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<Cell> row;
    for (size_t i = 0; i < line.size();) {
      // Parameters run up to the first byte in 0x40-0x7E. For ESC[1;34mA, `end` stops at 6, the
      // list is "1;34", the pen's foreground becomes 4 and reading resumes at A. Sequences not
      // ending in "m" are skipped, and an unfinished one ends the row.
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) {
          ++end;
        }
        if (end < line.size() && line[end] == 'm') {
          ApplySgr(line.substr(i + 2, end - i - 2), pen);
        }
        i = end + 1;
        continue;
      }
      const size_t n = e2e::GlyphLength(static_cast<unsigned char>(line[i]));
      // One glyph makes one cell, so a cell's index is its screen column only while glyphs are one
      // column wide.
      Cell cell = pen;
      cell.glyph = line.substr(i, n);
      row.push_back(cell);
      i += n;
    }
    rows.push_back(row);
  }
  return rows;
}

int AnsiOfPc(int colour) {
  static const int kSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Bit 3, the bright bit, is kept and the low three are mapped: 9 becomes 8 + 4 = 12. The table
  // is its own inverse.
  return (colour & 8) + kSwap[colour & 7];
}

PauseTrace ReadPauseTrace(const std::string& log, const fs::path& dump) {
  PauseTrace trace;
  const std::string dumpWrite = "write(";
  const std::string dumpName = "<" + dump.native() + ">";
  std::istringstream in(log);
  std::string line;
  bool afterSnapshot = false;
  bool watching = false;
  while (std::getline(in, line)) {
    // The timestamp must come first on the line; a process id before it would be read as the time.
    const double when = std::atof(line.c_str());
    if (!afterSnapshot) {
      if (line.find(dumpWrite) != std::string::npos &&
          line.find(dumpName) != std::string::npos &&
          line.find("\"--- pause") != std::string::npos) {
        afterSnapshot = true;
        trace.snapshot = when;
      }
      // Terminal polls before the snapshot do not belong to the pause.
      continue;
    }
    const bool onTerminal = line.find("</dev/tty>") != std::string::npos;
    if (!onTerminal) continue;
    if (line.find("poll(") != std::string::npos) {
      // The last "<" opens the call's duration; earlier ones enclose descriptor paths. A poll
      // logged at 100.50 that took <0.02> ends at 100.52.
      const size_t open = line.rfind('<');
      const double took =
          open == std::string::npos ? 0 : std::atof(line.c_str() + open + 1);
      // Only the first poll sets the start, while each later one overwrites the end and whether a
      // key ended it. Terminal writes before that first poll do not end the pause.
      if (!watching) trace.start = when;
      watching = true;
      trace.found = true;
      trace.end = when + took;
      trace.endedByKey = line.find("revents=POLLIN") != std::string::npos;
    } else if (watching && line.find("write(") != std::string::npos) {
      break;  // the next frame: the pause is over
    }
  }
  return trace;
}

void ExpectShellUsable(const Tmux& tmux, const std::string& session,
                       const fs::path& stty) {
  EXPECT_EQ(tmux.Flag(session, "cursor_flag"), "1");
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(
      WaitFor([&] { return FileSize(stty) > 0; }, std::chrono::seconds(5)));
  const std::string modes = ReadFile(stty);
  std::istringstream in(modes);
  std::string word;
  bool canonical = false;
  bool echo = false;
  while (in >> word) {
    // Whole words are compared, so a switched-off "-icanon" or "-echo" does not match.
    if (word == "icanon") canonical = true;
    if (word == "echo") echo = true;
  }
  EXPECT_TRUE(canonical) << modes;
  EXPECT_TRUE(echo) << modes;
  tmux.SendKeys(session, {"abx"});
  EXPECT_TRUE(tmux.WaitForText(session, "abx", std::chrono::seconds(5)))
      << "typing not echoed";
  // The backspace must erase the x: a terminal left in raw mode would hand it to the reader as a
  // character.
  tmux.SendKeys(session, {"BSpace", "c", "Enter"});
  EXPECT_TRUE(tmux.WaitForText(session, "line:[abc]", std::chrono::seconds(5)))
      << tmux.Capture(session, false);
}

std::string TodaysDayFile() {
  static const char* const kNames[] = {"SUNG", "MONG", "TUEG", "WEDG",
                                       "THUG", "FRIG", "SATG"};
  const time_t now = ::time(nullptr);
  struct tm parts {};
  ::gmtime_r(&now, &parts);
  // tm_wday counts from Sunday as 0, matching the table's order. Taken in UTC like the TZ
  // StartHeadless sets; the name goes stale if midnight passes before the run.
  return kNames[parts.tm_wday];
}

}  // namespace morlaven::realrun
