// The options as the command line gives them, the locks /proc/locks lists,
// and how a name with control characters is shown on one line.
#include "platform/messages.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/host_locks.h"

namespace morlaven {
namespace {

using driver::CommandLine;

TEST(CommandLine, OptionsOnlyAsTheFirstArgument) {
  struct Case {
    std::vector<const char*> args;  // after the program's name
    CommandLine::Kind kind;
    const char* tail;
  };
  const Case cases[] = {
      {{}, CommandLine::Kind::kRun, ""},
      {{"wg.cfg"}, CommandLine::Kind::kRun, "wg.cfg"},
      {{"  wg.cfg"}, CommandLine::Kind::kRun, "  wg.cfg"},
      {{"a", "b c"}, CommandLine::Kind::kRun, "a b c"},
      {{"--help"}, CommandLine::Kind::kHelp, ""},
      {{"-h"}, CommandLine::Kind::kHelp, ""},
      {{"--version"}, CommandLine::Kind::kVersion, ""},
      {{"--check"}, CommandLine::Kind::kUsageError, ""},
      {{"--check", "C:\\BBS\\WG.CFG"},
       CommandLine::Kind::kCheck,
       "C:\\BBS\\WG.CFG"},
      {{"--check", "my", "board.cfg"},
       CommandLine::Kind::kCheck,
       "my board.cfg"},
      {{"--check", ""}, CommandLine::Kind::kCheck, ""},
      // Anywhere else an option is part of the command tail.
      {{"wg.cfg", "--help"}, CommandLine::Kind::kRun, "wg.cfg --help"},
      {{"--HELP"}, CommandLine::Kind::kRun, "--HELP"},
      {{"--versions"}, CommandLine::Kind::kRun, "--versions"},
  };
  for (const Case& c : cases) {
    // The program's name goes in as argv[0], which the cases leave out. The array has no closing
    // null pointer, unlike the one main receives, so the parser has to stop at the count it is
    // given.
    std::vector<const char*> argv = {"morlaven"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLine line =
        driver::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.kind, c.kind) << c.tail;
    // The tail is the arguments joined by single blanks, with the blanks inside or before an
    // argument kept: "a" and "b c" give "a b c". After --check only what follows the option
    // counts.
    EXPECT_EQ(line.tail, c.tail);
  }
  EXPECT_EQ(driver::VersionText(), "morlaven 1.0b\n");
}

TEST(HeldLocks, ReadFromTheKernelsList) {
  // The kernel's list writes a device as major:minor in hex, so this one is the 103:2a of the
  // table.
  const dev_t device = makedev(0x103, 0x2a);
  // Process 904, on the line with the arrow, only waits for the lock and must not be reported as
  // its holder. The POSIX and OFDLCK entries are other kinds of lock and do not count, even where
  // the inode is one that is asked for.
  const std::string table =
      "1: POSIX  ADVISORY  WRITE 900 01:03:1234 0 EOF\n"
      "2: FLOCK  ADVISORY  READ 901 103:2a:1234 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 902 103:2a:999 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 903 103:2a:1234 0 EOF\n"
      "4: -> FLOCK  ADVISORY  WRITE 904 103:2a:1234 0 EOF\n"
      "5: OFDLCK ADVISORY  WRITE -1 103:2a:777 0 EOF\n";
  struct Case {
    ino_t inode;
    bool held;
    bool exclusive;
    pid_t pid;
  };
  const Case cases[] = {
      {1234, true, true, 903},  // shared and exclusive: the exclusive holder
      {999, true, true, 902},
      {777, false, false, 0},  // not a flock(2) lock
      {555, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inode);
    const platform::HeldLock lock =
        platform::HeldFlockIn(table, device, c.inode);
    EXPECT_EQ(lock.held, c.held);
    EXPECT_EQ(lock.exclusive, c.exclusive);
    EXPECT_EQ(lock.pid, c.pid);
  }
  // With no exclusive holder in the list, the shared one is reported with its own pid.
  const platform::HeldLock shared = platform::HeldFlockIn(
      "7: FLOCK  ADVISORY  READ 42 103:2a:1234 0 EOF\n", device, 1234);
  EXPECT_TRUE(shared.held);
  EXPECT_FALSE(shared.exclusive);
  EXPECT_EQ(shared.pid, 42);
  // Reading conflicts with an exclusive lock, writing with any.
  EXPECT_FALSE(platform::ListedLockConflicts(shared, false));
  EXPECT_TRUE(platform::ListedLockConflicts(shared, true));
}

TEST(FailureLine, ControlCharactersAreShown) {
  EXPECT_EQ(platform::Visible("C:\\BBS \n\r\t\x1a\x7f"),
            "C:\\BBS <LF><CR><TAB><1A><7F>");
  // The length is passed because a string built from the pointer alone would end at the NUL, right
  // after the A.
  EXPECT_EQ(platform::Visible(std::string("A\0B", 3)), "A<00>B");
}

}  // namespace
}  // namespace morlaven
