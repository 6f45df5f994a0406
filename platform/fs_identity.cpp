#include "platform/fs_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

namespace morlaven::platform {

namespace {

constexpr uid_t kNobodyUser = 65534;
constexpr gid_t kNoGroup = 65534;

// What the process's file-system calls run as now (the run's own rights
// until an identity is taken).
struct Taken {
  bool own = true;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  FsIdentity who;
};
Taken taken;
// The run's own supplementary groups, read before the first change.
std::vector<gid_t> ownGroups;
bool ownGroupsRead = false;

// A user's primary group and groups, from the user database; a user it
// does not know has no group but nobody's.
struct Groups {
  gid_t primary = kNoGroup;
  std::vector<gid_t> all;
};

const Groups& GroupsOfUser(uid_t uid) {
  static std::map<uid_t, Groups> known;
  auto it = known.find(uid);
  if (it != known.end()) return it->second;
  Groups groups;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    groups.primary = found->pw_gid;
    int count = 64;
    std::vector<gid_t> list(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) < 0) {
      list.resize(static_cast<std::size_t>(count));
      getgrouplist(found->pw_name, found->pw_gid, list.data(), &count);
    }
    list.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    groups.all = std::move(list);
  }
  return known.emplace(uid, std::move(groups)).first->second;
}

// A member of group `gid` who is not root, from the group database;
// nobody where it names none.
uid_t MemberOf(gid_t gid) {
  static std::map<gid_t, uid_t> known;
  auto it = known.find(gid);
  if (it != known.end()) return it->second;
  uid_t member = kNobodyUser;
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    for (char** name = found->gr_mem; *name != nullptr; ++name) {
      struct passwd user;
      struct passwd* is = nullptr;
      std::vector<char> userBuffer(16384);
      if (getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(), &is) ==
              0 &&
          is != nullptr && is->pw_uid != 0) {
        member = is->pw_uid;
        break;
      }
    }
  }
  known.emplace(gid, member);
  return member;
}

// The run's effective user and group: the run changes its file-system
// identity only, never these.
uid_t RunUser() {
  static const uid_t user = geteuid();
  return user;
}

gid_t RunGroup() {
  static const gid_t group = getegid();
  return group;
}

bool Trusted(uid_t uid) { return uid == 0 || uid == RunUser(); }

// A group the run's own user is in: for a run that is not root, others of
// its own group are its fellows, not strangers.
bool OwnGroup(gid_t gid) { return RunUser() != 0 && InRunsGroups(gid); }

FsIdentity User(uid_t uid) {
  FsIdentity who;
  who.kind = FsIdentity::Kind::kUser;
  who.uid = uid;
  who.gid = GroupsOfUser(uid).primary;
  return who;
}

FsIdentity Nobody() {
  FsIdentity who;
  who.kind = FsIdentity::Kind::kNobody;
  who.uid = kNobodyUser;
  who.gid = kNoGroup;
  return who;
}

FsIdentity Member(gid_t gid) {
  FsIdentity who;
  who.kind = FsIdentity::Kind::kMember;
  who.uid = MemberOf(gid);
  who.gid = gid;
  return who;
}

void ReadOwnGroups() {
  if (ownGroupsRead) return;
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    ownGroups.resize(static_cast<std::size_t>(count));
    const int got = getgroups(count, ownGroups.data());
    ownGroups.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
  }
  taken.groups = ownGroups;
  ownGroupsRead = true;
}

// Back to the run's own rights. Taking one's own ids back needs no
// capability; the groups were changed only where that was allowed.
void TakeOwn() {
  setfsuid(RunUser());
  setfsgid(RunGroup());
  if (taken.groups != ownGroups) {
    setgroups(ownGroups.size(), ownGroups.data());
  }
  taken = Taken();
  taken.groups = ownGroups;
}

}  // namespace

bool InRunsGroups(gid_t gid) {
  if (gid == RunGroup()) return true;
  ReadOwnGroups();
  return std::find(ownGroups.begin(), ownGroups.end(), gid) != ownGroups.end();
}

FsIdentity Meet(const FsIdentity& a, const FsIdentity& b) {
  if (b.Own() || a.Same(b)) return a;
  if (a.Own()) return b;
  FsIdentity none = Nobody();
  none.because = b.because;
  return none;
}

FsIdentity MetIn(const FsIdentity& reached, const struct stat& dir,
                 const struct stat* entry, const std::string& dirPath) {
  FsIdentity writers;
  const bool ownerTrusted = Trusted(dir.st_uid);
  if (!ownerTrusted) writers = User(dir.st_uid);
  if ((dir.st_mode & S_ISVTX) != 0) {
    // Only an entry's owner, the directory's and root may replace an
    // entry of a sticky directory; anyone may add one.
    if (entry != nullptr && !Trusted(entry->st_uid)) {
      writers = Meet(writers, User(entry->st_uid));
    }
  } else if ((dir.st_mode & S_IWOTH) != 0) {
    writers = Meet(writers, Nobody());
  } else if ((dir.st_mode & S_IWGRP) != 0 && ownerTrusted &&
             !OwnGroup(dir.st_gid)) {
    writers = Meet(writers, Member(dir.st_gid));
  }
  if (writers.Own()) return reached;
  writers.because = dirPath;
  return Meet(reached, writers);
}

bool TakeIdentity(const FsIdentity& who) {
  ReadOwnGroups();
  if (who.Own()) {
    if (!taken.own) TakeOwn();
    return true;
  }
  std::vector<gid_t> groups;
  gid_t gid = who.gid;
  switch (who.kind) {
    case FsIdentity::Kind::kUser:
      groups = GroupsOfUser(who.uid).all;
      break;
    case FsIdentity::Kind::kMember:
      groups.push_back(who.gid);
      break;
    default:
      gid = kNoGroup;
      break;
  }
  if (!taken.own && taken.uid == who.uid && taken.gid == gid &&
      taken.groups == groups) {
    taken.who = who;
    return true;
  }
  if (taken.groups != groups && setgroups(groups.size(), groups.data()) != 0) {
    TakeOwn();
    errno = EPERM;
    return false;
  }
  taken.own = false;
  taken.groups = groups;
  // setfsuid and setfsgid fail silently: what they took is read back.
  setfsgid(gid);
  const bool gidTaken =
      setfsgid(static_cast<gid_t>(-1)) == static_cast<int>(gid);
  setfsuid(who.uid);
  const bool uidTaken =
      setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(who.uid);
  if (!gidTaken || !uidTaken) {
    TakeOwn();
    errno = EPERM;
    return false;
  }
  taken.uid = who.uid;
  taken.gid = gid;
  taken.who = who;
  return true;
}

const FsIdentity& CurrentIdentity() { return taken.who; }

bool TakeRights(const FsIdentity& who) {
  if (TakeIdentity(who)) return true;
  return RunUser() != 0 && TakeIdentity(FsIdentity());
}

uid_t CurrentFsUser() { return taken.own ? RunUser() : taken.uid; }

void CurrentFsIds(uid_t& uid, gid_t& gid) {
  uid = taken.own ? RunUser() : taken.uid;
  gid = taken.own ? RunGroup() : taken.gid;
}

std::string IdentityNote(const FsIdentity& who) {
  const std::string dir = who.because.empty() ? "its directory" : who.because;
  switch (who.kind) {
    case FsIdentity::Kind::kOwn:
      return "";
    case FsIdentity::Kind::kUser:
      return "used with the rights of user " + UserNameOf(who.uid) +
             ", who can write " + dir;
    case FsIdentity::Kind::kMember:
      return "used with the rights of " +
             (who.uid == kNobodyUser ? std::string("a member")
                                     : "user " + UserNameOf(who.uid)) +
             " of group " + GroupNameOf(who.gid) + ", which can write " + dir;
    case FsIdentity::Kind::kNobody:
      break;
  }
  return "used with nobody's rights, as more than one user can write " + dir;
}

std::string UserNameOf(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string GroupNameOf(gid_t gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace morlaven::platform
