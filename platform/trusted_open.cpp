#include "platform/trusted_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace morlaven::platform {

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit
// A look and an open that disagree (something swapped in between) are
// tried again this often before the open is refused.
constexpr int kTries = 8;

// A descriptor closed with its holder, or one borrowed from the held
// directories, which keep it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  static Fd Borrowed(int fd) {
    Fd borrowed(fd);
    borrowed.owned_ = false;
    return borrowed;
  }
  ~Fd() { Drop(); }
  Fd(Fd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Drop();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = other.owned_;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The descriptor, now the caller's to close (one of its own).
  int release() { return std::exchange(fd_, -1); }

 private:
  void Drop() {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool owned_ = true;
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

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The directory `now` is as it was when `then` was taken: the same one,
// its change and modification times unmoved.
bool Unchanged(const struct stat& now, const struct stat& then) {
  return SameFile(now, then) && SameTime(now.st_ctim, then.st_ctim) &&
         SameTime(now.st_mtim, then.st_mtim);
}

// Whether any change made from `start` on would give a time other than
// `time`: it lies before `start`, in a resolution finer than a
// microsecond (where it is coarser, as on FAT disks, a later change may
// get the same time, unless `time` is some seconds older).
bool Before(const struct timespec& time, const struct timespec& start) {
  if (time.tv_nsec % 1000 == 0) return time.tv_sec + 2 < start.tv_sec;
  return time.tv_sec < start.tv_sec ||
         (time.tv_sec == start.tv_sec && time.tv_nsec < start.tv_nsec);
}

// The time the kernel stamps changes with: its coarse clock, read as the
// times of files are (a clock faked for the process, as libfaketime
// does, shifts both alike).
bool ChangeTimeNow(struct timespec& now) {
  return clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0;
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

int RefuseIdentity(OpenRefusal& refusal, const FsIdentity& who) {
  refusal.who = who;
  return Refuse(refusal, OpenRefusal::Why::kNoIdentity);
}

// Takes the rights a call is made with: 0, or -1 refusing where a root
// run cannot take them (the call is then not made). A run that is not
// root has no rights but its user's: it goes on with those, and only
// another's link needs the identity it cannot take (Walk).
int Take(const FsIdentity& who, OpenRefusal& refusal) {
  if (TakeRights(who)) return 0;
  return RefuseIdentity(refusal, who);
}

std::string Below(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string Above(const std::string& dir) {
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return dir + "/..";
  if (slash == 0) return "/";
  return dir.substr(0, slash);
}

}  // namespace

std::string RefusalNote(const OpenRefusal& refusal) {
  switch (refusal.why) {
    case OpenRefusal::Why::kNone:
      return "";
    case OpenRefusal::Why::kLink:
      return "a link owned by " + UserNameOf(refusal.linkOwner) +
             ", not followed";
    case OpenRefusal::Why::kDanglingLink:
      return "a link to a missing file, not followed";
    case OpenRefusal::Why::kNoIdentity:
      return "not used: it must be " + IdentityNote(refusal.who) +
             ", and this run cannot take those (it needs CAP_SETUID and "
             "CAP_SETGID)";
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

struct TrustedPaths::Walked {
  Fd holder;  // O_PATH: the directory of the last entry
  struct stat holderSt {};
  std::string holderPath;  // its path as walked, for the lines
  FsIdentity reached;      // the rights the holder was reached with
  std::string name;        // the last entry's name there ("." for itself)
  bool throughLink = false;
  bool magic = false;  // the last entry is a link of /proc (a descriptor's)
  bool exists = false;
  struct stat entrySt {};  // the last entry, where it exists
  FsIdentity entryWho;     // the rights it is used with (made with: missing)
};

struct TrustedPaths::HeldDir {
  int fd = -1;  // O_PATH
  struct stat st {};
  FsIdentity reached;  // the rights it was reached with
  // Its names, kept where no later change could leave its times as they
  // were when the names were read (`listedSt`).
  bool listed = false;
  struct stat listedSt {};
  std::vector<std::string> names;
  HeldDir() = default;
  HeldDir(HeldDir&& other) noexcept
      : fd(std::exchange(other.fd, -1)),
        st(other.st),
        reached(std::move(other.reached)),
        listed(other.listed),
        listedSt(other.listedSt),
        names(std::move(other.names)) {}
  HeldDir& operator=(HeldDir&&) = delete;
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  ~HeldDir() {
    if (fd >= 0) close(fd);
  }
};

void TrustedPaths::HoldDirectories() {
  if (!held_) held_ = std::make_shared<std::map<std::string, HeldDir>>();
}

bool TrustedPaths::Hold(const std::string& key, int fd, const struct stat& st,
                        const FsIdentity& reached) const {
  if (!held_ || held_->count(key) != 0) return false;
  HeldDir dir;
  dir.fd = fd;
  dir.st = st;
  dir.reached = reached;
  held_->emplace(key, std::move(dir));
  return true;
}

TrustedPaths::HeldDir* TrustedPaths::HeldAt(const std::string& path) const {
  if (!held_ || path.empty() || path[0] != '/') return nullptr;
  std::vector<std::string> todo;
  PushComponents(path, todo);
  std::string key;
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    if (*it == "..") return nullptr;
    key += "/" + *it;
  }
  const auto found = held_->find(key.empty() ? "/" : key);
  return found == held_->end() ? nullptr : &found->second;
}

std::size_t TrustedPaths::StartHeld(const std::vector<std::string>& parts,
                                    std::vector<std::string>& todo,
                                    Walked& walked) const {
  std::string prefix;
  std::size_t covered = 0;
  const HeldDir* start = nullptr;
  if (const auto root = held_->find("/"); root != held_->end()) {
    start = &root->second;
    walked.holderPath.assign(1, '/');
  }
  for (std::size_t k = 0; k < parts.size() && parts[k] != ".."; ++k) {
    prefix += "/" + parts[k];
    const auto it = held_->find(prefix);
    if (it == held_->end()) continue;
    start = &it->second;
    covered = k + 1;
    walked.holderPath = prefix;
  }
  if (start == nullptr) return 0;
  // The root alone covers no component.
  walked.holder = Fd::Borrowed(start->fd);
  walked.holderSt = start->st;
  walked.reached = start->reached;
  todo.resize(todo.size() - covered);
  return covered;
}

std::string TrustedPaths::PathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(link.c_str(), target, PATH_MAX);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length has to come from `n`.
  return std::string(target, static_cast<std::size_t>(n));
}

int TrustedPaths::Walk(const std::string& path, Walked& walked,
                       OpenRefusal& refusal, bool followLast) const {
  std::vector<std::string> todo;
  PushComponents(path, todo);
  const bool absolute = !path.empty() && path[0] == '/';
  // Whether the walk is still on the path as written (no link followed, no
  // ".."), so that the directories it reaches may be held by their path.
  bool asWritten = absolute && held_ != nullptr;
  std::string key;
  if (asWritten) {
    const std::vector<std::string> parts(todo.rbegin(), todo.rend());
    if (StartHeld(parts, todo, walked) != 0) key = walked.holderPath;
  }
  if (walked.holder.get() < 0) {
    // The start is looked at with the run's own rights: "/" is root's, and
    // the working directory is the caller's.
    if (Take(FsIdentity(), refusal) != 0) return -1;
    walked.holder = Fd(OpenStart(absolute));
    if (walked.holder.get() < 0 ||
        fstat(walked.holder.get(), &walked.holderSt)) {
      return -1;
    }
    walked.holderPath.assign(1, absolute ? '/' : '.');
    // The root is held as the directories below it are.
    const int fd = walked.holder.get();
    if (asWritten && Hold("/", fd, walked.holderSt, walked.reached)) {
      walked.holder.release();
      walked.holder = Fd::Borrowed(fd);
    }
  }
  // "." as a character, not a literal: GCC 12's -Wrestrict misreads the
  // literal's assignment in a Release build.
  walked.name.assign(1, '.');
  static const uid_t me = geteuid();
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    const FsIdentity lookWho =
        MetIn(walked.reached, walked.holderSt, nullptr, walked.holderPath);
    if (Take(lookWho, refusal) != 0) return -1;
    if (name == "..") {
      asWritten = false;
      Fd up(
          openat(walked.holder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0 || fstat(up.get(), &walked.holderSt) != 0) return -1;
      walked.holder = std::move(up);
      walked.holderPath = Above(walked.holderPath);
      walked.name.assign(1, '.');
      continue;
    }
    Fd entry(openat(walked.holder.get(), name.c_str(),
                    O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      if (last && errno == ENOENT) {
        walked.name = name;
        walked.entryWho = lookWho;
        return 0;
      }
      return -1;
    }
    struct stat st;
    if (fstat(entry.get(), &st) != 0) return -1;
    const FsIdentity entryWho =
        MetIn(walked.reached, walked.holderSt, &st, walked.holderPath);
    if (S_ISLNK(st.st_mode) && (followLast || !last)) {
      asWritten = false;
      const uid_t owner = st.st_uid;
      if (owner != me && owner != 0 && owner != walked.holderSt.st_uid) {
        return Refuse(refusal, OpenRefusal::Why::kLink, owner);
      }
      if (++links > kMostLinks) {
        errno = ELOOP;
        return -1;
      }
      struct statfs fs;
      if (last && fstatfs(walked.holder.get(), &fs) == 0 &&
          fs.f_type == PROC_SUPER_MAGIC) {
        // A descriptor's link (/dev/fd/N): it names no path to walk.
        walked.name = name;
        walked.throughLink = true;
        walked.magic = true;
        if (fstatat(walked.holder.get(), name.c_str(), &walked.entrySt, 0) !=
            0) {
          return -1;
        }
        walked.exists = true;
        walked.entryWho = walked.reached;
        return 0;
      }
      char target[PATH_MAX + 1];
      const ssize_t n = readlinkat(entry.get(), "", target, PATH_MAX);
      if (n < 0) return -1;
      if (n == 0) {
        errno = ENOENT;
        return -1;
      }
      const std::string to(target, static_cast<std::size_t>(n));
      // Root's and the run's user's own links are followed with the run's
      // own rights, as the sysop made them (what they lead through is
      // still met with the rights of whoever can write there); the
      // directory owner's with that owner's.
      if (owner != me && owner != 0) {
        if (!TakeIdentity(entryWho)) return RefuseIdentity(refusal, entryWho);
        walked.reached = entryWho;
      } else {
        walked.reached = FsIdentity();
      }
      if (to[0] == '/') {
        if (Take(FsIdentity(), refusal) != 0) return -1;
        walked.holder = Fd(OpenStart(true));
        if (walked.holder.get() < 0 ||
            fstat(walked.holder.get(), &walked.holderSt) != 0) {
          return -1;
        }
        walked.holderPath.assign(1, '/');
      }
      PushComponents(to, todo);
      walked.name.assign(1, '.');
      if (last) walked.throughLink = true;
      continue;
    }
    if (asWritten && S_ISDIR(st.st_mode)) {
      key += "/" + name;
      // The held directories keep the descriptor; the walk goes on with it.
      const int fd = entry.get();
      if (Hold(key, fd, st, entryWho)) {
        entry.release();
        entry = Fd::Borrowed(fd);
      }
    }
    if (last) {
      walked.name = name;
      walked.exists = true;
      walked.entrySt = st;
      walked.entryWho = entryWho;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    walked.holder = std::move(entry);
    walked.holderSt = st;
    walked.holderPath = Below(walked.holderPath, name);
    walked.reached = entryWho;
    walked.name.assign(1, '.');
  }
  // The path ends at the holder itself ("." in it).
  walked.exists = true;
  walked.entrySt = walked.holderSt;
  walked.entryWho = walked.reached;
  return 0;
}

int TrustedPaths::Open(const std::string& path, int flags, mode_t mode,
                       bool plainOnly, OpenRefusal& refusal,
                       struct stat* opened) const {
  refusal = OpenRefusal();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    refusal.looking = true;
    Walked walked;
    if (Walk(path, walked, refusal) != 0) return -1;
    const int holder = walked.holder.get();
    const char* name = walked.name.c_str();
    const int nofollow = walked.magic ? 0 : O_NOFOLLOW;
    if (!walked.exists) {
      if ((flags & O_CREAT) == 0) {
        errno = ENOENT;
        return -1;
      }
      // Made here, never through a link, with the rights of whoever can
      // write here.
      if (walked.throughLink) {
        return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
      }
      if (Take(walked.entryWho, refusal) != 0) return -1;
      refusal.looking = false;
      Fd made(openat(holder, name,
                     flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
      if (made.get() < 0 && (errno == EEXIST || errno == ELOOP) &&
          (flags & O_EXCL) == 0) {
        continue;  // made by someone else meanwhile: look again
      }
      if (made.get() >= 0 && opened != nullptr &&
          fstat(made.get(), opened) != 0) {
        return -1;
      }
      return made.release();
    }
    const struct stat& looked = walked.entrySt;
    if (plainOnly && !S_ISREG(looked.st_mode)) {
      return Refuse(refusal, OpenRefusal::Why::kNotAFile, 0,
                    looked.st_mode & S_IFMT);
    }
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      errno = EEXIST;
      return -1;
    }
    if (Take(walked.entryWho, refusal) != 0) return -1;
    refusal.looking = false;
    Fd file(openat(holder, name,
                   (flags & ~(O_CREAT | O_EXCL)) | nofollow | O_NONBLOCK |
                       O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
      if (errno == ELOOP) continue;
      return -1;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) return -1;
    if (!SameFile(st, looked)) continue;  // swapped in since the look
    // A regular file or directory ignores O_NONBLOCK; anything else gets
    // its blocking back.
    if ((flags & O_NONBLOCK) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      const int status = fcntl(file.get(), F_GETFL);
      if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) < 0) {
        return -1;
      }
    }
    if (opened != nullptr) *opened = st;
    return file.release();
  }
  errno = EAGAIN;
  return -1;
}

int TrustedPaths::OpenHolder(const std::string& path, HeldDirectory& held,
                             OpenRefusal& refusal, bool followLast) const {
  refusal = OpenRefusal();
  Walked walked;
  if (Walk(path, walked, refusal, followLast) != 0) return -1;
  if (walked.magic) return Refuse(refusal, OpenRefusal::Why::kNotAFile);
  if (walked.throughLink && !walked.exists) {
    return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
  }
  const FsIdentity dirWho =
      MetIn(walked.reached, walked.holderSt, nullptr, walked.holderPath);
  if (Take(dirWho, refusal) != 0) return -1;
  Fd dir(openat(walked.holder.get(), ".",
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (dir.get() < 0) return -1;
  held.fd = dir.release();
  held.name = walked.name;
  held.throughLink = walked.throughLink;
  held.dirWho = dirWho;
  held.entryWho = walked.exists ? walked.entryWho : dirWho;
  return 0;
}

int TrustedPaths::Stat(const std::string& path, struct stat& st,
                       OpenRefusal& refusal) const {
  refusal = OpenRefusal();
  Walked walked;
  if (Walk(path, walked, refusal) != 0) return -1;
  if (!walked.exists) {
    if (walked.throughLink) {
      return Refuse(refusal, OpenRefusal::Why::kDanglingLink);
    }
    errno = ENOENT;
    return -1;
  }
  st = walked.entrySt;
  return 0;
}

int TrustedPaths::ReadNames(int dirFd, std::vector<std::string>& names) {
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t got = getdents64(dirFd, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) return -1;
    for (ssize_t at = 0; at < got;) {
      const auto* entry =
          reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
}

int TrustedPaths::List(const std::string& path, std::vector<std::string>& names,
                       OpenRefusal& refusal, bool& reading) const {
  reading = false;
  names.clear();
  HeldDir* const held = HeldAt(path);
  if (held != nullptr && held->listed) {
    struct stat now;
    if (fstat(held->fd, &now) == 0 && Unchanged(now, held->listedSt)) {
      names = held->names;
      return 0;
    }
    held->listed = false;
  }
  struct timespec start {};
  const bool timed = held != nullptr && ChangeTimeNow(start);
  struct stat st;
  const int fd = Open(path, O_RDONLY | O_DIRECTORY, 0, false, refusal, &st);
  if (fd < 0) return -1;
  reading = true;
  const int read = ReadNames(fd, names);
  const int error = errno;
  close(fd);
  if (read != 0) {
    errno = error;
    return -1;
  }
  if (timed && SameFile(st, held->st) && Before(st.st_ctim, start) &&
      Before(st.st_mtim, start)) {
    held->names = names;
    held->listedSt = st;
    held->listed = true;
  }
  return 0;
}

}  // namespace morlaven::platform
