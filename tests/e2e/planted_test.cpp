// A root run on a board whose directories a board user can write: what the
// user plants there (links to files outside the drives or to root's files,
// a dangling link, a FIFO or device as today's day file, a directory in the
// way of the temporary file, a link as the screen dump) never makes the run
// write, read out or create anything it should not, never hangs it, and is
// said in its line and by --check; the sysop's own links still work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSunday = "2026-12-20";
constexpr uid_t kBoardUser = 1500;  // the board software's user and group
const std::string kSecret = "root:secret line\n";

// Runs `script` in `dir` as the board user.
void Plant(const fs::path& dir, const std::string& script) {
  const std::string command =
      "cd '" + dir.string() +
      "' && setpriv --reuid=1500 --regid=1500 --groups=1500 -- sh -c '" +
      script + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

struct Fixture {
  std::string bytes;
  mode_t mode = 0;
};

Fixture Look(const fs::path& path) {
  Fixture f;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return f;
  f.mode = st.st_mode;
  if (S_ISREG(st.st_mode)) f.bytes = test::ReadFile(path);
  return f;
}

// A weekday board, group-writable by the board user as boards commonly
// are (owned by root, setgid), with today's (Sunday's) day file; and
// outside the drives a root file any link might aim at.
struct PlantedBoard {
  Board board;
  test::TempDir outside{"outside"};
  PlantedBoard() {
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", "today's screen\r\n");
    board.Write("ROOTONLY", kSecret);
    fs::permissions(board.Path("ROOTONLY"), fs::perms(0600));
    outside.Write("passwd", kSecret);
    fs::permissions(outside.Path("passwd"), fs::perms(0644));
    for (const char* dir : {"BBS", "BBS/DAYS"}) {
      EXPECT_EQ(::chown(board.Path(dir).c_str(), 0, kBoardUser), 0);
      EXPECT_EQ(::chmod(board.Path(dir).c_str(), 02775), 0);
    }
  }
};

TEST(PlantedByABoardUser, NothingOutsideIsTouchedAndEachIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
  struct Case {
    const char* what;
    const char* plant;  // run in BBS as the board user; @ is the outside dir
    int status;
    const char* line;   // part of the standard-error line
    const char* check;  // part of --check's report
  };
  const Case cases[] = {
      {"welcome file: a link to a file outside the drives",
       "rm MORLAVEN && ln -s @/passwd MORLAVEN", 75,
       "while checking the welcome file; a link owned by ",
       "the run's check fails: a link owned by "},
      {"welcome file: a link to a root file inside the drives",
       "rm MORLAVEN && ln -s ../ROOTONLY MORLAVEN", 75,
       "while checking the welcome file; a link owned by ", "a link owned by "},
      {"welcome file: a link to a missing path",
       "rm MORLAVEN && ln -s @/made-by-root MORLAVEN", 75,
       "while checking the welcome file; a link owned by ", "a link owned by "},
      {"today's day file: a link to a root-only file",
       "rm DAYS/SUNG && ln -s ../../ROOTONLY DAYS/SUNG", 75,
       "while installing the day file; a link owned by ",
       "link not followed (75)"},
      {"today's day file: a FIFO", "rm DAYS/SUNG && mkfifo DAYS/SUNG", 75,
       "SUNG, not a plain file) while installing the day file",
       "not a file (75)"},
      {"today's day file: a link to /dev/zero",
       "rm DAYS/SUNG && ln -s /dev/zero DAYS/SUNG", 75,
       "while installing the day file; a link owned by ",
       "link not followed (75)"},
      {"a directory in the way of the temporary file",
       "mkdir MORLAVEN.\\$\\$\\$", 75, "MORLAVEN.$$$", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedBoard planted;
    const Board& board = planted.board;
    std::string plant = c.plant;
    for (std::size_t at; (at = plant.find('@')) != std::string::npos;) {
      plant.replace(at, 1, planted.outside.path().string());
    }
    Plant(board.Path("BBS"), plant);
    const Fixture passwd = Look(planted.outside.Path("passwd"));
    const Fixture rootOnly = Look(board.Path("ROOTONLY"));

    // Under a timeout: a FIFO must not hang the run.
    const Result result =
        board.Run({kConfig}, kSunday, {}, {"timeout", "-s", "KILL", "20"});
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_NE(result.errors.find(c.line), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1)
        << result.errors;
    // The welcome file the user did not replace stays as it was.
    if (!fs::is_symlink(board.Path("BBS/MORLAVEN"))) {
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    }
    // Nothing outside the board's files changed, nothing was made there.
    const Fixture passwdAfter = Look(planted.outside.Path("passwd"));
    EXPECT_EQ(passwdAfter.bytes, passwd.bytes);
    EXPECT_EQ(passwdAfter.mode, passwd.mode);
    const Fixture rootOnlyAfter = Look(board.Path("ROOTONLY"));
    EXPECT_EQ(rootOnlyAfter.bytes, rootOnly.bytes);
    EXPECT_EQ(rootOnlyAfter.mode, rootOnly.mode);
    EXPECT_EQ(test::Entries(planted.outside.path()),
              std::vector<std::string>{"passwd"});
    EXPECT_FALSE(fs::exists(board.Path("BBS/MORLAVEN.$$$")) &&
                 !fs::is_directory(board.Path("BBS/MORLAVEN.$$$")));
    if (std::string(c.check).empty()) continue;
    const Result check = board.Run({"--check", kConfig}, kSunday, {},
                                   {"timeout", "-s", "KILL", "20"});
    EXPECT_EQ(check.status, 1) << check.output << check.errors;
    EXPECT_NE(check.output.find(c.check), std::string::npos) << check.output;
  }
}

TEST(PlantedByABoardUser, ALinkAsTheScreenDumpIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
  PlantedBoard planted;
  const Board& board = planted.board;
  Plant(board.Path("BBS"),
        "ln -s " + planted.outside.Path("passwd").string() + " DUMP");
  const Fixture passwd = Look(planted.outside.Path("passwd"));
  const Result result =
      board.Run({kConfig}, kSunday,
                {{"MORLAVEN_SCREEN_DUMP", board.Path("BBS/DUMP").string()}});
  // The night installs; only its pictures are refused.
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("cannot write screen dump"), std::string::npos);
  EXPECT_NE(result.errors.find("a link owned by "), std::string::npos)
      << result.errors;
  const Fixture after = Look(planted.outside.Path("passwd"));
  EXPECT_EQ(after.bytes, passwd.bytes);
  EXPECT_EQ(after.mode, passwd.mode);
}

TEST(PlantedByABoardUser, AScreenDumpNobodyReadsHoldsNoNightUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
  // A FIFO the board user made as the dump, its read end held and never
  // read, is refused at once; a pipe the caller handed over that nobody
  // reads is given up after a bounded wait. Both pipes hold a page, so a
  // write that waits for room would wait for ever.
  struct Case {
    const char* what;
    bool handedOver;
    const char* note;
  };
  const Case cases[] = {
      {"a FIFO as the dump", false, ": Permission denied; a FIFO, not a file"},
      {"a full pipe handed over as /dev/fd/N", true,
       ": not taken by its reader within 5 seconds, so no more snapshots are "
       "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedBoard planted;
    const Board& board = planted.board;
    std::string dump = board.Path("BBS/DUMP").string();
    int reader = -1;
    int writer = -1;
    if (c.handedOver) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      reader = ends[0];
      writer = ends[1];
      ASSERT_GT(::fcntl(writer, F_SETPIPE_SZ, 4096), 0);
      const int flags = ::fcntl(writer, F_GETFL);
      ::fcntl(writer, F_SETFL, flags | O_NONBLOCK);
      const std::string page(4096, 'x');
      while (::write(writer, page.data(), page.size()) > 0) {
      }
      ::fcntl(writer, F_SETFL, flags);
      dump = "/dev/fd/" + std::to_string(writer);
    } else {
      Plant(board.Path("BBS"), "mkfifo DUMP");
      reader = ::open(dump.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const Result result =
        board.Run({kConfig}, kSunday, {{"MORLAVEN_SCREEN_DUMP", dump}},
                  {"timeout", "-s", "KILL", "60"});
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(reader);
    if (writer >= 0) ::close(writer);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors,
              "morlaven: cannot write screen dump " + dump + c.note + "\n");
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
  }
}

TEST(PlantedByABoardUser, TheSysopsOwnLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  // Root's own links, even leading outside the drives, and a link the
  // directory's owner made inside them, are followed as ever: the welcome
  // file's link stays and its target is replaced.
  PlantedBoard planted;
  const Board& board = planted.board;
  board.Write("BBS/REALWELC", kOldWelcome);
  fs::remove(board.Path("BBS/MORLAVEN"));
  fs::create_symlink("REALWELC", board.Path("BBS/MORLAVEN"));
  planted.outside.Write("SUNG", "the sysop's own screen\r\n");
  fs::remove(board.Path("BBS/DAYS/SUNG"));
  fs::create_symlink(planted.outside.Path("SUNG"), board.Path("BBS/DAYS/SUNG"));
  const Result result = board.Run({kConfig}, kSunday);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(fs::is_symlink(board.Path("BBS/MORLAVEN")));
  EXPECT_EQ(board.Read("BBS/REALWELC"), "the sysop's own screen\r\n" + kCredit);
  // A link to a missing file is refused even when it is root's own: the
  // run never creates through a link.
  fs::remove(board.Path("BBS/REALWELC"));
  const Result dangling = board.Run({kConfig}, kSunday);
  EXPECT_EQ(dangling.status, 75);
  EXPECT_NE(dangling.errors.find("a link to a missing file, not followed"),
            std::string::npos)
      << dangling.errors;
  EXPECT_FALSE(fs::exists(board.Path("BBS/REALWELC")));
}

TEST(PlantedByABoardUser, ALockOnTheWelcomeDirectoryStopsNoNight) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv") || !test::ToolPresent("flock")) {
    GTEST_SKIP() << "setpriv or flock is missing";
  }
  // Any user who can read the directory can lock it; only one who can
  // write it could hold the installing lock.
  PlantedBoard planted;
  const Board& board = planted.board;
  const std::string bbs = board.Path("BBS").string();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534",
             "--clear-groups", "--", "flock", "-x", bbs.c_str(), "sleep", "30",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the kernel lists the lock.
  for (int i = 0; i < 500 && test::ReadFile("/proc/locks").find("FLOCK") ==
                                 std::string::npos;
       ++i) {
    ::usleep(10000);
  }
  const Result result = board.Run({kConfig}, kSunday);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
}

}  // namespace
}  // namespace morlaven::e2e
