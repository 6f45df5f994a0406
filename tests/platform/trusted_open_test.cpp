// Host files opened one path component at a time, on a real tree as root:
// which links are followed (root's, the directory owner's) and which are
// refused, whose rights each step and each file made is used with, a file's
// type checked before it is used, the refusal where the rights needed cannot
// be taken, the held directories, the holder of an entry and stat(2) by the
// same rule.

#include "platform/trusted_open.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_identity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_tree.h"

namespace morlaven::platform {
namespace {

using Why = OpenRefusal::Why;

uid_t UnnamedUser(uid_t from) {
  while (getpwuid(from) != nullptr) ++from;
  return from;
}

const uid_t kStranger = UnnamedUser(47210);
const uid_t kOther = UnnamedUser(kStranger + 1);

// What an open gave: the bytes read from it (its descriptor closed), or
// its errno and refusal. The run's own rights are taken back after it, so
// the fixture is made as root.
struct Opened {
  bool ok = false;
  std::string bytes;
  int error = 0;
  OpenRefusal refusal;
  struct stat st {};
};

Opened Open(const TrustedPaths& paths, const std::string& path,
            int flags = O_RDONLY, bool plainOnly = true) {
  Opened opened;
  errno = 0;
  const int fd = paths.Open(path, flags, 0644, plainOnly, opened.refusal);
  opened.error = errno;
  TakeIdentity(FsIdentity());
  if (fd < 0) return opened;
  opened.ok = true;
  ::fstat(fd, &opened.st);
  char buffer[256];
  ssize_t n = 0;
  while ((flags & O_ACCMODE) != O_WRONLY &&
         (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    opened.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return opened;
}

std::string Owner(const struct stat& st) {
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

// A board-like tree: root's directory with root's files, a directory of a
// stranger's in it, and links owned by root, the stranger and another.
class TrustedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
    TakeIdentity(FsIdentity());
    File("file", "root's", 0644);
    File("secret", "secret", 0600);
    Dir("strangers", 0755, kStranger);
    File("strangers/own", "stranger's", 0644, kStranger);
    File("strangers/root-secret", "root's secret", 0600);
    Dir("open", 0777);
    Dir("sticky", 01777);
    Link("by-root", "file");
    Link("by-stranger", "file", kStranger);
    Link("dangling", "missing");
    Link("loop", "loop");
    Link("strangers/owners", "../file", kStranger);
    Link("strangers/owners-to-secret", "../secret", kStranger);
    Link("strangers/others", "../file", kOther);
    Link("strangers/roots-to-secret", "../secret");
  }
  void TearDown() override { TakeIdentity(FsIdentity()); }

  std::string Path(const std::string& relative) const {
    return dir_.Path(relative).string();
  }
  void File(const std::string& name, const std::string& bytes, mode_t mode,
            uid_t owner = 0) const {
    test::WriteFile(Path(name), bytes);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(Path(name).c_str(), owner, 0), 0);
  }
  void Dir(const std::string& name, mode_t mode, uid_t owner = 0) const {
    ASSERT_EQ(::mkdir(Path(name).c_str(), mode), 0);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(Path(name).c_str(), owner, 0), 0);
  }
  void Link(const std::string& name, const std::string& to,
            uid_t owner = 0) const {
    ASSERT_EQ(::symlink(to.c_str(), Path(name).c_str()), 0);
    ASSERT_EQ(::lchown(Path(name).c_str(), owner, 0), 0);
  }

  const test::TempDir dir_{"trusted", test::ParentReachableByOthers()};
  TrustedPaths paths_;
};

TEST_F(TrustedOpenTest, LinksAreFollowedWhereTheirOwnerIsTrusted) {
  struct Case {
    const char* path;
    const char* bytes;  // read through it, or nullptr
    int error;
    Why why;
    uid_t linkOwner;
  };
  const Case cases[] = {
      {"by-root", "root's", 0, Why::kNone, 0},
      {"by-stranger", nullptr, EACCES, Why::kLink, kStranger},
      // The directory owner's link, followed with the owner's rights: the
      // kernel lets the stranger read one file, not the other.
      {"strangers/owners", "root's", 0, Why::kNone, 0},
      {"strangers/owners-to-secret", nullptr, EACCES, Why::kNone, 0},
      {"strangers/others", nullptr, EACCES, Why::kLink, kOther},
      // Root's link there is followed with the rights the directory was
      // reached with.
      {"strangers/roots-to-secret", "secret", 0, Why::kNone, 0},
      // Not a link: a root file in the stranger's directory is opened with
      // the stranger's rights.
      {"strangers/root-secret", nullptr, EACCES, Why::kNone, 0},
      {"strangers/own", "stranger's", 0, Why::kNone, 0},
      {"dangling", nullptr, ENOENT, Why::kNone, 0},
      {"loop", nullptr, ELOOP, Why::kNone, 0},
      {"by-root/x", nullptr, ENOTDIR, Why::kNone, 0},
      {"none/x", nullptr, ENOENT, Why::kNone, 0},
  };
  for (const Case& c : cases) {
    const Opened opened = Open(paths_, Path(c.path));
    EXPECT_EQ(opened.ok, c.bytes != nullptr) << c.path;
    if (c.bytes != nullptr) {
      EXPECT_EQ(opened.bytes, c.bytes) << c.path;
      continue;
    }
    EXPECT_EQ(opened.error, c.error)
        << c.path << ": " << std::strerror(opened.error);
    EXPECT_EQ(opened.refusal.why, c.why) << c.path;
    EXPECT_EQ(opened.refusal.linkOwner, c.linkOwner) << c.path;
  }
  OpenRefusal refusal;
  refusal.why = Why::kLink;
  refusal.linkOwner = 0;
  EXPECT_EQ(RefusalNote(refusal), "a link owned by root, not followed");
  refusal.linkOwner = kStranger;
  EXPECT_EQ(RefusalNote(refusal),
            "a link owned by " + std::to_string(kStranger) + ", not followed");
  EXPECT_EQ(RefusalNote(OpenRefusal()), "");
}

TEST_F(TrustedOpenTest, FilesAreMadeWithTheRightsOfWhoeverCanWriteThere) {
  struct Case {
    const char* path;
    int flags;
    bool made;
    std::string owner;  // of the file made
    int error;
    Why why;
  };
  const int create = O_WRONLY | O_CREAT;
  const std::string stranger = std::to_string(kStranger) + ":65534";
  const Case cases[] = {
      {"new", create, true, "0:0", 0, Why::kNone},
      {"strangers/new", create, true, stranger, 0, Why::kNone},
      {"open/new", create, true, "65534:65534", 0, Why::kNone},
      // Anyone may add to a sticky directory, but only root's own entries
      // can be root's.
      {"sticky/new", create, true, "0:0", 0, Why::kNone},
      // Never made through a link, whoever owns it.
      {"dangling", create, false, "", EACCES, Why::kDanglingLink},
      {"by-root", create | O_EXCL, false, "", EEXIST, Why::kNone},
      {"none/new", create, false, "", ENOENT, Why::kNone},
  };
  for (const Case& c : cases) {
    const Opened opened = Open(paths_, Path(c.path), c.flags);
    ASSERT_EQ(opened.ok, c.made)
        << c.path << ": " << std::strerror(opened.error);
    if (c.made) {
      EXPECT_EQ(Owner(opened.st), c.owner) << c.path;
      EXPECT_EQ(opened.st.st_mode & 07777, 0644u) << c.path;
      continue;
    }
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(opened.refusal.why, c.why) << c.path;
  }
  EXPECT_FALSE(dir_.Exists("missing"));
  OpenRefusal dangling;
  dangling.why = Why::kDanglingLink;
  EXPECT_EQ(RefusalNote(dangling), "a link to a missing file, not followed");

  // An existing file is opened, not made again; O_CREAT alone keeps it.
  const Opened again = Open(paths_, Path("strangers/own"), O_RDWR | O_CREAT);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.bytes, "stranger's");
}

TEST_F(TrustedOpenTest, OnlyAFileIsUsedWhereAFileIsAskedFor) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<struct sockaddr*>(&address),
                   sizeof address),
            0);
  struct Case {
    std::string path;
    mode_t type;
    const char* note;
  };
  const Case cases[] = {
      {Path("fifo"), S_IFIFO, "a FIFO, not a file"},
      {"/dev/null", S_IFCHR, "a device, not a file"},
      {socketPath, S_IFSOCK, "a socket, not a file"},
      {Path("open"), S_IFDIR, "a directory, not a file"},
      {Path("strangers/.."), S_IFDIR, "a directory, not a file"},
  };
  for (const Case& c : cases) {
    // Refused at once: a FIFO with no writer is never waited on.
    const Opened opened = Open(paths_, c.path);
    EXPECT_FALSE(opened.ok) << c.path;
    EXPECT_EQ(opened.error, EACCES) << c.path;
    EXPECT_EQ(opened.refusal.why, Why::kNotAFile) << c.path;
    EXPECT_EQ(opened.refusal.type, c.type) << c.path;
    EXPECT_EQ(RefusalNote(opened.refusal), c.note) << c.path;
  }
  // Where anything may be used, a FIFO opens without waiting for a writer
  // and gets its blocking back.
  OpenRefusal refusal;
  const int fd = paths_.Open(Path("fifo"), O_RDONLY, 0, false, refusal);
  TakeIdentity(FsIdentity());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  ::close(listening);
}

// Takes CAP_SETUID and CAP_SETGID out of the process's effective set.
bool DropIdentityCapabilities() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_SETUID) | (1u << CAP_SETGID));
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(TrustedOpenTest, WhatNeedsRightsThisRunCannotTakeIsNotUsed) {
  const std::string strangers = Path("strangers");
  const int status = testing_files::InChild([&] {
    if (!DropIdentityCapabilities()) return 2;
    // Root's own files are used as before.
    if (Open(paths_, Path("file")).bytes != "root's") return 3;
    for (const char* path : {"strangers/own", "strangers/owners"}) {
      const Opened refused = Open(paths_, Path(path));
      if (refused.ok || refused.error != EACCES) return 4;
      if (refused.refusal.why != Why::kNoIdentity) return 5;
      if (refused.refusal.who.uid != kStranger) return 6;
      const std::string note =
          "not used: it must be used with the rights of user " +
          std::to_string(kStranger) + ", who can write " + strangers +
          ", and this run cannot take those (it needs CAP_SETUID and "
          "CAP_SETGID)";
      if (RefusalNote(refused.refusal) != note) return 7;
    }
    // Nothing made either.
    if (Open(paths_, Path("strangers/new"), O_WRONLY | O_CREAT).ok) return 8;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(dir_.Exists("strangers/new"));
}

TEST_F(TrustedOpenTest, HeldDirectoriesAreNotSwappedAfterTheFirstWalk) {
  Dir("board", 0755);
  Dir("board/days", 0755);
  File("board/days/SUNG", "the first", 0644);
  TrustedPaths held;
  held.HoldDirectories();
  const TrustedPaths copy = held;
  ASSERT_EQ(Open(held, Path("board/days/SUNG")).bytes, "the first");
  // The board's directory is moved away and another put in its place.
  ASSERT_EQ(::rename(Path("board").c_str(), Path("moved").c_str()), 0);
  Dir("board", 0755);
  Dir("board/days", 0755);
  File("board/days/SUNG", "swapped in", 0644);
  EXPECT_EQ(Open(held, Path("board/days/SUNG")).bytes, "the first");
  EXPECT_EQ(Open(copy, Path("board/days/SUNG")).bytes, "the first");
  EXPECT_EQ(Open(paths_, Path("board/days/SUNG")).bytes, "swapped in");
  // A file made in a held directory lands there.
  EXPECT_TRUE(Open(held, Path("board/days/MONG"), O_WRONLY | O_CREAT).ok);
  EXPECT_TRUE(dir_.Exists("moved/days/MONG"));
  EXPECT_FALSE(dir_.Exists("board/days/MONG"));
}

// A held directory's names are kept while nothing changes there, and read
// again after any change, by this process or another; a relative walk (from
// the working directory) is never taken for the root's.
TEST_F(TrustedOpenTest, HeldDirectoriesNamesAreReadAgainAfterAChange) {
  Dir("board", 0755);
  File("board/SUNG", "sunday", 0644);
  TrustedPaths held;
  held.HoldDirectories();
  auto names = [&held](const std::string& dir) {
    std::vector<std::string> got;
    OpenRefusal refusal;
    bool reading = false;
    EXPECT_EQ(held.List(dir, got, refusal, reading), 0) << dir;
    std::sort(got.begin(), got.end());
    std::string joined;
    for (const std::string& name : got) joined += name + " ";
    return joined;
  };
  // The tree's times a tick behind the clock, so that its names are kept.
  ::usleep(20000);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"made", [&] { File("board/MONG", "monday", 0644); }},
      {"renamed",
       [&] {
         ASSERT_EQ(
             ::rename(Path("board/MONG").c_str(), Path("board/TUEG").c_str()),
             0);
       }},
      {"removed", [&] { ASSERT_EQ(::unlink(Path("board/SUNG").c_str()), 0); }},
  };
  std::string expected = "SUNG ";
  EXPECT_EQ(names(Path("board")), expected);
  EXPECT_EQ(names(Path("board")), expected);  // kept
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    expected = names(Path("board"));
    std::vector<std::string> now;
    for (const auto& entry :
         std::filesystem::directory_iterator(Path("board"))) {
      now.push_back(entry.path().filename().string());
    }
    std::sort(now.begin(), now.end());
    std::string joined;
    for (const std::string& name : now) joined += name + " ";
    EXPECT_EQ(expected, joined);
    ::usleep(20000);
  }
  // A walk from the working directory, the first of another set of held
  // directories, holds nothing as the root.
  TrustedPaths fresh;
  fresh.HoldDirectories();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Path("board"));
  EXPECT_EQ(Open(fresh, "TUEG").bytes, "monday");
  std::filesystem::current_path(before);
  EXPECT_TRUE(Open(fresh, "/proc/self/status").ok);
}

TEST_F(TrustedOpenTest, TheHolderOfAnEntryAndItsStatByTheSameRule) {
  struct Case {
    const char* path;
    bool followLast;
    const char* holder;  // the directory held, from the tree's root
    const char* name;
    bool throughLink;
    FsIdentity::Kind dirWho, entryWho;
  };
  using Kind = FsIdentity::Kind;
  const Case cases[] = {
      {"new", true, "", "new", false, Kind::kOwn, Kind::kOwn},
      {"strangers/new", true, "strangers", "new", false, Kind::kUser,
       Kind::kUser},
      {"by-root", true, "", "file", true, Kind::kOwn, Kind::kOwn},
      {"by-root", false, "", "by-root", false, Kind::kOwn, Kind::kOwn},
      {"strangers/owners", true, "", "file", true, Kind::kUser, Kind::kUser},
      {"open/new", true, "open", "new", false, Kind::kNobody, Kind::kNobody},
  };
  for (const Case& c : cases) {
    HeldDirectory held;
    OpenRefusal refusal;
    const int result =
        paths_.OpenHolder(Path(c.path), held, refusal, c.followLast);
    TakeIdentity(FsIdentity());
    ASSERT_EQ(result, 0) << c.path << ": " << std::strerror(errno);
    EXPECT_EQ(TrustedPaths::PathOf(held.fd),
              *c.holder == '\0' ? dir_.path().string() : Path(c.holder))
        << c.path;
    EXPECT_EQ(held.name, c.name) << c.path;
    EXPECT_EQ(held.throughLink, c.throughLink) << c.path;
    EXPECT_EQ(held.dirWho.kind, c.dirWho) << c.path;
    EXPECT_EQ(held.entryWho.kind, c.entryWho) << c.path;
    ::close(held.fd);
  }
  HeldDirectory held;
  OpenRefusal refusal;
  EXPECT_EQ(paths_.OpenHolder(Path("dangling"), held, refusal), -1);
  EXPECT_EQ(refusal.why, Why::kDanglingLink);
  EXPECT_EQ(paths_.OpenHolder(Path("by-stranger"), held, refusal), -1);
  EXPECT_EQ(refusal.why, Why::kLink);
  TakeIdentity(FsIdentity());

  struct stat st {};
  struct stat file {};
  ASSERT_EQ(::stat(Path("file").c_str(), &file), 0);
  ASSERT_EQ(paths_.Stat(Path("by-root"), st, refusal), 0);
  EXPECT_EQ(st.st_ino, file.st_ino);
  EXPECT_EQ(paths_.Stat(Path("by-stranger"), st, refusal), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(refusal.why, Why::kLink);
  EXPECT_EQ(paths_.Stat(Path("dangling"), st, refusal), -1);
  EXPECT_EQ(refusal.why, Why::kDanglingLink);
  EXPECT_EQ(paths_.Stat(Path("none"), st, refusal), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(refusal.why, Why::kNone);
  TakeIdentity(FsIdentity());
}

}  // namespace
}  // namespace morlaven::platform
