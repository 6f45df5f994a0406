#pragma once
// The locks other processes hold on a file, seen without taking one: the
// kernel lists every lock in /proc/locks by device and inode, and each
// descriptor's fdinfo lists the locks held through it. A lock counts only
// when a process holding it could write the file: one who can merely read
// it cannot stop a night.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace morlaven::platform {

struct HeldLock {
  bool held = false;       // a process that could write the file holds a lock
  bool exclusive = false;  // one such lock is exclusive
  pid_t pid = 0;           // a process holding it now; 0: none can be named
  // The lookup failed: the errno, and the host path whose read failed
  // (nothing is known of the locks; never taken as "not locked").
  int error = 0;
  std::string where;
};

// A lock as the kernel's list or a descriptor's fdinfo gives it:
// "ID: KIND ADVISORY MODE PID MAJ:MIN:INODE START END".
struct ListedLock {
  bool exclusive = false;  // WRITE
  long pid = 0;  // the process that took it (-1 for open-file-description
                 // locks); it may have ended, the lock passed on
};

// The locks of `kind` ("FLOCK" for flock(2), "OFDLCK" for open-file-
// description locks) on the file of `device` and `inode` that `table`
// lists, one a line, each after `prefix` (fdinfo's "lock:\t"); waiters are
// not holders.
std::vector<ListedLock> LocksIn(std::string_view table, dev_t device,
                                ino_t inode, std::string_view kind,
                                std::string_view prefix = "");

// Whose file-system rights a process has, from its /proc/PID/status.
struct Credentials {
  bool known = false;
  uid_t uid = 0;  // the file-system user and group
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
Credentials CredentialsIn(std::string_view status);

// Whether `who` could write the file `st`: its owner, root, or a user its
// mode and groups let write.
bool MayWrite(const Credentials& who, const struct stat& st);

// The flock(2) locks on the file `st` (or open as `fd`) that count.
HeldLock HeldFlockOf(const struct stat& st);
HeldLock HeldFlock(int fd);
// The open-file-description locks on a file, as the installing lock is.
HeldLock HeldOfdLockOf(const struct stat& st);

// The lock test's decision from the locks that count: for writing any lock
// conflicts, for reading an exclusive one.
inline bool ListedLockConflicts(const HeldLock& lock, bool forWriting) {
  return forWriting ? lock.held : lock.exclusive;
}

// Whether this process is in a PID namespace other than the first: the
// kernel's lists leave out the locks of processes outside it. False where
// it cannot be told.
bool InOwnPidNamespace();

}  // namespace morlaven::platform
