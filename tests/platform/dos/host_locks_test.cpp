// The locks /proc/locks lists.

#include "platform/dos/host_locks.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace morlaven {
namespace {

// Feeds a hand-written lock table to the parser, then checks which holder it reports for one
// device and inode and whether a listed shared lock conflicts with reading or with writing.
TEST(HeldLocks, ReadFromTheKernelsList) {
  const dev_t device = makedev(0x103, 0x2a);
  // The table gives device numbers in hexadecimal, so the device built above is 103:2a. Row 1 has
  // inode 1234 on another device, and the "->" row is a process still waiting for its lock. Asking
  // for 1234 must therefore give neither 900 nor 904, only 903.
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
  const platform::HeldLock shared = platform::HeldFlockIn(
      "7: FLOCK  ADVISORY  READ 42 103:2a:1234 0 EOF\n", device, 1234);
  EXPECT_TRUE(shared.held);
  EXPECT_FALSE(shared.exclusive);
  EXPECT_EQ(shared.pid, 42);
  // Reading conflicts with an exclusive lock, writing with any.
  EXPECT_FALSE(platform::ListedLockConflicts(shared, false));
  EXPECT_TRUE(platform::ListedLockConflicts(shared, true));
}
}  // namespace
}  // namespace morlaven
