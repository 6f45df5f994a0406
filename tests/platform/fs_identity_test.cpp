// Whose rights the file-system calls are made with: the identity met in a
// directory, two identities met together, another user's identity and
// groups taken and given back on real files (the tests run as root), the
// refusal where the capabilities to take it are missing, and the names the
// lines give users and groups.

#include "platform/fs_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_tree.h"

namespace morlaven::platform {
namespace {

using Kind = FsIdentity::Kind;

constexpr uid_t kNobody = 65534;

// A user and a group no database names, so that their names are their
// numbers and the user has no groups but nobody's.
uid_t UnnamedUser(uid_t from) {
  while (getpwuid(from) != nullptr) ++from;
  return from;
}
gid_t UnnamedGroup(gid_t from) {
  while (getgrgid(from) != nullptr) ++from;
  return from;
}

const uid_t kStranger = UnnamedUser(47110);
const uid_t kOther = UnnamedUser(kStranger + 1);
const gid_t kBoardGroup = UnnamedGroup(47120);

FsIdentity Identity(Kind kind, uid_t uid, gid_t gid) {
  FsIdentity who;
  who.kind = kind;
  who.uid = uid;
  who.gid = gid;
  return who;
}

struct stat Dir(uid_t owner, gid_t group, mode_t mode) {
  struct stat st {};
  st.st_uid = owner;
  st.st_gid = group;
  st.st_mode = S_IFDIR | mode;
  return st;
}

std::vector<gid_t> Groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<std::size_t>(
      getgroups(static_cast<int>(groups.size()), groups.data())));
  return groups;
}

// The owner and group a file made now gets, "" where it cannot be made.
std::string Made(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return "";
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

// Gives the run's own rights back whatever a test took.
struct OwnAtEnd {
  ~OwnAtEnd() { TakeIdentity(FsIdentity()); }
};

TEST(FsIdentity, WhoCanWriteTheDirectoryIsWhoseRightsAreUsed) {
  ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
  struct stat strangersEntry {};
  strangersEntry.st_uid = kStranger;
  struct stat rootsEntry {};
  rootsEntry.st_uid = 0;
  const FsIdentity own;
  const FsIdentity stranger = Identity(Kind::kUser, kStranger, 65534);
  struct Case {
    const char* what;
    FsIdentity reached;
    struct stat dir;
    const struct stat* entry;
    Kind kind;
    uid_t uid;
    gid_t gid;
    bool because;  // the directory is named as the reason
  };
  const Case cases[] = {
      {"root's, written by root alone", own, Dir(0, 0, 0755), nullptr,
       Kind::kOwn, 0, 0, false},
      {"root's, a group can write", own, Dir(0, kBoardGroup, 0775), nullptr,
       Kind::kMember, kNobody, kBoardGroup, true},
      {"root's, all can write", own, Dir(0, 0, 0777), nullptr, Kind::kNobody,
       kNobody, 65534, true},
      {"sticky, one to be made", own, Dir(0, 0, 01777), nullptr, Kind::kOwn, 0,
       0, false},
      {"sticky, root's entry", own, Dir(0, 0, 01777), &rootsEntry, Kind::kOwn,
       0, 0, false},
      {"sticky, a stranger's entry", own, Dir(0, 0, 01777), &strangersEntry,
       Kind::kUser, kStranger, 65534, true},
      {"a stranger's", own, Dir(kStranger, 0, 0755), nullptr, Kind::kUser,
       kStranger, 65534, true},
      // Its owner and its group's members are not one user.
      {"a stranger's, all can write", own, Dir(kStranger, 0, 0777), nullptr,
       Kind::kNobody, kNobody, 65534, true},
      {"another's sticky, a stranger's entry", own, Dir(kOther, 0, 01777),
       &strangersEntry, Kind::kNobody, kNobody, 65534, true},
      // What was reached with another's rights stays so, or meets a second
      // writer's as nobody's.
      {"reached as a stranger, root's", stranger, Dir(0, 0, 0755), nullptr,
       Kind::kUser, kStranger, 65534, false},
      {"reached as a stranger, the stranger's", stranger,
       Dir(kStranger, 0, 0755), nullptr, Kind::kUser, kStranger, 65534, false},
      {"reached as a stranger, another's", stranger, Dir(kOther, 0, 0755),
       nullptr, Kind::kNobody, kNobody, 65534, true},
  };
  for (const Case& c : cases) {
    const FsIdentity met = MetIn(c.reached, c.dir, c.entry, "/srv/bbs");
    EXPECT_EQ(met.kind, c.kind) << c.what;
    EXPECT_EQ(met.uid, c.uid) << c.what;
    EXPECT_EQ(met.gid, c.gid) << c.what;
    EXPECT_EQ(met.because, c.because ? "/srv/bbs" : "") << c.what;
  }

  // Met together: the same, the one that is not the run's own, or nobody's
  // (for the second one's directory).
  FsIdentity other = Identity(Kind::kUser, kOther, 65534);
  other.because = "/srv/other";
  EXPECT_TRUE(Meet(own, own).Own());
  EXPECT_TRUE(Meet(own, other).Same(other));
  EXPECT_TRUE(Meet(other, own).Same(other));
  EXPECT_TRUE(Meet(stranger, stranger).Same(stranger));
  const FsIdentity none = Meet(stranger, other);
  EXPECT_EQ(none.kind, Kind::kNobody);
  EXPECT_EQ(none.because, "/srv/other");
}

TEST(FsIdentity, NotesAndNamesForTheLines) {
  FsIdentity user = Identity(Kind::kUser, kStranger, 65534);
  user.because = "/srv/bbs";
  FsIdentity member = Identity(Kind::kMember, kNobody, kBoardGroup);
  FsIdentity named = Identity(Kind::kMember, 0, 0);
  named.because = "/srv";
  FsIdentity nobody = Identity(Kind::kNobody, kNobody, 65534);
  nobody.because = "/tmp";
  const std::string u = std::to_string(kStranger);
  const std::string g = std::to_string(kBoardGroup);
  EXPECT_EQ(IdentityNote(FsIdentity()), "");
  EXPECT_EQ(IdentityNote(user),
            "used with the rights of user " + u + ", who can write /srv/bbs");
  EXPECT_EQ(IdentityNote(member), "used with the rights of a member of group " +
                                      g + ", which can write its directory");
  EXPECT_EQ(IdentityNote(named),
            "used with the rights of user root of group root, which can "
            "write /srv");
  EXPECT_EQ(IdentityNote(nobody),
            "used with nobody's rights, as more than one user can write /tmp");
  EXPECT_EQ(UserNameOf(0), "root");
  EXPECT_EQ(GroupNameOf(0), "root");
  EXPECT_EQ(UserNameOf(kStranger), u);
  EXPECT_EQ(GroupNameOf(kBoardGroup), g);
}

TEST(FsIdentity, TakenRightsAreTheKernelsToCheckAndAreGivenBack) {
  ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
  OwnAtEnd own;
  const test::TempDir dir("identity", test::ParentReachableByOthers());
  const std::string open = dir.Path("open").string();
  const std::string rootOnly = dir.Path("root-only").string();
  const std::string board = dir.Path("board").string();
  ::mkdir(open.c_str(), 0777);
  ::chmod(open.c_str(), 0777);
  ::mkdir(rootOnly.c_str(), 0700);
  ::mkdir(board.c_str(), 0070);  // the board group's alone
  ::chmod(board.c_str(), 0070);
  ASSERT_EQ(::chown(board.c_str(), 0, kBoardGroup), 0);
  const std::vector<gid_t> ownGroups = Groups();

  struct Case {
    const char* what;
    FsIdentity who;
    std::vector<gid_t> groups;  // the supplementary groups while taken
    const char* in;             // a directory it can make a file in
    const char* notIn;          // one it cannot
    std::string owner;          // the file's owner and group
  };
  const std::string stranger = std::to_string(kStranger);
  const std::string group = std::to_string(kBoardGroup);
  const Case cases[] = {
      // The board group's directory is not the user's: only the group
      // taken counts, and no group of root's is kept.
      {"a user",
       Identity(Kind::kUser, kStranger, 65534),
       {},
       "open",
       "board",
       stranger + ":65534"},
      {"a member",
       Identity(Kind::kMember, kStranger, kBoardGroup),
       {kBoardGroup},
       "board",
       "root-only",
       stranger + ":" + group},
      {"nobody",
       Identity(Kind::kNobody, kNobody, kBoardGroup),
       {},
       "open",
       "board",
       "65534:65534"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "/f" + std::to_string(++n);
    ASSERT_TRUE(TakeIdentity(c.who));
    EXPECT_EQ(CurrentFsUser(), c.who.uid);
    EXPECT_TRUE(CurrentIdentity().Same(c.who));
    EXPECT_EQ(Groups(), c.groups);
    EXPECT_EQ(Made(dir.Path(c.in).string() + name), c.owner);
    EXPECT_EQ(Made(dir.Path(c.notIn).string() + name), "");
    EXPECT_EQ(errno, EACCES);
    uid_t uid = 0;
    gid_t gid = 0;
    CurrentFsIds(uid, gid);
    EXPECT_EQ(std::to_string(uid) + ":" + std::to_string(gid), c.owner);
    // Taken again: no change.
    ASSERT_TRUE(TakeIdentity(c.who));
    EXPECT_EQ(Made(dir.Path(c.in).string() + name + "b"), c.owner);

    // Back to the run's own rights, its groups as they were.
    ASSERT_TRUE(TakeIdentity(FsIdentity()));
    EXPECT_EQ(CurrentFsUser(), 0u);
    EXPECT_TRUE(CurrentIdentity().Own());
    EXPECT_EQ(Groups(), ownGroups);
    EXPECT_EQ(Made(rootOnly + name), "0:" + std::to_string(getegid()));
  }
  // TakeRights is TakeIdentity where it can be taken.
  ASSERT_TRUE(TakeRights(Identity(Kind::kUser, kStranger, 65534)));
  EXPECT_EQ(CurrentFsUser(), kStranger);
}

// Takes `capabilities` (bits of CAP_*) out of the process's effective set.
bool Drop(uint32_t capabilities) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~capabilities;
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(FsIdentity, ARootRunThatCannotTakeAnIdentityIsRefusedAndKeepsItsOwn) {
  ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
  const test::TempDir dir("identity", test::ParentReachableByOthers());
  const std::string open = dir.Path("open").string();
  ::mkdir(open.c_str(), 0777);
  ::chmod(open.c_str(), 0777);
  struct Case {
    const char* what;
    uint32_t dropped;
  };
  // Without CAP_SETUID setfsuid fails silently once the groups and the
  // group are taken: what it took is read back, and the groups given back.
  const Case cases[] = {
      {"no CAP_SETUID", 1u << CAP_SETUID},
      {"no CAP_SETGID", 1u << CAP_SETGID},
      {"neither", (1u << CAP_SETUID) | (1u << CAP_SETGID)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string made = open + "/f" + std::to_string(++n);
    const std::string own = "0:" + std::to_string(getegid());
    const int status = testing_files::InChild([&] {
      const std::vector<gid_t> groups = Groups();
      if (!Drop(c.dropped)) return 2;
      const FsIdentity member = Identity(Kind::kMember, kStranger, kBoardGroup);
      errno = 0;
      if (TakeIdentity(member)) return 3;
      if (errno != EPERM) return 4;
      if (CurrentFsUser() != 0 || !CurrentIdentity().Own()) return 5;
      if (Groups() != groups) return 6;
      if (static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != getegid()) {
        return 7;
      }
      // A root run has no rights of its own to go on with.
      if (TakeRights(member)) return 8;
      if (Made(made) != own) return 9;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace morlaven::platform
