#pragma once
// The lock test of the file services: a conflicting flock(2) lock of
// another process; and the flock(2) locks other processes hold, seen
// without taking one: the kernel lists every lock in /proc/locks by device
// and inode.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace morlaven::platform {

// The lock test: a conflicting flock(2) lock of another process. Nothing
// is held afterwards, so the slots of this process never conflict.
bool LockedByOther(int fd, bool forWriting);

// The same for the file at a host path, opened for the test.
bool LockedByOther(const std::string& path);

struct HeldLock {
  bool held = false;       // some process holds a flock(2) lock on the file
  bool exclusive = false;  // one of them is exclusive
  pid_t pid = 0;           // a holder (the exclusive one first); 0: unknown
};

// The flock(2) locks on the file of device `device` and inode `inode`, as
// the /proc/locks text `table` lists them (waiters are not holders).
HeldLock HeldFlockIn(std::string_view table, dev_t device, ino_t inode);
// The same for the file open as `fd`, or of `path`, from /proc/locks;
// nothing is held when it cannot be read.
HeldLock HeldFlock(int fd);
HeldLock HeldFlock(const std::string& path);

// The lock test's decision from the locks listed: for writing any lock
// conflicts, for reading an exclusive one.
inline bool ListedLockConflicts(const HeldLock& lock, bool forWriting) {
  return forWriting ? lock.held : lock.exclusive;
}

}  // namespace morlaven::platform
