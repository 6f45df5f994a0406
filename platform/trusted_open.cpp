/*
 * Resolves a host path by hand, one component at a time, on O_PATH descriptors, so that the checks
 * and the final open refer to the same objects. Walk does the resolving and leaves a Walked: a
 * directory descriptor plus a name in it, and what kind of links led there. Open, OpenHolder and
 * Stat start from that result, reopen the name relative to the descriptor, and use Inside to hold
 * walks over other users' links to the roots fixed at construction. Failures come back as -1 with
 * errno, and Refuse adds the reason that RefusalNote later puts into words.
 */
#include "platform/trusted_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace morlaven::platform {

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit
// A look and an open that disagree (something swapped in between) are
// tried again this often before the open is refused.
constexpr int kTries = 8;

// A descriptor closed with its holder.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // The source is left at -1, so exactly one holder closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands ownership to the caller, who must close the descriptor; the destructor then finds -1 and
  // does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Pushes the components of `path` so that the first is taken next.
void PushComponents(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
}

int OpenStart(bool absolute) {
  return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Inode numbers are unique only within one device, so both must match. The answer holds only while
// a descriptor keeps the first file's inode from being reused.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Returns -1 so that a caller can return the refusal directly.
int Refuse(OpenRefusal& refusal, OpenRefusal::Why why, uid_t owner = 0,
           mode_t type = 0) {
  refusal.why = why;
  refusal.linkOwner = owner;
  refusal.type = type;
  errno = EACCES;
  return -1;
}

std::string UserName(uid_t uid) {
  // getpwuid_r with a buffer of its own: nothing here may be shared.
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    // pw_name points into `buffer`, so it is copied into the result before the buffer goes.
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace

std::string RefusalNote(const OpenRefusal& refusal) {
  switch (refusal.why) {
    case OpenRefusal::Why::kNone:
      return "";
    case OpenRefusal::Why::kLink:
      return "a link owned by " + UserName(refusal.linkOwner) +
             ", not followed";
    case OpenRefusal::Why::kDanglingLink:
      return "a link to a missing file, not followed";
    case OpenRefusal::Why::kNotAFile:
      break;
  }
  switch (refusal.type) {
    case S_IFIFO:
      return "a FIFO, not a file";
    case S_IFCHR:
    case S_IFBLK:
      return "a device, not a file";
    case S_IFSOCK:
      return "a socket, not a file";
    case S_IFDIR:
      return "a directory, not a file";
    default:
      return "not a file";
  }
}

// What Walk hands back: `name` is to be opened relative to `holder`, and may not exist yet.
struct TrustedPaths::Walked {
  Fd holder;         // O_PATH: the directory of the last entry
  std::string name;  // the last entry's name there ("." for a directory)
  bool throughLink = false;
  bool foreign = false;  // a link not the run's user's own was followed
  uid_t foreignOwner = 0;
  bool magic = false;  // the last entry is a link of /proc (a descriptor's)
};

// Roots are resolved once, here, because Inside compares them with the resolved paths that /proc
// reports. A root that realpath cannot resolve is dropped and so trusts nothing.
TrustedPaths::TrustedPaths(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    if (char* real = realpath(root.c_str(), nullptr)) {
      roots_.emplace_back(real);
      free(real);
    }
  }
}

std::string TrustedPaths::PathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(link.c_str(), target, PATH_MAX);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length has to come from `n`.
  return std::string(target, static_cast<std::size_t>(n));
}

bool TrustedPaths::Inside(int fd) const {
  const std::string path = PathOf(fd);
  if (path.empty() || path[0] != '/') return false;
  for (const std::string& root : roots_) {
    if (root == "/" || path == root) return true;
    // The slash test keeps a root to whole components: "/srv/c" covers "/srv/c/x" but not
    // "/srv/cd".
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Takes components off a stack until none is left, putting the targets of links back on it. A
// missing last component still counts as success, so that Open can create it; a missing one
// earlier fails.
int TrustedPaths::Walk(const std::string& path, Walked& walked,
                       OpenRefusal& refusal) const {
  std::vector<std::string> todo;
  PushComponents(path, todo);
  walked.holder = Fd(OpenStart(!path.empty() && path[0] == '/'));
  if (walked.holder.get() < 0) return -1;
  // "." as a character, not a literal: GCC 12's -Wrestrict misreads the
  // literal's assignment in a Release build.
  walked.name.assign(1, '.');
  const uid_t me = geteuid();
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    // Links before this point are already resolved, so ".." is the real parent of the directory
    // reached, not the previous component of the text.
    if (name == "..") {
      Fd up(
          openat(walked.holder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0) return -1;
      walked.holder = std::move(up);
      walked.name.assign(1, '.');
      continue;
    }
    // O_PATH with O_NOFOLLOW yields a descriptor for a link itself, so its owner and target are
    // read from one object.
    Fd entry(openat(walked.holder.get(), name.c_str(),
                    O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      if (last && errno == ENOENT) {
        walked.name = name;
        return 0;
      }
      return -1;
    }
    struct stat st;
    if (fstat(entry.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      struct stat holder;
      if (fstat(walked.holder.get(), &holder) != 0) return -1;
      // For user 1000 in a directory owned by 1001, links owned by 1000, 0 or 1001 are followed
      // and one owned by 1002 is refused.
      if (st.st_uid != me && st.st_uid != 0 && st.st_uid != holder.st_uid) {
        return Refuse(refusal, OpenRefusal::Why::kLink, st.st_uid);
      }
      // The first such owner is kept for the report, and the mark stays set for the rest of the
      // walk.
      if (st.st_uid != me && !walked.foreign) {
        walked.foreign = true;
        walked.foreignOwner = st.st_uid;
      }
      // The 40th link is still followed; the 41st fails, which also ends link cycles.
      if (++links > kMostLinks) {
        errno = ELOOP;
        return -1;
      }
      struct statfs fs;
      // Only the last component is treated so; a link of /proc in mid-path, such as /proc/self, is
      // read as ordinary text.
      if (last && fstatfs(walked.holder.get(), &fs) == 0 &&
          fs.f_type == PROC_SUPER_MAGIC) {
        // A descriptor's link (/dev/fd/N): it names no path to walk.
        walked.name = name;
        walked.throughLink = true;
        walked.magic = true;
        return 0;
      }
      char target[PATH_MAX + 1];
      // The empty name reads the link that `entry` already holds, not whatever now bears its name.
      const ssize_t n = readlinkat(entry.get(), "", target, PATH_MAX);
      if (n < 0) return -1;
      if (n == 0) {
        errno = ENOENT;
        return -1;
      }
      const std::string to(target, static_cast<std::size_t>(n));
      // An absolute target restarts at the root; a relative one goes on from the directory holding
      // the link.
      if (to[0] == '/') {
        walked.holder = Fd(OpenStart(true));
        if (walked.holder.get() < 0) return -1;
      }
      PushComponents(to, todo);
      // A target such as "/" adds no components, and the result is then the holder itself.
      walked.name.assign(1, '.');
      if (last) walked.throughLink = true;
      continue;
    }
    if (last) {
      walked.name = name;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    walked.holder = std::move(entry);
    walked.name.assign(1, '.');
  }
  return 0;
}

// Each attempt walks the path, looks at the entry on an O_PATH descriptor, checks it, opens it and
// confirms that both descriptors show the same file. A mismatch starts again from the walk.
int TrustedPaths::Open(const std::string& path, int flags, mode_t mode,
                       bool plainOnly, OpenRefusal& refusal) const {
  refusal = OpenRefusal();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Set again on each attempt, since an earlier one may have cleared it before its open.
    refusal.looking = true;
    Walked walked;
    if (Walk(path, walked, refusal) != 0) return -1;
    const int holder = walked.holder.get();
    const char* name = walked.name.c_str();
    // A /proc descriptor link has to be followed by the kernel to reach its file, so O_NOFOLLOW is
    // left out for it.
    const int nofollow = walked.magic ? 0 : O_NOFOLLOW;
    struct stat looked;
    Fd look(openat(holder, name, O_PATH | O_CLOEXEC | nofollow));
    if (look.get() < 0) {
      if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
      // Made here, never through a link.
      if (walked.throughLink) {
        return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
      }
      // There is no file yet whose path could be tested, so the directory that would receive it is
      // tested instead.
      if (walked.foreign && !Inside(holder)) {
        return Refuse(refusal, OpenRefusal::Why::kLink, walked.foreignOwner);
      }
      refusal.looking = false;
      const int made =
          openat(holder, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
      // With O_EXCL an existing name is the caller's answer, so it is returned, not retried.
      if (made < 0 && (errno == EEXIST || errno == ELOOP) &&
          (flags & O_EXCL) == 0) {
        continue;  // made by someone else meanwhile: look again
      }
      return made;
    }
    if (fstat(look.get(), &looked) != 0) return -1;
    if (S_ISLNK(looked.st_mode)) continue;  // swapped in since the walk
    if (plainOnly && !S_ISREG(looked.st_mode)) {
      return Refuse(refusal, OpenRefusal::Why::kNotAFile, 0,
                    looked.st_mode & S_IFMT);
    }
    if (walked.foreign && !Inside(look.get())) {
      return Refuse(refusal, OpenRefusal::Why::kLink, walked.foreignOwner);
    }
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      errno = EEXIST;
      return -1;
    }
    refusal.looking = false;
    // The file was seen to exist, so the creation flags are dropped: if it has vanished, the open
    // fails instead of making a new one. O_NONBLOCK keeps a FIFO put in its place from hanging the
    // open.
    Fd opened(openat(holder, name,
                     (flags & ~(O_CREAT | O_EXCL)) | nofollow | O_NONBLOCK |
                         O_CLOEXEC | O_NOCTTY));
    if (opened.get() < 0) {
      if (errno == ELOOP) continue;
      return -1;
    }
    struct stat st;
    if (fstat(opened.get(), &st) != 0) return -1;
    // `look` is still open here, so its inode number cannot have passed to another file.
    if (!SameFile(st, looked)) continue;  // swapped in since the look
    // A regular file ignores O_NONBLOCK; anything else gets its blocking
    // back.
    if ((flags & O_NONBLOCK) == 0 && !S_ISREG(st.st_mode)) {
      const int status = fcntl(opened.get(), F_GETFL);
      if (status < 0 ||
          fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) < 0) {
        return -1;
      }
    }
    return opened.release();
  }
  errno = EAGAIN;
  return -1;
}

int TrustedPaths::OpenHolder(const std::string& path, std::string& name,
                             bool& throughLink, OpenRefusal& refusal) const {
  refusal = OpenRefusal();
  Walked walked;
  if (Walk(path, walked, refusal) != 0) return -1;
  // No type is given, so the note reads "not a file".
  if (walked.magic) return Refuse(refusal, OpenRefusal::Why::kNotAFile);
  // An O_PATH descriptor cannot be read, so the directory is opened again through it for listing.
  Fd dir(openat(walked.holder.get(), ".",
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (dir.get() < 0) return -1;
  if (walked.foreign && !Inside(dir.get())) {
    return Refuse(refusal, OpenRefusal::Why::kLink, walked.foreignOwner);
  }
  struct stat st;
  // Without a link at the end, a missing entry is left for the caller to discover.
  if (walked.throughLink &&
      fstatat(dir.get(), walked.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
  }
  name = walked.name;
  throughLink = walked.throughLink;
  return dir.release();
}

int TrustedPaths::Stat(const std::string& path, struct stat& st,
                       OpenRefusal& refusal) const {
  refusal = OpenRefusal();
  Walked walked;
  if (Walk(path, walked, refusal) != 0) return -1;
  Fd look(openat(walked.holder.get(), walked.name.c_str(),
                 O_PATH | O_CLOEXEC | (walked.magic ? 0 : O_NOFOLLOW)));
  if (look.get() < 0) {
    // A plain missing entry keeps ENOENT, while a link to a missing one becomes a refusal with
    // EACCES.
    if (errno == ENOENT && walked.throughLink) {
      return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
    }
    return -1;
  }
  // `st` is filled before the check on foreign links, so it means something only when 0 is
  // returned.
  if (fstat(look.get(), &st) != 0) return -1;
  if (walked.foreign && !Inside(look.get())) {
    return Refuse(refusal, OpenRefusal::Why::kLink, walked.foreignOwner);
  }
  return 0;
}

}  // namespace morlaven::platform
