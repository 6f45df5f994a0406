// SIGINT, SIGTERM, SIGHUP, SIGQUIT, every other signal that would end the
// run, SIGPIPE (ignored) and SIGKILL in the middle of copying a
// large day file: the welcome file stays the old one byte for byte, headless
// and on a real terminal, and the terminal is given back usable with the
// shell's prompt on a fresh line below the picture. A stop gives the
// terminal back too, and the continued run redraws and completes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/install.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/realrun_support.h"

namespace morlaven::realrun {
namespace {

using namespace std::chrono_literals;

// Large enough that the copy is far from its end when the signal comes,
// sparse so that making it costs nothing.
constexpr int64_t kLargeDay = 384LL << 20;
// The copy has surely begun once the temporary file holds this much.
constexpr int64_t kUnderWay = 4LL << 20;

const std::string kOldWelcome =
    "\x1b[2J  yesterday's welcome screen\r\n  with its own lines\r\n\x1a";
const std::string kTemporary = "MORLAVEN.$$$";

// Waits until the copy into the temporary file is under way; returns its
// size then, or -1 (the run is killed) when it never got there.
int64_t WaitUntilCopying(pid_t pid, const fs::path& temporary) {
  int64_t size = -1;
  const bool copying = WaitFor(
      [&] {
        size = FileSize(temporary);
        return size >= kUnderWay;
      },
      20s);
  if (!copying) {
    ::kill(pid, SIGKILL);
    WaitStatus(pid);
    return -1;
  }
  return size;
}

// The shell lines that run the program on the weekday board at `root`,
// from there, in the foreground; `pidFile` gets the program's pid (sh execs
// it).
std::string RunLines(const fs::path& root, const fs::path& pidFile) {
  return "export MORLAVEN_DRIVES='C=" + root.string() + "'\ncd '" +
         root.string() + "'\nsh -c 'echo $$ >\"$0\"; exec \"$@\"' '" +
         pidFile.string() + "' '" + Binary() + "' '" + kWeekdayConfig + "'\n";
}

// What the shell wrote after the run (down to the line starting with
// `mark`) stands below the whole picture, which scrolled up to make room:
// the picture's rows keep their colours down to row 24 (the copy panel's
// bottom frame stood on row 21); row 25, blanks on black, is left in the
// terminal's own colours; every line after it is the shell's, in the
// terminal's own colours, with no gap.
void ExpectPromptBelowThePicture(const Tmux& tmux, const std::string& session,
                                 const std::string& mark) {
  const std::vector<std::vector<Cell>> cells =
      ParseCapture(tmux.Capture(session, true));
  std::string screen;
  int lastPicture = -1;
  int markRow = -1;
  std::vector<std::string> texts;
  for (size_t r = 0; r < cells.size(); ++r) {
    std::string text;
    for (const Cell& cell : cells[r]) {
      text += cell.glyph;
      if (cell.fg != -1 || cell.bg != -1) lastPicture = static_cast<int>(r);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    texts.push_back(text);
    screen += text + "\n";
    if (markRow < 0 && text.rfind(mark, 0) == 0) {
      markRow = static_cast<int>(r);
    }
  }
  ASSERT_GE(lastPicture, 3) << screen;
  ASSERT_GT(markRow, lastPicture + 1) << "the shell wrote into the picture\n"
                                      << screen;
  EXPECT_EQ(
      texts[static_cast<size_t>(lastPicture - 3)].rfind("▒▒▒▒▒▒▒▒▒▒▒╚═", 0), 0u)
      << screen;
  EXPECT_TRUE(texts[static_cast<size_t>(lastPicture + 1)].empty()) << screen;
  for (int r = lastPicture + 2; r <= markRow; ++r) {
    EXPECT_FALSE(texts[static_cast<size_t>(r)].empty())
        << "a gap below the picture\n"
        << screen;
  }
}

TEST(SignalMidCopy, HeadlessRunLeavesTheOldWelcomeFile) {
  struct Case {
    int signal;
    const char* name;
    bool handled;  // SIGKILL cannot be: its temporary file stays behind
  };
  // SIGPIPE is ignored: the run goes on, and the SIGTERM sent after it
  // ends it.
  const Case cases[] = {
      {SIGINT, "SIGINT", true},    {SIGTERM, "SIGTERM", true},
      {SIGHUP, "SIGHUP", true},    {SIGQUIT, "SIGQUIT", true},
      {SIGUSR1, "SIGUSR1", true},  {SIGUSR2, "SIGUSR2", true},
      {SIGALRM, "SIGALRM", true},  {SIGVTALRM, "SIGVTALRM", true},
      {SIGPROF, "SIGPROF", true},  {SIGPIPE, "SIGTERM", true},
      {SIGKILL, "SIGKILL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("signal");
    const fs::path bbs = dir.path() / "BBS";
    MakeWeekdayBoard(dir.path(), kLargeDay, kOldWelcome);
    const std::vector<std::string> before = Entries(bbs);

    const fs::path errors = dir.path() / "stderr.txt";
    // SIGHUP's run writes into the journal's stream: its line starts with
    // the failure's priority.
    std::vector<std::string> wrapper;
    std::string priority;
    if (c.signal == SIGHUP) {
      WriteFile(errors, "");
      struct stat st;
      ASSERT_EQ(::stat(errors.c_str(), &st), 0);
      wrapper = {"env", "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                            std::to_string(st.st_ino)};
      priority = "<3>";
    }
    const pid_t pid =
        StartHeadless(dir.path(), {kWeekdayConfig}, errors, wrapper);
    const int64_t atSignal = WaitUntilCopying(pid, bbs / kTemporary);
    ASSERT_GE(atSignal, 0) << "the copy never got under way";
    ::kill(pid, c.signal);
    int ending = c.signal;
    if (c.signal == SIGPIPE) {
      std::this_thread::sleep_for(100ms);
      int early = 0;
      EXPECT_EQ(::waitpid(pid, &early, WNOHANG), 0) << "SIGPIPE ended the run";
      ::kill(pid, SIGTERM);
      ending = SIGTERM;
    }
    const int status = WaitStatus(pid);

    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), ending);
    EXPECT_LT(atSignal, kLargeDay);
    EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);
    if (c.handled) {
      EXPECT_EQ(Entries(bbs), before) << "a temporary file was left";
      // The one line on standard error, written as the run ends.
      EXPECT_EQ(ReadFile(errors), priority + "morlaven: stopped by " + c.name +
                                      "; the welcome file is unchanged\n");
      continue;
    }
    EXPECT_EQ(ReadFile(errors), "");

    // The stale temporary file (larger than the new welcome file) is
    // replaced by the next run, which completes.
    EXPECT_GT(FileSize(bbs / kTemporary), 0);
    const std::string today = "today's welcome screen\r\n";
    ReplaceDayFiles(dir.path(), today);
    const int next = WaitStatus(StartHeadless(dir.path(), {kWeekdayConfig}));
    ASSERT_TRUE(WIFEXITED(next));
    EXPECT_EQ(WEXITSTATUS(next), 0);
    EXPECT_EQ(ReadFile(bbs / "MORLAVEN"),
              today + std::string(driver::kCreditLine) + "\r\n");
    EXPECT_EQ(Entries(bbs), before);
  }
}

TEST(SignalMidCopy, TerminalIsGivenBackAfterCtrlCCtrlBackslashAndSigterm) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* session;
    int signal;
    int status;  // as the shell shows it
    const char* name;
  };
  // Ctrl-C and Ctrl-\ typed on the terminal reach the whole foreground
  // group; the shell's traps keep it going to check the terminal afterwards.
  const Case cases[] = {{"ctrlc", SIGINT, 130, "SIGINT"},
                        {"quit", SIGQUIT, 131, "SIGQUIT"},
                        {"term", SIGTERM, 143, "SIGTERM"}};
  ScratchDir dir("signal-tmux");
  Tmux tmux;
  for (const Case& c : cases) {
    const fs::path root = dir.path() / c.session;
    MakeWeekdayBoard(root, kLargeDay, kOldWelcome);
    const fs::path pidFile = dir.path() / (std::string(c.session) + ".pid");
    const fs::path stty = dir.path() / (std::string(c.session) + ".stty");
    std::ostringstream script;
    script << "trap : INT QUIT\n"
           << RunLines(root, pidFile) << "echo \"rc:$?\"\n"
           << "stty -a >'" << stty.string() << "'\n"
           << "read -r line\n"
           << "echo \"line:[$line]\"\n"
           << "sleep 60\n";
    tmux.Start(c.session, script.str(), dir.path());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const fs::path bbs = dir.path() / c.session / "BBS";
    const fs::path pidFile = dir.path() / (std::string(c.session) + ".pid");
    const fs::path stty = dir.path() / (std::string(c.session) + ".stty");
    ASSERT_TRUE(WaitFor([&] { return FileSize(pidFile) > 0; }, 10s));
    const pid_t pid = std::stoi(ReadFile(pidFile));
    ASSERT_GE(WaitUntilCopying(pid, bbs / kTemporary), 0)
        << tmux.Capture(c.session, false);
    EXPECT_EQ(tmux.Flag(c.session, "cursor_flag"), "0");
    if (c.signal == SIGINT) {
      tmux.SendKeys(c.session, {"C-c"});
    } else if (c.signal == SIGQUIT) {
      tmux.SendKeys(c.session, {"C-\\"});
    } else {
      ::kill(pid, c.signal);
    }
    ASSERT_TRUE(tmux.WaitForText(c.session, "rc:", 10s))
        << tmux.Capture(c.session, false);
    EXPECT_NE(
        tmux.Capture(c.session, false).find("rc:" + std::to_string(c.status)),
        std::string::npos)
        << tmux.Capture(c.session, false);
    // The run's line on standard error, once the terminal is given back.
    EXPECT_NE(tmux.Capture(c.session, false)
                  .find(std::string("morlaven: stopped by ") + c.name +
                        "; the welcome file is unchanged\n"),
              std::string::npos)
        << tmux.Capture(c.session, false);

    ExpectPromptBelowThePicture(tmux, c.session, "rc:");
    EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(fs::exists(bbs / kTemporary));

    // Autowrap is on again, the cursor shown; echo and line editing are
    // back.
    EXPECT_EQ(tmux.Flag(c.session, "wrap_flag"), "1");
    ASSERT_NO_FATAL_FAILURE(ExpectShellUsable(tmux, c.session, stty));
  }
}

// A signal while the terminal's output is stopped (Ctrl-S): the handler's
// terminal writes never wait, so the run ends at once, the temporary file
// removed first; the restore bytes are lost, never the cleanup or the
// status.
TEST(SignalMidCopy, StoppedOutputNeverHoldsTheEnd) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir("signal-stopped-output");
  const fs::path root = dir.path() / "board";
  const fs::path bbs = root / "BBS";
  MakeWeekdayBoard(root, kLargeDay, kOldWelcome);
  const fs::path pidFile = dir.path() / "run.pid";
  Tmux tmux;
  tmux.Start(
      "stopped",
      "stty ixon\n" + RunLines(root, pidFile) + "echo \"rc:$?\"\nsleep 60\n",
      dir.path());
  ASSERT_TRUE(WaitFor([&] { return FileSize(pidFile) > 0; }, 10s));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  ASSERT_GE(WaitUntilCopying(pid, bbs / kTemporary), 0)
      << tmux.Capture("stopped", false);
  tmux.SendKeys("stopped", {"C-s"});
  // The progress frames back up behind the stopped output.
  std::this_thread::sleep_for(500ms);
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, 3s))
      << "the run still waits on its terminal";
  EXPECT_FALSE(fs::exists(bbs / kTemporary));
  EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);
  tmux.SendKeys("stopped", {"C-q"});
  ASSERT_TRUE(tmux.WaitForText("stopped", "rc:143", 10s))
      << tmux.Capture("stopped", false);
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

// Ctrl-Z in the middle of the copy gives the terminal back as at exit (the
// shell's lines below the picture, modes, cursor and autowrap back) and
// stops the run; `fg` takes the terminal over again, redraws the whole
// screen, and the run completes.
TEST(SignalMidCopy, StopGivesTheTerminalBackAndContinueRedraws) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir("stop-tmux");
  const fs::path root = dir.path() / "board";
  const fs::path bbs = root / "BBS";
  MakeWeekdayBoard(root, kLargeDay, kOldWelcome);
  const fs::path pidFile = dir.path() / "run.pid";
  const fs::path stopped = dir.path() / "stopped.stty";
  const fs::path stty = dir.path() / "after.stty";
  Tmux tmux;
  // Job control, so that Ctrl-Z stops the run and hands the shell back.
  std::ostringstream script;
  script << "set -m\n"
         << RunLines(root, pidFile) << "echo \"stopped:$?\"\n"
         << "stty -a >'" << stopped.string() << "'\n"
         << "read -r go\n"
         << "fg >/dev/null\n"
         << "echo \"rc:$?\"\n"
         << "stty -a >'" << stty.string() << "'\n"
         << "read -r line\n"
         << "echo \"line:[$line]\"\n"
         << "sleep 60\n";
  tmux.Start("stop", script.str(), dir.path());
  ASSERT_TRUE(WaitFor([&] { return FileSize(pidFile) > 0; }, 10s));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  ASSERT_GE(WaitUntilCopying(pid, bbs / kTemporary), 0)
      << tmux.Capture("stop", false);
  tmux.SendKeys("stop", {"C-z"});
  ASSERT_TRUE(tmux.WaitForText("stop", "stopped:148", 10s))
      << tmux.Capture("stop", false);
  ExpectPromptBelowThePicture(tmux, "stop", "stopped:");
  EXPECT_EQ(tmux.Flag("stop", "cursor_flag"), "1");
  EXPECT_EQ(tmux.Flag("stop", "wrap_flag"), "1");
  ASSERT_TRUE(WaitFor([&] { return FileSize(stopped) > 0; }, 5s));
  const std::string modes = ReadFile(stopped);
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  // Stopped, not ended: the copy waits with the old welcome file in place.
  const int64_t heldAt = FileSize(bbs / kTemporary);
  EXPECT_GT(heldAt, 0);
  EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);

  tmux.SendKeys("stop", {"go", "Enter"});
  // Taken over and redrawn whole: the shell's lines are gone, the picture
  // stands from the top row again, the cursor hidden.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string screen = tmux.Capture("stop", false);
        return screen.find("stopped:") == std::string::npos &&
               screen.find("Welcome Screen") != std::string::npos;
      },
      10s))
      << tmux.Capture("stop", false);
  EXPECT_EQ(tmux.Flag("stop", "cursor_flag"), "0");
  std::string backdrop;
  for (int i = 0; i < 79; ++i) backdrop += "▒";
  const std::string redrawn = tmux.Capture("stop", false);
  EXPECT_EQ(redrawn.rfind(backdrop + " \n", 0), 0u) << redrawn;
  ASSERT_TRUE(tmux.WaitForText("stop", "rc:0", 30s))
      << tmux.Capture("stop", false);
  const std::string credit = std::string(driver::kCreditLine) + "\r\n";
  EXPECT_EQ(FileSize(bbs / "MORLAVEN"),
            kLargeDay + static_cast<int64_t>(credit.size()));
  EXPECT_FALSE(fs::exists(bbs / kTemporary));
  ASSERT_NO_FATAL_FAILURE(ExpectShellUsable(tmux, "stop", stty));
}

// Two runs at once on one welcome file (a run by hand while cron's runs):
// the second ends at once with 70, saying another run is installing and
// which, and touches nothing of the first one's; the first completes.
TEST(SignalMidCopy, WithStandardErrorClosedTheDayFileIsUntouched) {
  // Started with descriptor 2 closed, the run makes it /dev/null first: the
  // day file it opens never becomes standard error, so the signal's line
  // cannot land in it.
  ScratchDir dir("closed-stderr");
  MakeWeekdayBoard(dir.path(), kLargeDay, kOldWelcome);
  const fs::path bbs = dir.path() / "BBS";
  const std::vector<std::string> before = Entries(bbs);
  const pid_t pid = StartHeadless(dir.path(), {kWeekdayConfig}, fs::path(),
                                  {"sh", "-c", "exec \"$@\" 2>&-", "sh"});
  ASSERT_GE(WaitUntilCopying(pid, bbs / kTemporary), 0);
  ::kill(pid, SIGTERM);
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);
  EXPECT_EQ(Entries(bbs), before);
  // Every weekday's day file is the same sparse file of zero bytes.
  const fs::path day = bbs / "DAYS" / "SUNG";
  EXPECT_EQ(FileSize(day), kLargeDay);
  std::ifstream in(day, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (int64_t at = 0; at < kUnderWay * 4; at += 1 << 20) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(
        std::all_of(block.begin(), block.end(), [](char c) { return c == 0; }))
        << "the day file was written near byte " << at;
  }
}

TEST(OverlappingRuns, TheSecondEndsAtOnceAndTouchesNothing) {
  constexpr int64_t kDay = 128LL << 20;
  e2e::Board board;
  const fs::path bbs = board.Path("BBS");
  MakeWeekdayBoard(board.root(), kDay, kOldWelcome);
  const pid_t first = StartHeadless(board.root(), {kWeekdayConfig});
  ASSERT_GE(WaitUntilCopying(first, bbs / kTemporary), 0);
  ::ino_t before = 0;
  {
    struct stat st {};
    ASSERT_EQ(::stat((bbs / kTemporary).c_str(), &st), 0);
    before = st.st_ino;
  }
  // The reason file says a lock refused it, so that the units' retry
  // helper tries again later.
  const fs::path reason = board.Path("reason");
  WriteFile(reason, "");
  const e2e::Result second =
      board.Run({kWeekdayConfig}, "2026-12-20",
                {{"MORLAVEN_REASON_FILE", reason.string()}});
  struct stat st {};
  const bool stillThere = ::stat((bbs / kTemporary).c_str(), &st) == 0;
  const int status = WaitStatus(first);

  EXPECT_EQ(second.status, 70) << second.errors;
  EXPECT_NE(second.errors.find(
                "morlaven: Permission denied (70): C:\\BBS\\MORLAVEN. (" +
                (bbs / "MORLAVEN").string() +
                ") while installing the day file; another run is installing "
                "(process " +
                std::to_string(first) + ")"),
            std::string::npos)
      << second.errors;
  EXPECT_EQ(ReadFile(reason), "locked\n");
  EXPECT_TRUE(stillThere && st.st_ino == before)
      << "the first run's temporary file was touched";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string credit = std::string(driver::kCreditLine) + "\r\n";
  EXPECT_EQ(FileSize(bbs / "MORLAVEN"),
            kDay + static_cast<int64_t>(credit.size()));
  EXPECT_FALSE(fs::exists(bbs / kTemporary));
}

// A signal that comes while the temporary file is being created still
// removes it: the create is held open for a while by strace, and SIGTERM
// sent then.
TEST(SignalWhileCreating, TheTemporaryFileIsRemoved) {
  if (!ToolPresent("strace") ||
      std::system("strace -qq -o /dev/null -e trace=getpid -e "
                  "inject=getpid:delay_exit=1000 true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot delay a call here: not checked";
  }
  ScratchDir dir("creating");
  const fs::path bbs = dir.path() / "BBS";
  MakeWeekdayBoard(dir.path(), 1 << 20, kOldWelcome);
  const fs::path pidFile = dir.path() / "run.pid";
  // sh writes the program's pid to the pid file, then execs it.
  const pid_t child =
      StartHeadless(dir.path(), {kWeekdayConfig}, fs::path(),
                    {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                     (bbs / kTemporary).string(), "-e", "trace=openat", "-e",
                     "inject=openat:delay_exit=500000", "sh", "-c",
                     "echo $$ >'" + pidFile.string() + "'; exec \"$@\"", "sh"});
  ASSERT_TRUE(WaitFor([&] { return FileSize(bbs / kTemporary) >= 0; }, 20s));
  ASSERT_GT(FileSize(pidFile), 0);
  ::kill(std::stoi(ReadFile(pidFile)), SIGTERM);
  WaitStatus(child);
  EXPECT_FALSE(fs::exists(bbs / kTemporary))
      << "the temporary file was left behind";
  EXPECT_EQ(ReadFile(bbs / "MORLAVEN"), kOldWelcome);
}

// A signal once the new welcome file is in place (in the final pause on a
// terminal) says so in its line, rather than that the file is unchanged.
TEST(SignalAfterInstalling, TheLineSaysTheNewWelcomeFileIsInPlace) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  constexpr int64_t kDay = 1000;
  ScratchDir dir("signal-after");
  const fs::path root = dir.path() / "board";
  MakeWeekdayBoard(root, kDay, kOldWelcome);
  const fs::path pidFile = dir.path() / "run.pid";
  std::ostringstream script;
  script << RunLines(root, pidFile) << "echo \"rc:$?\"\n"
         << "sleep 60\n";
  Tmux tmux;
  tmux.Start("after", script.str(), dir.path());
  ASSERT_TRUE(WaitFor([&] { return FileSize(pidFile) > 0; }, 10s));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  ASSERT_TRUE(tmux.WaitForText("after", "Welcome file now installed", 10s))
      << tmux.Capture("after", false);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(tmux.WaitForText("after", "rc:", 10s))
      << tmux.Capture("after", false);
  const std::string screen = tmux.Capture("after", false);
  EXPECT_NE(screen.find("morlaven: stopped by SIGTERM; the new welcome file "
                        "was already in place\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("rc:143"), std::string::npos) << screen;
  EXPECT_EQ(FileSize(root / "BBS" / "MORLAVEN"),
            kDay + static_cast<int64_t>(driver::kCreditLine.size()) + 2);
}

}  // namespace
}  // namespace morlaven::realrun
