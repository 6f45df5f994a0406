#include "platform/dos/host_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/fs_identity.h"

namespace morlaven::platform {

namespace {

constexpr const char* kLockTable = "/proc/locks";

// A failure of the lookup as the run reports it: out of memory or of
// descriptors as such, anything else (no /proc, a refused read) as the
// device-level failure it is for the run.
int LookupError(int error) {
  if (error == ENOMEM || error == EMFILE || error == ENFILE) return error;
  return EIO;
}

bool Exhausted(int error) {
  return error == ENOMEM || error == EMFILE || error == ENFILE;
}

// The whole of a /proc file, read with plain read(2): nothing here may
// open, lock or buffer more than it needs. 0 or the errno.
int ReadText(const std::string& path, std::string& text) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  char chunk[4096];
  int error = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return error;
}

// Whether an fdinfo's "flags:" (octal) say the descriptor is open for
// writing: its opener was let write the file.
bool OpenForWriting(std::string_view fdinfo) {
  const std::size_t at = fdinfo.find("flags:");
  if (at == std::string_view::npos) return false;
  const std::string field(fdinfo.substr(at + 6, 24));
  const unsigned long flags = std::strtoul(field.c_str(), nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

// A process holding one of the file's locks through one of its
// descriptors, and whether it could write the file.
struct Holder {
  pid_t pid = 0;
  ListedLock lock;
  bool mayWrite = false;
};

// The processes holding locks of `kind` on the file `file`, from each
// descriptor that is open on it (processes whose descriptors cannot be
// looked at are left out). 0 or the errno of a failure that leaves the
// list unknown, with `where` the path whose read failed.
int HoldersOf(const struct stat& file, std::string_view kind,
              std::vector<Holder>& holders, std::string& where) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) {
    where = "/proc";
    return errno;
  }
  int failed = 0;
  for (;;) {
    errno = 0;
    const dirent* process = readdir(processes);
    if (process == nullptr) {
      if (errno != 0) {
        failed = errno;
        where = "/proc";
      }
      break;
    }
    const std::string name = process->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != name.npos) {
      continue;
    }
    const std::string base = "/proc/" + name;
    DIR* fds = opendir((base + "/fd").c_str());
    if (fds == nullptr) {
      if (!Exhausted(errno)) continue;  // gone, or not ours to look at
      failed = errno;
      where = base + "/fd";
      break;
    }
    Credentials who;
    bool whoRead = false;
    while (const dirent* fd = readdir(fds)) {
      struct stat st;
      if (fd->d_name[0] == '.' ||
          fstatat(dirfd(fds), fd->d_name, &st, 0) != 0 ||
          st.st_dev != file.st_dev || st.st_ino != file.st_ino) {
        continue;
      }
      std::string info;
      const std::string infoPath = base + "/fdinfo/" + fd->d_name;
      const int error = ReadText(infoPath, info);
      if (error != 0) {
        if (!Exhausted(error)) continue;
        failed = error;
        where = infoPath;
        break;
      }
      const std::vector<ListedLock> locks =
          LocksIn(info, file.st_dev, file.st_ino, kind, "lock:\t");
      if (locks.empty()) continue;
      bool mayWrite = OpenForWriting(info);
      if (!mayWrite) {
        if (!whoRead) {
          std::string status;
          if (ReadText(base + "/status", status) == 0) {
            who = CredentialsIn(status);
          }
          whoRead = true;
        }
        mayWrite = MayWrite(who, file);
      }
      for (const ListedLock& lock : locks) {
        holders.push_back(
            {static_cast<pid_t>(std::atol(name.c_str())), lock, mayWrite});
      }
    }
    closedir(fds);
    if (failed != 0) break;
  }
  closedir(processes);
  return failed;
}

HeldLock HeldLockOf(const struct stat& st, std::string_view kind) {
  HeldLock held;
  std::string table;
  int error = ReadText(kLockTable, table);
  if (error != 0) {
    held.error = LookupError(error);
    held.where = kLockTable;
    return held;
  }
  const std::vector<ListedLock> listed =
      LocksIn(table, st.st_dev, st.st_ino, kind);
  if (listed.empty()) return held;
  // The descriptors are the kernel's, no board's: they are looked at with
  // the run's own rights, which see every process's, and the rights the
  // run had taken are taken back after.
  std::vector<Holder> holders;
  const FsIdentity taken = CurrentIdentity();
  if (!taken.Own()) TakeIdentity(FsIdentity());
  error = HoldersOf(st, kind, holders, held.where);
  if (!taken.Own() && !TakeIdentity(taken)) {
    error = errno;
    held.where = "/proc";
  }
  if (error != 0) {
    held.error = LookupError(error);
    return held;
  }
  for (const ListedLock& lock : listed) {
    bool seen = false;
    bool counts = false;
    pid_t named = 0;
    for (const Holder& holder : holders) {
      if (holder.lock.exclusive != lock.exclusive ||
          holder.lock.pid != lock.pid) {
        continue;
      }
      seen = true;
      if (holder.mayWrite) {
        counts = true;
        if (named == 0) named = holder.pid;
      }
    }
    if (!seen) {
      // Its holders cannot be looked at (another user's processes, for a
      // run that is not root's): the process that took it is judged where
      // it is still there, and a lock whose taker is gone counts, with no
      // holder named.
      Credentials taker;
      std::string status;
      if (lock.pid > 0 &&
          ReadText("/proc/" + std::to_string(lock.pid) + "/status", status) ==
              0) {
        taker = CredentialsIn(status);
      }
      counts = !taker.known || MayWrite(taker, st);
    }
    if (!counts) continue;
    if (!held.held || (lock.exclusive && !held.exclusive) ||
        (held.pid == 0 && lock.exclusive == held.exclusive)) {
      held.pid = named;
    }
    held.held = true;
    held.exclusive = held.exclusive || lock.exclusive;
  }
  return held;
}

}  // namespace

std::vector<ListedLock> LocksIn(std::string_view table, dev_t device,
                                ino_t inode, std::string_view kind,
                                std::string_view prefix) {
  std::vector<ListedLock> locks;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (line.substr(0, prefix.size()) != prefix) continue;
    line.remove_prefix(prefix.size());
    const std::string text(line);
    char type[16] = {};
    char advisory[16] = {};
    char mode[16] = {};
    long pid = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    uintmax_t number = 0;
    if (std::sscanf(text.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX,
                    type, advisory, mode, &pid, &major, &minor, &number) != 7) {
      continue;  // a waiter ("->"), or a line of another form
    }
    if (std::string_view(type) != kind) continue;
    if (makedev(major, minor) != device || number != inode) continue;
    locks.push_back({std::string_view(mode) == "WRITE", pid});
  }
  return locks;
}

// "Uid:\tREAL\tEFFECTIVE\tSAVED\tFS", the same for "Gid:", and "Groups:"
// with the supplementary groups.
Credentials CredentialsIn(std::string_view status) {
  Credentials who;
  std::string uids;
  std::string gids;
  std::string groups;
  while (!status.empty()) {
    const std::size_t end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size()
                                                       : end + 1);
    for (auto [name, value] :
         {std::pair{"Uid:", &uids}, std::pair{"Gid:", &gids},
          std::pair{"Groups:", &groups}}) {
      const std::string_view head(name);
      if (line.substr(0, head.size()) == head) {
        *value = std::string(line.substr(head.size()));
      }
    }
  }
  unsigned long ids[4] = {};
  unsigned long groupIds[4] = {};
  if (std::sscanf(uids.c_str(), "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2],
                  &ids[3]) != 4 ||
      std::sscanf(gids.c_str(), "%lu %lu %lu %lu", &groupIds[0], &groupIds[1],
                  &groupIds[2], &groupIds[3]) != 4) {
    return who;
  }
  who.known = true;
  who.uid = static_cast<uid_t>(ids[3]);
  who.gid = static_cast<gid_t>(groupIds[3]);
  const char* at = groups.c_str();
  for (;;) {
    char* end = nullptr;
    const unsigned long group = std::strtoul(at, &end, 10);
    if (end == at) break;
    who.groups.push_back(static_cast<gid_t>(group));
    at = end;
  }
  return who;
}

bool MayWrite(const Credentials& who, const struct stat& st) {
  if (!who.known) return false;
  if (who.uid == 0 || who.uid == st.st_uid) return true;
  bool member = who.gid == st.st_gid;
  for (const gid_t group : who.groups) member = member || group == st.st_gid;
  return (st.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

HeldLock HeldFlockOf(const struct stat& st) { return HeldLockOf(st, "FLOCK"); }

HeldLock HeldFlock(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    HeldLock failed;
    failed.error = errno;
    return failed;
  }
  return HeldFlockOf(st);
}

HeldLock HeldOfdLockOf(const struct stat& st) {
  return HeldLockOf(st, "OFDLCK");
}

bool InOwnPidNamespace() {
  // The first PID namespace has this fixed inode number (the kernel's
  // PROC_PID_INIT_INO).
  static constexpr std::string_view kFirst = "pid:[4026531836]";
  char link[64];
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link);
  if (n <= 0) return false;
  return std::string_view(link, static_cast<std::size_t>(n)) != kFirst;
}

}  // namespace morlaven::platform
