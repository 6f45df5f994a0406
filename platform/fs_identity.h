#pragma once
// Whose rights a file-system call is made with. What the run meets in, or
// through, a directory that a user other than the run's own and root can
// write is used with that user's rights: a root run takes the user's
// file-system identity (setfsuid, setfsgid and the user's groups) for those
// calls, as file servers do for their clients, and the kernel checks every
// step. A directory of root's (or the run's user's) that a group can write
// gives the rights of a member of that group who is not root; one that all
// can write gives nobody's.
//
// The file-system identity is the calling thread's: the program is
// single-threaded, and must stay so while this holds.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace morlaven::platform {

struct FsIdentity {
  enum class Kind : uint8_t {
    kOwn,     // the run's own rights
    kUser,    // `uid`'s, with its groups
    kMember,  // a member `uid` (nobody where none is known) of group `gid`
    kNobody,  // what every user may do
  };
  Kind kind = Kind::kOwn;
  uid_t uid = 0;
  gid_t gid = 0;
  // The directory whose writers this identity stands for (for the lines).
  std::string because;

  bool Own() const { return kind == Kind::kOwn; }
  bool Same(const FsIdentity& other) const {
    return kind == other.kind && uid == other.uid && gid == other.gid;
  }
};

// The identity for what is met in the directory `dir` (its stat; `dirPath`
// its host path, for the lines), given the identity it was reached with:
// `entry` is the entry met there, nullptr for one to be made. In a sticky
// directory an entry of root's or the run's user's cannot have been put
// there by anyone else.
FsIdentity MetIn(const FsIdentity& reached, const struct stat& dir,
                 const struct stat* entry, const std::string& dirPath);

// The rights of both: the same identity, or the one that is not the run's
// own, or nobody's.
FsIdentity Meet(const FsIdentity& a, const FsIdentity& b);

// Makes the file-system calls that follow run with `who`'s rights (no call
// when they do already). false with errno EPERM where the process cannot
// take it (no CAP_SETUID or CAP_SETGID; setfsuid's silent failure is read
// back): the calls then run with the run's own rights, and must not be
// made.
bool TakeIdentity(const FsIdentity& who);

// TakeIdentity, except that a run that is not root, which has no rights
// but its user's, goes on with those where it cannot take `who`: false
// only for a root run that cannot.
bool TakeRights(const FsIdentity& who);

// The user the file-system calls run as now, and the identity taken.
uid_t CurrentFsUser();
const FsIdentity& CurrentIdentity();

// The file-system user and group taken now, for the signal handler's
// removal (which takes them again with async-signal-safe calls).
void CurrentFsIds(uid_t& uid, gid_t& gid);

// The note of an identity for a line: "used with the rights of user bbs,
// who can write /srv/bbs"; empty for the run's own.
std::string IdentityNote(const FsIdentity& who);

// Whether `gid` is the run's effective group or one of the groups it
// started with.
bool InRunsGroups(gid_t gid);

// A user's or group's name for a line, or its number where it has none.
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);

}  // namespace morlaven::platform
