// A root run on a board whose directories a board user can write: what the
// user plants there (links to files outside the drives or to root's files,
// a dangling link, a FIFO or device as today's day file, a directory in the
// way of the temporary file, a link as the screen dump) never makes the run
// write, read out or create anything it should not, never hangs it, and is
// said in its line and by --check; the sysop's own links still work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"
#include "tests/support/json.h"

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
  // Other users (the board user, a reader) reach it wherever the checkout is.
  Board board{Reach::kOtherUsers};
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

// The line's "locked by process N", or "" when the run installed.
std::string LockedBy(pid_t pid) {
  return ", locked by process " + std::to_string(pid) + ")";
}

TEST(PlantedByABoardUser, ALockCountsOnlyWhenItsHolderCouldWriteTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  // 1501 owns nothing of the board and can only read it; the board user
  // 1500 and root can write what they own.
  struct Case {
    const char* what;
    const char* file;
    bool exclusive;
    int uid;    // who locks it (-1: root)
    int owner;  // the file's owner (-1: root)
    int status;
    const char* at;  // where the line says the run was
  };
  const Case cases[] = {
      {"a reader's shared lock on the welcome file", "BBS/MORLAVEN", false,
       1501, -1, 0, ""},
      {"a reader's exclusive lock on the day file", "BBS/DAYS/SUNG", true, 1501,
       -1, 0, ""},
      {"a reader's exclusive lock on the configuration", "BBS/MORLAVEN.CFG",
       true, 1501, -1, 0, ""},
      {"root's shared lock on the welcome file", "BBS/MORLAVEN", false, -1, -1,
       70, " while checking the welcome file"},
      {"the owner's lock on its read-only day file", "BBS/DAYS/SUNG", true,
       1500, 1500, 70, " while installing the day file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedBoard planted;
    const Board& board = planted.board;
    if (c.owner >= 0) {
      const auto owner = static_cast<uid_t>(c.owner);
      ASSERT_EQ(::chown(board.Path(c.file).c_str(), owner, owner), 0);
      ASSERT_EQ(::chmod(board.Path(c.file).c_str(), 0444), 0);
    }
    Result result;
    pid_t holder = 0;
    {
      const test::LockHolder lock(board.Path(c.file), c.exclusive, c.uid);
      ASSERT_TRUE(lock.held());
      holder = lock.pid();
      result = board.Run({kConfig}, kSunday);
    }
    EXPECT_EQ(result.status, c.status) << result.errors;
    if (c.status == 0) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
    } else {
      EXPECT_NE(result.errors.find(LockedBy(holder) + c.at), std::string::npos)
          << result.errors;
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    }
  }
}

TEST(PlantedByABoardUser, TheHolderNamedHoldsTheLockNow) {
  if (!test::ToolPresent("flock")) GTEST_SKIP() << "flock is missing";
  // The process that took the lock has ended and passed it on: the one
  // named is the one holding it.
  PlantedBoard planted;
  const Board& board = planted.board;
  const fs::path pidFile = board.Path("holder.pid");
  const std::string script = "(flock -x 9 && { sleep 30 & echo $! >'" +
                             pidFile.string() + "'; }) 9<'" +
                             board.Path("BBS/MORLAVEN").string() + "'";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const pid_t holder = std::atoi(test::ReadFile(pidFile).c_str());
  ASSERT_GT(holder, 0);
  const Result result = board.Run({kConfig}, kSunday);
  ::kill(holder, SIGKILL);
  EXPECT_EQ(result.status, 70);
  EXPECT_NE(result.errors.find(LockedBy(holder)), std::string::npos)
      << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
}

TEST(PlantedByABoardUser, AFailingLockLookupEndsTheNightWithItsCode) {
  if (!test::StraceInjects()) GTEST_SKIP() << "strace cannot inject here";
  // The kernel's lock list cannot be read, at the configuration's open,
  // the welcome file's check, and its look again before the new file is
  // made: never "not locked".
  struct Case {
    const char* when;  // the how-manieth read of the list fails
    const char* error;
    std::string line;  // "@" is the board's root
  };
  const std::string eio = "/proc/locks cannot be looked at: Input/output error";
  const Case cases[] = {
      {"1", "EIO",
       "morlaven: Device I/O error (57): C:\\BBS\\MORLAVEN.CFG "
       "(@/BBS/MORLAVEN.CFG, " +
           eio + ") while reading the configuration"},
      {"2", "ENOMEM",
       "morlaven: Out of memory (7): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, "
       "/proc/locks cannot be looked at: Cannot allocate memory) while "
       "checking the welcome file"},
      {"5", "EIO",
       "morlaven: Device I/O error (57): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, " +
           eio + ") while installing the day file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    PlantedBoard planted;
    const Board& board = planted.board;
    const Result result = board.Run(
        {kConfig}, kSunday,
        {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
        {"strace", "-f", "-o", "/dev/null", "-P", "/proc/locks", "-e",
         "trace=openat", "-e",
         std::string("inject=openat:error=") + c.error + ":when=" + c.when});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.errors, ErrorLine(c.line, board.root()));
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

TEST(PlantedByABoardUser, ALockTakenAfterTheWelcomeFileWasCheckedIsSeen) {
  // The lock is taken by another process when the run opens the day file,
  // after the welcome file's check and before the new file is made: a
  // writer's lock stops the night there, a reader's does not.
  struct Case {
    const char* what;
    const char* uid;  // "": root's
    int status;
  };
  const Case cases[] = {{"root's lock", "", 70},
                        {"a reader's lock", "1501", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedBoard planted;
    const Board& board = planted.board;
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD",
         std::string(MORLAVEN_FAKETIME_LIBRARY) + ":" + CHANGE_SHIM},
        {"MORLAVEN_CHANGE_FILE", board.Path("BBS/DAYS/SUNG").string()},
        {"MORLAVEN_CHANGE_LOCK", board.Path("BBS/MORLAVEN").string()}};
    if (*c.uid != '\0') env["MORLAVEN_CHANGE_LOCK_UID"] = c.uid;
    const Result result = board.Run({kConfig}, kSunday, env);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
    if (c.status == 0) {
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
      continue;
    }
    EXPECT_NE(result.errors.find("(" + board.Path("BBS/MORLAVEN").string() +
                                 ", locked by process "),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

TEST(PlantedByABoardUser, ACheckInItsOwnPidNamespaceSaysWhatItCannotSee) {
  if (::geteuid() != 0 || !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root and unshare";
  }
  PlantedBoard planted;
  const Board& board = planted.board;
  const std::string note =
      "Checked in a PID namespace of its own: the kernel leaves the locks of "
      "processes outside it out of its list";
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own);
    std::vector<std::string> wrapper;
    if (own) wrapper = {"unshare", "--pid", "--fork", "--mount-proc"};
    const Result text = board.Run({"--check", kConfig}, kSunday, {}, wrapper);
    EXPECT_EQ(text.output.find(note) != std::string::npos, own) << text.output;
    const Result json =
        board.Run({"--check", "--json", kConfig}, kSunday, {}, wrapper);
    EXPECT_NE(json.output.find(std::string("\"ownPidNamespace\": ") +
                               (own ? "true" : "false")),
              std::string::npos)
        << json.output;
  }
}

TEST(PlantedByABoardUser, AnotherUsersTemporaryFileIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
  // A MORLAVEN.$$$ the board user left, open to all: were it used, the
  // board user would hold the new welcome file's inode (and could keep a
  // descriptor of it). It is removed and made afresh.
  PlantedBoard planted;
  const Board& board = planted.board;
  Plant(board.Path("BBS"),
        "printf planted > MORLAVEN.\\$\\$\\$ && chmod 666 MORLAVEN.\\$\\$\\$");
  // Held open, as the board user could, so that its inode stays its own.
  const int held = ::open(board.Path("BBS/MORLAVEN.$$$").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const Result result = board.Run({kConfig}, kSunday);
  EXPECT_EQ(result.status, 0) << result.errors;
  struct stat left {};
  struct stat made {};
  ASSERT_EQ(::fstat(held, &left), 0);
  ::close(held);
  ASSERT_EQ(::stat(board.Path("BBS/MORLAVEN").c_str(), &made), 0);
  EXPECT_NE(made.st_ino, left.st_ino);
  EXPECT_EQ(left.st_nlink, 0u);
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today's screen\r\n" + kCredit);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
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
  // Nor when the link's target goes after the run's check, as the day file
  // is opened, before the temporary file is made.
  board.Write("BBS/REALWELC", kOldWelcome);
  const Result gone = board.Run(
      {kConfig}, kSunday,
      {{"LD_PRELOAD",
        std::string(MORLAVEN_FAKETIME_LIBRARY) + ":" + CHANGE_SHIM},
       {"MORLAVEN_CHANGE_WHEN", planted.outside.Path("SUNG").string()},
       {"MORLAVEN_CHANGE_FILE", board.Path("BBS/REALWELC").string()},
       {"MORLAVEN_CHANGE_TO", board.Path("BBS/GONE").string()}});
  EXPECT_EQ(gone.status, 75) << gone.errors;
  EXPECT_NE(gone.errors.find("a link to a missing file, not followed"),
            std::string::npos)
      << gone.errors;
  EXPECT_FALSE(fs::exists(board.Path("BBS/REALWELC")));
  EXPECT_EQ(board.Read("BBS/GONE"), kOldWelcome);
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

// A board the board user owns (uid 1500: BBS and DAYS are theirs), at a
// path whose every component is a DOS name, so that with MORLAVEN_DRIVES
// unset the configuration names it as C:\VAR\TMP\...; beside it root's
// files any link might aim at (a set-user-ID program, a secret, a public
// file) and another board of uid 1501 (0700). It lives in a private tmpfs
// of the test's own mount namespace, where root makes the hard links a
// board user could make on a kernel with fs.protected_hardlinks 0.
class OwnBoard {
 public:
  OwnBoard() {
    char pattern[] = "/var/tmp/mlXXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "no directory in /var/tmp";
      return;
    }
    top_ = pattern;
    mounted_ = ::mount("none", top_.c_str(), "tmpfs", 0, "mode=0755") == 0;
    EXPECT_TRUE(mounted_) << std::strerror(errno);
    Make("BBS", 0755, kBoardUser);
    Make("BBS/DAYS", 0755, kBoardUser);
    Make("ROOT", 0755, 0);
    Make("OTHER", 0700, 1501);
    WriteAs("ROOT/SUID",
            "\x7f"
            "ELF root's program",
            04755, 0);
    WriteAs("ROOT/SECRET", kSecret, 0600, 0);
    WriteAs("ROOT/PUBLIC", "root's public file\r\n", 0644, 0);
    WriteAs("ROOT/SCREEN", "the sysop's screen\r\n", 0600, 0);
    WriteAs("OTHER/MORLAVEN", "the other board's welcome\r\n", 0600, 1501);
    WriteAs("OTHER/SECRET", "the other board's secret\r\n", 0600, 1501);
    WriteAs("BBS/MORLAVEN", kOldWelcome, 0644, kBoardUser);
    for (const char* day :
         {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
      WriteAs(std::string("BBS/DAYS/") + day, "a day's screen\r\n", 0644,
              kBoardUser);
    }
  }
  ~OwnBoard() {
    if (mounted_) ::umount2(top_.c_str(), MNT_DETACH);
    ::rmdir(top_.c_str());
  }
  OwnBoard(const OwnBoard&) = delete;
  OwnBoard& operator=(const OwnBoard&) = delete;

  fs::path Path(const std::string& relative) const { return top_ / relative; }
  // The configuration, as named with C: the whole file system or C: the
  // board's top directory.
  std::string ConfigName(bool drivesSet) const {
    return Dos(drivesSet) + "\\BBS\\MORLAVEN.CFG";
  }
  void WriteConfig(bool drivesSet) const {
    WriteAs(
        "BBS/MORLAVEN.CFG",
        Dos(drivesSet) + "\\BBS\r\n" + Dos(drivesSet) + "\\BBS\\DAYS\r\n0\r\n",
        0644, kBoardUser);
  }
  // Today's weekday day file (the runs are not under a faked clock).
  static std::string Today() {
    static const char* const kDays[] = {"SUNG", "MONG", "TUEG", "WEDG",
                                        "THUG", "FRIG", "SATG"};
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    return kDays[utc.tm_wday];
  }
  void WriteAs(const std::string& relative, const std::string& bytes,
               mode_t mode, uid_t owner) const {
    test::WriteFile(Path(relative), bytes);
    EXPECT_EQ(::chown(Path(relative).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(Path(relative).c_str(), mode), 0);
  }

  // Runs the program as root from the board's directory: MORLAVEN_DRIVES
  // unset, or C= the top directory.
  Result Run(const std::vector<std::string>& args, bool drivesSet,
             const std::map<std::string, std::string>& extra = {}) const {
    const test::TempDir outputs("night");
    const fs::path out = outputs.Path("stdout");
    const fs::path err = outputs.Path("stderr");
    std::vector<std::string> env = {"TERM=dumb", "TZ=UTC", "LANG=C",
                                    "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (drivesSet) env.push_back("MORLAVEN_DRIVES=C=" + top_.string());
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    std::vector<std::string> command = {"timeout", "-s", "KILL", "20",
                                        Binary()};
    command.insert(command.end(), args.begin(), args.end());
    return RunCaptured(command, env, Path("BBS"), out, err);
  }

 private:
  void Make(const std::string& relative, mode_t mode, uid_t owner) const {
    fs::create_directories(Path(relative));
    EXPECT_EQ(::chown(Path(relative).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(Path(relative).c_str(), mode), 0);
  }
  std::string Dos(bool drivesSet) const {
    if (drivesSet) return "C:";
    std::string name = "C:";
    for (const char c : top_.string()) name += c == '/' ? '\\' : c;
    return name;
  }

  fs::path top_;
  bool mounted_ = false;
};

// Every entry below `top` but the board's own directory: path, mode,
// owner and bytes, for the canaries.
std::map<std::string, std::string> Canaries(const OwnBoard& board) {
  std::map<std::string, std::string> all;
  for (const char* dir : {"ROOT", "OTHER"}) {
    for (const auto& [path, what] : TreeOf(board.Path(dir))) {
      all[std::string(dir) + "/" + path] = what;
    }
  }
  return all;
}

// Every set-user-ID or set-group-ID file below the board's directory.
std::vector<std::string> SetIdFiles(const OwnBoard& board) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(board.Path("BBS"))) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The test's own mount namespace, where the boards' tmpfs are private.
bool PrivateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(PlantedOnTheBoardUsersOwnBoard, LeadsOnlyWhereTheBoardUserCouldGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the night's run is";
  if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
  if (!PrivateMounts()) GTEST_SKIP() << "no mount namespace of its own";
  struct Case {
    const char* what;
    const char* plant;   // run in BBS as the board user
    const char* asRoot;  // run in BBS as root: a hard link a board user
                         // could make where fs.protected_hardlinks is 0
    int status;
    const char* line;   // part of the standard-error line
    const char* check;  // part of --check's report ("": not checked)
  };
  const Case cases[] = {
      {"welcome file: a link to a set-user-ID root program",
       "rm MORLAVEN && ln -s ../ROOT/SUID MORLAVEN", "", 75,
       "/ROOT is not writable by user 1500", "the run's check fails"},
      {"welcome file: a link to a root 0600 file",
       "rm MORLAVEN && ln -s ../ROOT/SECRET MORLAVEN", "", 75,
       "/ROOT is not writable by user 1500", "the run's check fails"},
      {"welcome file: a link to a root 0644 file",
       "rm MORLAVEN && ln -s ../ROOT/PUBLIC MORLAVEN", "", 75,
       "/ROOT is not writable by user 1500", "the run's check fails"},
      {"welcome file: a link to another board's welcome file",
       "rm MORLAVEN && ln -s ../OTHER/MORLAVEN MORLAVEN", "", 75,
       "cannot be looked at: permission denied", "the run's check fails"},
      {"today's day file: a link to a root secret",
       "rm DAYS/@ && ln -s ../../ROOT/SECRET DAYS/@", "", 75,
       "permission denied for user 1500", "unreadable (75)"},
      {"today's day file: a link to another board's file",
       "rm DAYS/@ && ln -s ../../OTHER/SECRET DAYS/@", "", 75,
       "cannot be looked at: permission denied", "(75)"},
      {"today's day file: a hard link to a root secret", "rm DAYS/@",
       "ln ../ROOT/SECRET DAYS/@", 75, "permission denied for user 1500",
       "unreadable (75)"},
      {"welcome file: a hard link to a set-user-ID root program", "rm MORLAVEN",
       "ln ../ROOT/SUID MORLAVEN", 0, "", ""},
      {"welcome file: the board user's own, set-user-ID and set-group-ID",
       "chmod 6755 MORLAVEN", "", 0, "", ""},
      {"the board user's own link to its own file",
       "mv MORLAVEN REAL && ln -s REAL MORLAVEN", "", 0, "", ""},
      {"root's own link to root's own day file", "rm DAYS/@",
       "ln -s ../../ROOT/SCREEN DAYS/@", 0, "", ""},
  };
  for (const bool drivesSet : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (drivesSet ? ", drives set" : ", drives unset"));
      OwnBoard board;
      board.WriteConfig(drivesSet);
      auto today = [](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
          text.replace(at, 1, OwnBoard::Today());
        }
        return text;
      };
      Plant(board.Path("BBS"), today(c.plant));
      if (*c.asRoot != '\0') {
        const std::string command =
            "cd '" + board.Path("BBS").string() + "' && " + today(c.asRoot);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
      }
      const auto canaries = Canaries(board);
      const Result result = board.Run({board.ConfigName(drivesSet)}, drivesSet);
      EXPECT_EQ(result.status, c.status) << result.errors;
      if (c.status != 0) {
        EXPECT_NE(result.errors.find(c.line), std::string::npos)
            << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'),
                  1)
            << result.errors;
      } else {
        const fs::path welcome = fs::canonical(board.Path("BBS/MORLAVEN"));
        EXPECT_EQ(test::ReadFile(welcome),
                  test::ReadFile(fs::canonical(
                      board.Path("BBS/DAYS/" + OwnBoard::Today()))) +
                      kCredit);
      }
      EXPECT_EQ(Canaries(board), canaries);
      EXPECT_EQ(SetIdFiles(board), std::vector<std::string>());
      EXPECT_FALSE(fs::exists(board.Path("BBS/MORLAVEN.$$$")));
      EXPECT_FALSE(fs::exists(board.Path("ROOT/MORLAVEN.$$$")));
      // --check says what the night would do: whose rights the new file
      // is made with, and, with the drives unset, that C: is everything.
      const Result check =
          board.Run({"--check", board.ConfigName(drivesSet)}, drivesSet);
      EXPECT_EQ(check.status, c.status == 0 ? 0 : 1)
          << check.output << check.errors;
      const std::string said =
          c.status == 0 ? "used with the rights of user 1500" : c.check;
      EXPECT_NE(check.output.find(said), std::string::npos) << check.output;
      EXPECT_EQ(check.output.find("MORLAVEN_DRIVES is unset, so C: is / and "
                                  "the whole file system") != std::string::npos,
                !drivesSet)
          << check.output;
      // The JSON document says the same.
      const Result json = board.Run(
          {"--check", "--json", board.ConfigName(drivesSet)}, drivesSet);
      const test::Json document = test::ParseJson(json.output);
      EXPECT_EQ(document["wholeFileSystem"].boolean, !drivesSet);
      if (c.status == 0) {
        EXPECT_NE(document["newFileRights"].string.find(said),
                  std::string::npos)
            << json.output;
      }
      EXPECT_EQ(Canaries(board), canaries);
    }
  }
}

}  // namespace
}  // namespace morlaven::e2e
