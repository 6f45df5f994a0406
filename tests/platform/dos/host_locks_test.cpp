// The locks the kernel lists, and whose locks count: a holder who could
// write the file.

#include "platform/dos/host_locks.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

namespace morlaven {
namespace {

TEST(HeldLocks, ReadFromTheKernelsListAndADescriptorsInfo) {
  const dev_t device = makedev(0x103, 0x2a);
  const std::string table =
      "1: POSIX  ADVISORY  WRITE 900 01:03:1234 0 EOF\n"
      "2: FLOCK  ADVISORY  READ 901 103:2a:1234 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 902 103:2a:999 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 903 103:2a:1234 0 EOF\n"
      "4: -> FLOCK  ADVISORY  WRITE 904 103:2a:1234 0 EOF\n"
      "5: OFDLCK ADVISORY  WRITE -1 103:2a:777 0 EOF\n";
  struct Case {
    ino_t inode;
    const char* kind;
    std::vector<std::pair<bool, long>> locks;  // exclusive, pid
  };
  const Case cases[] = {
      {1234, "FLOCK", {{false, 901}, {true, 903}}},  // the waiter left out
      {999, "FLOCK", {{true, 902}}},
      {777, "FLOCK", {}},
      {777, "OFDLCK", {{true, -1}}},
      {555, "FLOCK", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inode);
    std::vector<std::pair<bool, long>> got;
    for (const platform::ListedLock& lock :
         platform::LocksIn(table, device, c.inode, c.kind)) {
      got.emplace_back(lock.exclusive, lock.pid);
    }
    EXPECT_EQ(got, c.locks);
  }
  // A descriptor's fdinfo: its locks after "lock:\t", among other lines.
  const std::string fdinfo =
      "pos:\t0\nflags:\t0100000\nmnt_id:\t29\nino:\t1234\n"
      "lock:\t1: FLOCK  ADVISORY  WRITE 903 103:2a:1234 0 EOF\n";
  const std::vector<platform::ListedLock> held =
      platform::LocksIn(fdinfo, device, 1234, "FLOCK", "lock:\t");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].exclusive);
  EXPECT_EQ(held[0].pid, 903);
  // Reading conflicts with an exclusive lock, writing with any.
  platform::HeldLock shared;
  shared.held = true;
  EXPECT_FALSE(platform::ListedLockConflicts(shared, false));
  EXPECT_TRUE(platform::ListedLockConflicts(shared, true));
}

TEST(HeldLocks, ALockCountsWhenItsHolderCouldWriteTheFile) {
  // The file-system user and group are the fourth of each line.
  const platform::Credentials reader = platform::CredentialsIn(
      "Name:\tflock\nTgid:\t7\nUid:\t0\t1501\t1501\t1501\n"
      "Gid:\t0\t1501\t1501\t1501\nFDSize:\t64\nGroups:\t20 1600 \n");
  ASSERT_TRUE(reader.known);
  EXPECT_EQ(reader.uid, 1501u);
  EXPECT_EQ(reader.gid, 1501u);
  EXPECT_EQ(reader.groups, (std::vector<gid_t>{20, 1600}));
  EXPECT_FALSE(platform::CredentialsIn("Name:\tgone\n").known);

  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool mayWrite;
  };
  const Case cases[] = {
      {"another's 0644 file", 1500, 1500, 0644, false},
      {"its own file, even read-only", 1501, 1500, 0444, true},
      {"its own group's 0664 file", 1500, 1501, 0664, true},
      {"a supplementary group's 0664 file", 1500, 1600, 0664, true},
      {"a group's 0644 file", 1500, 1600, 0644, false},
      {"a 0666 file of another group", 1500, 1500, 0666, true},
      // The group's bits hold for its members, as the kernel has it.
      {"a 0646 file of its group", 1500, 1600, 0646, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st {};
    st.st_uid = c.owner;
    st.st_gid = c.group;
    st.st_mode = S_IFREG | c.mode;
    EXPECT_EQ(platform::MayWrite(reader, st), c.mayWrite);
  }
  platform::Credentials root;
  root.known = true;
  struct stat secret {};
  secret.st_uid = 1500;
  secret.st_mode = S_IFREG | 0400;
  EXPECT_TRUE(platform::MayWrite(root, secret));
  EXPECT_FALSE(platform::MayWrite(platform::Credentials(), secret));
}

}  // namespace
}  // namespace morlaven
