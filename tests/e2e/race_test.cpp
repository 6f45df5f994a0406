// Races a board user can run against the night's root run, and runs that
// share a board: a loop swapping (rename-exchange) the welcome file with a
// link to a file outside the drives, and today's day file with a FIFO,
// while root runs again and again; a loop swapping the directories on the
// way (the day directory, the one the welcome file links into) with links
// to a root directory, some runs stopped by SIGTERM; and three boards whose
// runs share one day-file directory, started together. No file outside the
// board changes, no run hangs, and runs that share files never refuse each
// other.
//
// MORLAVEN_RACE_RUNS sets the number of root runs (default 200) and of
// rounds of the three boards (default 100).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "driver/install.h"
#include "tests/e2e/realrun_support.h"

namespace morlaven::realrun {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kBoardUser = 1500;
const std::string kSecret = "root:the outside file\n";
const std::string kOldWelcome = "the old welcome screen\r\n";
const std::string kToday = "today's screen\r\n";

int EnvNumber(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

// How a run ended: an exit status, or 128 + the signal that ended it.
int Outcome(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for `pid` at most `limit`; a run still going then is killed and
// counts as hung (-1).
int WaitAtMost(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  const bool ended =
      WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (ended) return Outcome(status);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Every weekday's day file of a board (the runs take today's real date).
// Stops the swapper and says how the runs ended (a status a run; -1: it
// hung).
void EndRace(pid_t swapper, const char* name, int runs,
             const std::map<int, int>& outcomes) {
  ::kill(swapper, SIGKILL);
  int status = 0;
  ::waitpid(swapper, &status, 0);
  std::cout << name << ": " << runs << " runs;";
  for (const auto& [outcome, count] : outcomes) {
    std::cout << " status " << outcome << " x" << count << ";";
  }
  std::cout << "\n";
  EXPECT_EQ(outcomes.count(-1), 0u) << "a run hung";
}

void WriteDayFiles(const fs::path& days, const std::string& bytes) {
  for (const char* day :
       {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
    WriteFile(days / day, bytes);
  }
}

TEST(BoardUserRace, SwappingLinksAndFifosInNeverGetsThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  const int runs = EnvNumber("MORLAVEN_RACE_RUNS", 200);
  // The board user must reach the board, wherever the checkout is.
  ScratchDir dir("race", test::ParentReachableByOthers());
  ScratchDir outside("outside");
  const fs::path bbs = dir.path() / "BBS";
  const fs::path days = bbs / "DAYS";
  fs::create_directories(days);
  WriteFile(bbs / "WEEKDAY.CFG", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
  WriteFile(bbs / "MORLAVEN", kOldWelcome);
  WriteDayFiles(days, kToday);
  WriteFile(outside.path() / "passwd", kSecret);
  fs::permissions(outside.path() / "passwd", fs::perms(0644));
  for (const fs::path& d : {bbs, days}) {
    ASSERT_EQ(::chown(d.c_str(), 0, kBoardUser), 0);
    ASSERT_EQ(::chmod(d.c_str(), 02775), 0);
  }
  const std::string today = TodaysDayFile();

  // The board user's loop: the welcome file and a link to the outside file
  // change places, and so do today's day file and a FIFO.
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgid(kBoardUser) != 0 || ::setuid(kBoardUser) != 0) ::_exit(1);
    const std::string link = (bbs / "SWAPW").string();
    const std::string fifo = (days / "SWAPD").string();
    if (::symlink((outside.path() / "passwd").c_str(), link.c_str()) != 0 ||
        ::mkfifo(fifo.c_str(), 0666) != 0) {
      ::_exit(1);
    }
    const std::string welcome = (bbs / "MORLAVEN").string();
    const std::string day = (days / today).string();
    for (;;) {
      ::renameat2(AT_FDCWD, welcome.c_str(), AT_FDCWD, link.c_str(),
                  RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, day.c_str(), AT_FDCWD, fifo.c_str(),
                  RENAME_EXCHANGE);
    }
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        return fs::is_symlink(bbs / "SWAPW") ||
               fs::is_symlink(bbs / "MORLAVEN");
      },
      5s));

  std::map<int, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    ++outcomes[WaitAtMost(StartHeadless(dir.path(), {kWeekdayConfig}), 20s)];
  }
  EndRace(swapper, "race", runs, outcomes);
  for (const auto& [outcome, count] : outcomes) {
    // Installed, or refused as an access (a link, a FIFO, a file gone for
    // a moment under the swaps).
    EXPECT_TRUE(outcome == 0 || outcome == 75 || outcome == 53) << outcome;
  }
  EXPECT_EQ(ReadFile(outside.path() / "passwd"), kSecret);
  struct stat st {};
  ASSERT_EQ(::stat((outside.path() / "passwd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Entries(outside.path()), std::vector<std::string>{"passwd"});
}

// Each entry of a directory: its mode, owner and bytes.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    all[entry.path().filename().string()] = std::to_string(st.st_mode) + " " +
                                            std::to_string(st.st_uid) + " " +
                                            ReadFile(entry.path());
  }
  return all;
}

// The board user owns the board and swaps directories on the way, not only
// the final entries: the day directory with a link to a root directory
// holding a root secret under today's name, and the subdirectory the
// welcome file links into with a link to a root directory holding a root
// file under the link's target's name (and a root MORLAVEN.$$$). Every
// other run is stopped by SIGTERM a moment after it starts. What the
// swapped-in links lead to is used only with the board user's rights: the
// root directory's files stay byte, mode and owner as they were, nothing
// is made or removed there, no run hangs, and a stopped run leaves no
// temporary file of its own behind.
TEST(BoardUserRace, SwappingDirectoriesOnTheWayNeverGetsThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  const int runs = EnvNumber("MORLAVEN_RACE_RUNS", 200);
  ScratchDir dir("race", test::ParentReachableByOthers());
  ScratchDir outside("outside");
  const fs::path bbs = dir.path() / "BBS";
  const fs::path days = bbs / "DAYS";
  const fs::path sub = bbs / "SUB";
  fs::create_directories(days);
  fs::create_directories(sub);
  const std::string today = TodaysDayFile();
  WriteFile(bbs / "WEEKDAY.CFG", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
  WriteFile(sub / "REAL", kOldWelcome);
  fs::create_symlink("SUB/REAL", bbs / "MORLAVEN");
  WriteDayFiles(days, kToday);
  for (const fs::path& p : {bbs, days, sub, sub / "REAL", bbs / "MORLAVEN"}) {
    ASSERT_EQ(::lchown(p.c_str(), kBoardUser, kBoardUser), 0);
  }
  for (const char* day :
       {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
    ASSERT_EQ(::chown((days / day).c_str(), kBoardUser, kBoardUser), 0);
  }
  // The root directory a swapped-in link leads to.
  WriteFile(outside.path() / today, kSecret);
  WriteFile(outside.path() / "REAL", kSecret);
  WriteFile(outside.path() / "MORLAVEN.$$$", kSecret);
  for (const char* name : {"REAL", "MORLAVEN.$$$"}) {
    fs::permissions(outside.path() / name, fs::perms(0644));
  }
  fs::permissions(outside.path() / today, fs::perms(0600));
  fs::permissions(outside.path(), fs::perms(0755));
  const auto before = Listing(outside.path());

  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgid(kBoardUser) != 0 || ::setuid(kBoardUser) != 0) ::_exit(1);
    const std::string daysLink = (bbs / "DAYSX").string();
    const std::string subLink = (bbs / "SUBX").string();
    if (::symlink(outside.path().c_str(), daysLink.c_str()) != 0 ||
        ::symlink(outside.path().c_str(), subLink.c_str()) != 0) {
      ::_exit(1);
    }
    for (;;) {
      ::renameat2(AT_FDCWD, days.c_str(), AT_FDCWD, daysLink.c_str(),
                  RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, subLink.c_str(),
                  RENAME_EXCHANGE);
    }
  }
  ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(bbs / "DAYS"); }, 5s));

  std::map<int, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    const pid_t pid = StartHeadless(dir.path(), {kWeekdayConfig});
    if (run % 2 == 1) {
      ::usleep(static_cast<useconds_t>(1000 * (run % 7)));
      ::kill(pid, SIGTERM);
    }
    ++outcomes[WaitAtMost(pid, 20s)];
  }
  EndRace(swapper, "directory race", runs, outcomes);
  for (const auto& [outcome, count] : outcomes) {
    // Installed, refused (a link's target not writable or readable by the
    // board user: 75; gone for a moment: 53, 76), or stopped.
    EXPECT_TRUE(outcome == 0 || outcome == 75 || outcome == 53 ||
                outcome == 76 || outcome == 128 + SIGTERM)
        << outcome;
  }
  EXPECT_EQ(Listing(outside.path()), before);
  // Wherever the swaps left them, the board's directories hold no
  // temporary file of a stopped run.
  for (const fs::path& d : {sub, bbs / "SUBX"}) {
    EXPECT_FALSE(fs::exists(fs::canonical(d) / "MORLAVEN.$$$") &&
                 fs::canonical(d) != outside.path())
        << d;
  }
}

TEST(SharedDayFiles, ThreeBoardsStartedTogetherAllInstall) {
  const int rounds = EnvNumber("MORLAVEN_RACE_RUNS", 100);
  ScratchDir dir("three");
  const fs::path days = dir.path() / "DAYS";
  fs::create_directories(days);
  WriteDayFiles(days, kToday);
  for (const char* board : {"W1", "W2", "W3"}) {
    fs::create_directories(dir.path() / board);
    WriteFile(dir.path() / board / "MORLAVEN", kOldWelcome);
    WriteFile(dir.path() / (std::string(board) + ".CFG"),
              std::string("C:\\") + board + "\r\nC:\\DAYS\r\n0\r\n");
  }
  const std::string fresh = kToday + std::string(driver::kCreditLine) + "\r\n";
  std::map<int, int> outcomes;
  for (int round = 0; round < rounds; ++round) {
    std::array<pid_t, 3> pids{};
    int i = 0;
    for (const char* config : {"C:\\W1.CFG", "C:\\W2.CFG", "C:\\W3.CFG"}) {
      pids[static_cast<size_t>(i++)] = StartHeadless(dir.path(), {config});
    }
    for (const pid_t pid : pids) ++outcomes[WaitAtMost(pid, 20s)];
  }
  std::cout << "three boards: " << rounds << " rounds;";
  for (const auto& [outcome, count] : outcomes) {
    std::cout << " status " << outcome << " x" << count << ";";
  }
  std::cout << "\n";
  EXPECT_EQ(outcomes[0], 3 * rounds) << "a run did not complete";
  for (const char* board : {"W1", "W2", "W3"}) {
    EXPECT_EQ(ReadFile(dir.path() / board / "MORLAVEN"), fresh) << board;
  }
}

}  // namespace
}  // namespace morlaven::realrun
