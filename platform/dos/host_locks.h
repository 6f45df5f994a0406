#pragma once
// The lock test of the file services: a conflicting flock(2) lock of
// another process; and the flock(2) locks other processes hold, seen
// without taking one: the kernel lists every lock in /proc/locks by device
// and inode.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace morlaven::platform {

// The lock test: a conflicting flock(2) lock of another process, read
// from the kernel's list; no lock is taken for it, so no other run or
// check ever meets one.
bool LockedByOther(int fd, bool forWriting);

// The same for the file at a host path (nothing is opened).
bool LockedByOther(const std::string& path);

struct HeldLock {
  bool held = false;       // some process holds a flock(2) lock on the file
  bool exclusive = false;  // one of them is exclusive
  pid_t pid = 0;           // a holder (the exclusive one first); 0: unknown
};

// The flock(2) locks on the file of device `device` and inode `inode`, as
// the /proc/locks text `table` lists them (waiters are not holders).
// `kind` is the table's word for the locks looked for: "FLOCK" for
// flock(2), "OFDLCK" for open-file-description locks.
HeldLock HeldFlockIn(std::string_view table, dev_t device, ino_t inode,
                     std::string_view kind = "FLOCK");
// The same for the file open as `fd`, or of `path`, from /proc/locks;
// nothing is held when it cannot be read.
HeldLock HeldFlock(int fd);
HeldLock HeldFlock(const std::string& path);
HeldLock HeldFlockOf(const struct stat& st);
// The open-file-description locks on a file, as the installing lock is;
// the kernel's list does not tell their holder, so it is looked for among
// the processes' open files (0 where it cannot be seen).
HeldLock HeldOfdLockOf(const struct stat& st);

// The lock test's decision from the locks listed: for writing any lock
// conflicts, for reading an exclusive one.
inline bool ListedLockConflicts(const HeldLock& lock, bool forWriting) {
  return forWriting ? lock.held : lock.exclusive;
}

}  // namespace morlaven::platform
