// The write-back of a large copy goes on while the copy runs, and a wait for
// it takes the file's write-back error for itself, so the flush before the
// rename would no longer see it: a write-back that fails (strace's injected
// error on sync_file_range) must still fail the run, with the old welcome
// file kept and nothing left beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

TEST(FailingWriteBack, FailsTheRunAndKeepsTheOldWelcomeFile) {
  if (!test::StraceInjects()) {
    GTEST_SKIP() << "strace cannot inject faults here: not checked";
  }
  // The write-back starts at every 8 MiB written; the third call is the
  // first wait for an older window.
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* injection;
    size_t dayBytes;
    int status;
    const char* message;
  };
  // The write-back's answer is said as a flush's, once the file is closed.
  const Case cases[] = {
      {"error=EIO", 9 * kMiB, 57,
       "morlaven: Device I/O error (57): C:\\BBS\\MORLAVEN. "
       "(@/BBS/MORLAVEN.$$$, flush failed: input/output error) while "
       "installing the day file"},
      {"error=EIO:when=3", 17 * kMiB, 57,
       "morlaven: Device I/O error (57): C:\\BBS\\MORLAVEN. "
       "(@/BBS/MORLAVEN.$$$, flush failed: input/output error) while "
       "installing the day file"},
      {"error=ENOSPC", 9 * kMiB, 61,
       "morlaven: Disk full (61): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN.$$$, "
       "flush failed: the disk is full) while installing the day file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injection);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", std::string(c.dayBytes, 'x'));
    // LeakSanitizer cannot run under ptrace.
    const Result result =
        board.Run({kConfig}, "2026-12-20",
                  {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                   "trace=sync_file_range", "-e",
                   std::string("inject=sync_file_range:") + c.injection});
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.errors, ErrorLine(c.message, board.root()));
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_EQ(test::Entries(board.Path("BBS")),
              (std::vector<std::string>{"DAYS", "MORLAVEN", "MORLAVEN.CFG"}));
  }
}

}  // namespace
}  // namespace morlaven::e2e
