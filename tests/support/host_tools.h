#pragma once
// What tests need of the host besides files: whether a tool is installed,
// and another process holding a lock.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morlaven::test {

// True when the shell finds `tool` on the PATH.
inline bool ToolPresent(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// True when strace can inject a fault into a traced program here (ptrace
// may be refused, or strace too old to inject).
inline bool StraceInjects() {
  return ToolPresent("strace") &&
         std::system(
             "strace -qq -o /dev/null -e trace=getpid "
             "-e inject=getpid:error=EIO true >/dev/null 2>&1") == 0;
}

// Another process holding a flock(2) lock on a read-only descriptor of a
// file, exclusive or shared, until destroyed; held() tells whether it got
// the lock. With `uid` (the tests run as root) it runs as that user, with
// the group of the same number and no others.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, bool exclusive, int uid = -1) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (uid >= 0 && (::setgroups(0, nullptr) != 0 ||
                       ::setgid(static_cast<gid_t>(uid)) != 0 ||
                       ::setuid(static_cast<uid_t>(uid)) != 0)) {
        _exit(1);
      }
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) _exit(1);
      char c = 'x';
      if (::write(ready[1], &c, 1) != 1) _exit(1);
      while (::read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }
  // The holding process.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace morlaven::test
