// What no board user and no exhausted machine can turn against the run:
// an allocation failure ends it with 7 and its line, the temporary file
// removed; a configuration line longer than a text can hold is refused;
// closed standard descriptors never become a file the run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

constexpr const char* kSunday = "2026-12-20";

void WriteBoard(const Board& board, const std::string& day) {
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", day);
}

TEST(OutOfMemory, EndsWithSevenItsLineAndNoTemporaryFile) {
  // The large allocations of a run are the 64 KiB buffers of its open
  // files: the configuration's, the day file's, the temporary file's (made
  // before its buffer), then the credit line's append.
  struct Case {
    int failing;  // which large allocation fails
    const char* doing;
  };
  const Case cases[] = {
      {1, "while reading the configuration"},
      {2, "while installing the day file"},
      {3, "while installing the day file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Board board;
    WriteBoard(board, std::string(100000, 'd'));
    const Result result =
        board.Run({kConfig}, kSunday,
                  {{"LD_PRELOAD", std::string(MORLAVEN_FAKETIME_LIBRARY) + ":" +
                                      ALLOC_FAULT_SHIM},
                   {"MORLAVEN_ALLOC_FAULT_SIZE", "65536"},
                   {"MORLAVEN_ALLOC_FAULT_AT", std::to_string(c.failing)}});
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.errors.rfind("morlaven: Out of memory (7)", 0), 0u)
        << result.errors;
    EXPECT_NE(result.errors.find(c.doing), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1)
        << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  }
}

TEST(Configuration, ALineLongerThanATextCanHoldIsOutOfStringSpace) {
  // A text's length is a 16-bit count: 32767 characters fit (the name then
  // fails as a name does, 53), one more does
  // not, and the reader keeps no more than that whatever the file holds.
  struct Case {
    std::size_t length;
    int status;
  };
  const Case cases[] = {{32767, 53}, {32768, 14}, {4u << 20, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Board board;
    board.Write("BBS/MORLAVEN.CFG", "C:\\" + std::string(c.length - 3, 'A') +
                                        "\r\nC:\\BBS\r\n0\r\n");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    const Result result = board.Run({kConfig}, kSunday);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 14) {
      EXPECT_EQ(result.errors.rfind("morlaven: Out of string space (14)", 0),
                0u)
          << result.errors.substr(0, 200);
    }
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  }
}

TEST(OwnerAndMode, AFileSystemThatCannotSetModesInstallsWithAWarning) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  // As a FAT file system reached through FUSE answers: no mode can be set.
  // A mode that matches already is not set at all.
  struct Case {
    unsigned mode;
    const char* error;
    bool warned;
  };
  const Case cases[] = {{0644, "ENOSYS", true},
                        {0644, "EOPNOTSUPP", true},
                        {0600, "ENOSYS", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.error);
    Board board;
    WriteBoard(board, "today");
    std::filesystem::permissions(board.Path("BBS/MORLAVEN"),
                                 std::filesystem::perms(c.mode));
    const Result result = board.Run(
        {kConfig}, kSunday,
        {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod", "-e",
         std::string("inject=fchmod:error=") + c.error});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today" + kCredit);
    // The warning of a welcome file that could not keep its mode.
    EXPECT_EQ(result.errors.find("could not keep the old one's mode") !=
                  std::string::npos,
              c.warned)
        << result.errors;
  }
}

TEST(FailingLookup, PartWayOrOutOfMemoryIsNeverAbsent) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  // A directory read refused after its first block of names, and the day
  // file's looks failing for want of memory.
  struct Case {
    const char* what;
    const char* path;  // below the board
    const char* inject;
    int status;
  };
  const Case cases[] = {
      {"listing refused part-way", "BBS/DAYS", "getdents64:error=EACCES:when=2",
       75},
      {"listing not permitted part-way", "BBS/DAYS",
       "getdents64:error=EPERM:when=2", 75},
      {"listing of a directory gone part-way", "BBS/DAYS",
       "getdents64:error=ENOTDIR:when=2", 57},
      {"day file's first look", "BBS/DAYS/SUNG",
       "newfstatat:error=ENOMEM:when=1", 7},
      {"day file's second look", "BBS/DAYS/SUNG",
       "newfstatat:error=ENOMEM:when=2", 7},
      {"day file's length", "BBS/DAYS/SUNG", "newfstatat:error=ENOMEM:when=3",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    WriteBoard(board, "today");
    // Enough names that a listing takes more than one read.
    for (int i = 0; i < 1500; ++i) {
      board.Write("BBS/DAYS/F" + std::to_string(i), "");
    }
    const std::string call =
        std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    const Result result =
        board.Run({kConfig}, kSunday,
                  {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                   board.Path(c.path).string(), "-e", "trace=" + call, "-e",
                   std::string("inject=") + c.inject});
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
  }
}

}  // namespace
}  // namespace morlaven::e2e
