// The nights that go wrong, through the real program: a failing lookup, a
// failing flush of the directory, a day file on a read-only file system, a
// day file of 2 GiB or more and a file-size limit. The welcome file is
// wholly old or wholly new afterwards, and the status says which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"
#include "tests/support/temp_dir.h"

namespace morlaven::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSunday = "2026-12-20";
const std::string kToday = "today's screen\r\n";

// The program under strace with `injection` on the calls naming `path`.
// LeakSanitizer cannot run under ptrace.
Result RunInjected(const Board& board, const fs::path& path,
                   const std::string& calls, const std::string& injection) {
  return board.Run(
      {kConfig}, kSunday,
      {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
      {"strace", "-f", "-qq", "-o", "/dev/null", "-P", path.string(), "-e",
       "trace=" + calls, "-e", "inject=" + calls + ":" + injection});
}

// A weekday board with an old welcome file and Sunday's day file.
void MakeSundayBoard(const Board& board) {
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", kToday);
}

// A board whose welcome file is spelt in lower case, with mode 0640 and
// another owner, so that a welcome file made afresh, or a second one beside
// it, shows.
void MakeLowerCaseBoard(const Board& board) {
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/morlaven", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", kToday);
  fs::permissions(board.Path("BBS/morlaven"), fs::perms(0640));
  EXPECT_EQ(::chown(board.Path("BBS/morlaven").c_str(), 65534, 65534), 0);
}

// The welcome file with its mode and owner, as found: `content`.
void ExpectWelcome(const Board& board, const std::string& content) {
  struct stat st {};
  ASSERT_EQ(::stat(board.Path("BBS/morlaven").c_str(), &st), 0);
  EXPECT_EQ(board.Read("BBS/morlaven"), content);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(test::Entries(board.Path("BBS")),
            (std::vector<std::string>{"DAYS", "MORLAVEN.CFG", "morlaven"}));
}

// An injected EIO or ENOMEM on each lookup in turn (the Nth stat of the
// welcome file, the Nth read of its directory), until the Nth is past the
// last one and the run completes: every run it hits fails with the table's
// code (57, 7) and leaves the welcome file, its mode and owner as they were,
// with nothing beside it; never is a failing lookup taken as "no such
// file".
TEST(FailingLookup, IsReportedAndNothingIsInstalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  struct Case {
    const char* name;
    const char* calls;
    bool onDirectory;  // the directory's reads, else the welcome file's stats
    const char* error;
    int status;
  };
  const Case cases[] = {
      {"stat EIO", "newfstatat", false, "EIO", 57},
      {"stat ENOMEM", "newfstatat", false, "ENOMEM", 7},
      {"directory read EIO", "getdents64", true, "EIO", 57},
      {"directory read ENOMEM", "getdents64", true, "ENOMEM", 7},
  };
  for (const Case& c : cases) {
    int failed = 0;
    bool completed = false;
    for (int n = 1; n <= 40 && !completed; ++n) {
      SCOPED_TRACE(std::string(c.name) + " at call " + std::to_string(n));
      Board board;
      MakeLowerCaseBoard(board);
      const fs::path path =
          c.onDirectory ? board.Path("BBS") : board.Path("BBS/morlaven");
      const Result result = RunInjected(
          board, path, c.calls,
          std::string("error=") + c.error + ":when=" + std::to_string(n));
      if (result.status == 0) {
        // Past the last lookup: the run is a normal one.
        completed = true;
        ExpectWelcome(board, kToday + kCredit);
        continue;
      }
      ++failed;
      EXPECT_EQ(result.status, c.status) << result.output << result.errors;
      ExpectWelcome(board, kOldWelcome);
    }
    EXPECT_TRUE(completed) << c.name;
    // The welcome file is looked at twice (the run's check, then the
    // replacement, on the directory's descriptor); its directory is read
    // more often.
    EXPECT_GE(failed, 2) << c.name;
  }
}

// Each read of the welcome file's directory failing in turn (EIO): with
// its names kept from one lookup to the next where its times allow, and
// with its modification time set ahead, so that every lookup reads it
// afresh (the check's listing, the replacement's, the one before the
// rename). Every run whose read failed ends with 57 and leaves the welcome
// file; only a run that met no failure (the injection past the last read)
// installs.
TEST(FailingLookup, EveryFailedReadOfTheWelcomeDirectoryEndsTheNight) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  for (const bool afresh : {false, true}) {
    SCOPED_TRACE(afresh ? "read afresh" : "names kept");
    int failed = 0;
    bool completed = false;
    for (int n = 1; n <= 60 && !completed; ++n) {
      SCOPED_TRACE("at read " + std::to_string(n));
      Board board;
      MakeSundayBoard(board);
      if (afresh) {
        // An hour after its own time (the kernel's clock, not the test's).
        struct stat st {};
        ASSERT_EQ(::stat(board.Path("BBS").c_str(), &st), 0);
        const struct timespec ahead[2] = {{st.st_mtim.tv_sec + 3600, 0},
                                          {st.st_mtim.tv_sec + 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, board.Path("BBS").c_str(), ahead, 0),
                  0);
      }
      const fs::path trace = board.Path("trace.txt");
      const Result result = board.Run(
          {kConfig}, kSunday,
          {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
          {"strace", "-f", "-qq", "-o", trace.string(), "-P",
           board.Path("BBS").string(), "-e", "trace=getdents64", "-e",
           "inject=getdents64:error=EIO:when=" + std::to_string(n)});
      if (board.Read("trace.txt").find("INJECTED") == std::string::npos) {
        completed = true;
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(board.Read("BBS/MORLAVEN"), kToday + kCredit);
        continue;
      }
      ++failed;
      EXPECT_EQ(result.status, 57) << result.errors;
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
      EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
    }
    EXPECT_TRUE(completed);
    // The configuration's listing and the one before the rename at least;
    // read afresh, the welcome file's check and the replacement's too.
    EXPECT_GE(failed, afresh ? 8 : 4);
  }
}

// The flush before the rename decides; a failing flush of the directory
// after it is a warning, and the run has completed.
TEST(FailingDirectoryFlush, AfterTheRenameIsAWarning) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  Board board;
  MakeSundayBoard(board);
  const Result result =
      RunInjected(board, board.Path("BBS"), "fsync", "error=EIO");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kToday + kCredit);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  EXPECT_NE(result.errors.find("morlaven: warning: the new welcome file is in "
                               "place, but its directory " +
                               board.Path("BBS").string() +
                               " could not be flushed to disk"),
            std::string::npos)
      << result.errors;
  ASSERT_EQ(result.snapshots.size(), 2u);
  EXPECT_EQ(Cells(result.snapshots[0], 19, 27, 30),
            "Welcome file now installed !!!");
}

// The flush of the new welcome file before the rename decides: when it
// fails, the run fails and the old welcome file stays.
TEST(FailingFileFlush, BeforeTheRenameFailsTheRunAndKeepsTheOldFile) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  Board board;
  MakeSundayBoard(board);
  const Result result = RunInjected(board, board.Path("BBS/MORLAVEN.$$$"),
                                    "fsync,fdatasync", "error=EIO");
  EXPECT_EQ(result.status, 57) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  EXPECT_NE(result.errors.find("morlaven: Device I/O error (57)"),
            std::string::npos)
      << result.errors;
}

// The rename that puts the new welcome file in place fails: each answer is
// its code (no directory entry 67, quota 61, a directory gone 76, the
// device's 57), the line says the directory and the host's answer, the old
// welcome file stays and the temporary file is removed.
TEST(FailingRename, KeepsTheOldFileAndSaysWhatTheHostAnswered) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  struct Case {
    const char* error;
    int status;
    const char* line;  // "@" the board's root
  };
  const Case cases[] = {
      {"ENOSPC", 67,
       "Too many files (67): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, @/BBS "
       "cannot be written: No space left on device)"},
      {"EDQUOT", 61,
       "Disk full (61): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, @/BBS cannot be "
       "written: Disk quota exceeded)"},
      {"ENOENT", 76,
       "Path not found (76): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, @/BBS does "
       "not exist)"},
      {"EIO", 57,
       "Device I/O error (57): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, @/BBS "
       "cannot be written: Input/output error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Board board;
    MakeSundayBoard(board);
    const Result result =
        RunInjected(board, board.Path("BBS"), "renameat,renameat2",
                    std::string("error=") + c.error);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.errors,
              ErrorLine(std::string("morlaven: ") + c.line +
                            " while putting the new welcome file in place",
                        board.root()));
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  }
}

// Every failing read, write, flush and close says which call failed and what
// the host answered, whatever the code it raises: the day file's read, the
// new welcome file's write, its flush before the rename and its close.
TEST(HostAnswer, EachFailingCallSaysWhatTheHostAnswered) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  const std::string day =
      "C:\\BBS\\DAYS\\SUNG. (@/BBS/DAYS/SUNG, read failed: ";
  const std::string made = "C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN.$$$, ";
  const std::string flushed =
      "C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, flush of @/BBS/MORLAVEN.$$$ "
      "failed: ";
  const std::string installing = ") while installing the day file";
  const std::string putting = ") while putting the new welcome file in place";
  struct Case {
    const char* calls;
    bool onDayFile;  // else on the new welcome file
    const char* error;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"read", true, "EIO", 57,
       "Device I/O error (57): " + day + "input/output error" + installing},
      {"read", true, "ENOSPC", 75,
       "Path/File access error (75): " + day + "the disk is full" + installing},
      {"read", true, "EDQUOT", 75,
       "Path/File access error (75): " + day + "disk quota exceeded" +
           installing},
      {"read", true, "ESTALE", 75,
       "Path/File access error (75): " + day + "stale file handle" +
           installing},
      {"write", false, "EIO", 57,
       "Device I/O error (57): " + made + "write failed: input/output error" +
           installing},
      {"write", false, "ENOSPC", 61,
       "Disk full (61): " + made + "write failed: the disk is full" +
           installing},
      {"write", false, "EDQUOT", 61,
       "Disk full (61): " + made + "write failed: disk quota exceeded" +
           installing},
      {"write", false, "ESTALE", 75,
       "Path/File access error (75): " + made +
           "write failed: stale file handle" + installing},
      {"fsync,fdatasync", false, "EIO", 57,
       "Device I/O error (57): " + flushed + "input/output error" + putting},
      {"fsync,fdatasync", false, "ENOSPC", 61,
       "Disk full (61): " + flushed + "the disk is full" + putting},
      {"fsync,fdatasync", false, "EDQUOT", 61,
       "Disk full (61): " + flushed + "disk quota exceeded" + putting},
      {"fsync,fdatasync", false, "ESTALE", 75,
       "Path/File access error (75): " + flushed + "stale file handle" +
           putting},
      {"close", false, "EIO", 57,
       "Device I/O error (57): " + made + "close failed: input/output error" +
           installing},
      {"close", false, "ENOSPC", 61,
       "Disk full (61): " + made + "close failed: the disk is full" +
           installing},
      {"close", false, "EDQUOT", 61,
       "Disk full (61): " + made + "close failed: disk quota exceeded" +
           installing},
      {"close", false, "ESTALE", 75,
       "Path/File access error (75): " + made +
           "close failed: stale file handle" + installing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.calls) + " " + c.error);
    Board board;
    MakeSundayBoard(board);
    const fs::path path =
        board.Path(c.onDayFile ? "BBS/DAYS/SUNG" : "BBS/MORLAVEN.$$$");
    const Result result =
        RunInjected(board, path, c.calls, std::string("error=") + c.error);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.errors, ErrorLine("morlaven: " + c.line, board.root()));
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  }
}

// Runs the board with its day files on a private tmpfs (drive D) mounted
// read-only.
Result RunWithReadOnlyDays(const Board& board) {
  const std::string disk = board.Path("days").string();
  fs::create_directories(disk);
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k none '" + disk + "'; cp '" +
      board.Path("BBS/DAYS/SUNG").string() + "' '" + disk + "/'; chmod 0644 '" +
      disk + "/SUNG'; mount -o remount,ro '" + disk + "'; exec \"$@\"";
  return board.Run(
      {kConfig}, kSunday,
      {{"MORLAVEN_DRIVES", "C=" + board.root().string() + ";D=" + disk}},
      {"unshare", "-m", "sh", "-c", script, "sh"});
}

TEST(ReadOnlyDayDisk, DayFilesAreInstalled) {
  if (::geteuid() != 0 || !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root for a private tmpfs";
  }
  Board board;
  board.WriteConfig("C:\\BBS", "D:\\", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", kToday);
  const Result result = RunWithReadOnlyDays(board);
  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kToday + kCredit);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
}

// A 3,000,000,000-byte day file (sparse) does not fit the 32-bit sizes: 6
// before anything is written, the old welcome file kept.
TEST(HugeDayFile, IsRefusedWithOverflow) {
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "");
  fs::resize_file(board.Path("BBS/DAYS/SUNG"), 3'000'000'000ULL);
  const Result result = board.Run({kConfig}, kSunday);
  EXPECT_EQ(result.status, 6) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  ASSERT_EQ(result.snapshots.size(), 2u);
  EXPECT_EQ(Cells(result.snapshots[0], 18, 17, 43),
            "an error has occured. check disk and drive.");
  EXPECT_NE(
      result.errors.find("morlaven: Overflow (6): C:\\BBS\\DAYS\\SUNG. (" +
                         board.Path("BBS/DAYS/SUNG").string() +
                         ", 2 GiB or more) while installing the day file"),
      std::string::npos)
      << result.errors;
}

// A file-size limit is a full disk (61), not a death by SIGXFSZ with the
// temporary file left behind.
TEST(FileSizeLimit, IsADiskFull) {
  if (!test::ToolPresent("prlimit")) GTEST_SKIP() << "prlimit is missing";
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", std::string(300'000, 'x'));
  const Result result =
      board.Run({kConfig}, kSunday, {}, {"prlimit", "--fsize=100000"});
  EXPECT_EQ(result.status, 61) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  ASSERT_EQ(result.snapshots.size(), 2u);
  EXPECT_EQ(Cells(result.snapshots[0], 18, 17, 28),
            "the destination disk is full");
}

}  // namespace
}  // namespace morlaven::e2e
