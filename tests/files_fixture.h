#pragma once
// A real temporary directory tree mapped as drive C:, with the file
// services on it, for the tests of the DOS file services.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "driver/files.h"
#include "platform/dos_files.h"
#include "platform/error.h"

namespace morlaven::testing_files {

// A directory under MORLAVEN_TEST_TMP (else /tmp), removed with its contents.
class TempTree {
 public:
  TempTree() {
    const char* base = std::getenv("MORLAVEN_TEST_TMP");
    std::string root = base != nullptr && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0777);
    std::string pattern = root + "/files-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);  // reachable by the unprivileged tests
  }
  ~TempTree() {
    // Make everything removable again, then remove it.
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat* st, int type, FTW*) {
          if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
            ::chmod(path, 0755);
          (void)st;
          return 0;
        },
        16, FTW_PHYS);
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) {
          return ::remove(path);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
  }
  void MakeDir(const std::string& relative, mode_t mode = 0755) const {
    ::mkdir(Path(relative).c_str(), mode);
    ::chmod(Path(relative).c_str(), mode);
  }
  void Write(const std::string& relative, const std::string& bytes,
             mode_t mode = 0644) const {
    const std::string path = Path(relative);
    ::unlink(path.c_str());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    ::chmod(path.c_str(), mode);
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return ::lstat(Path(relative).c_str(), &st) == 0;
  }
  // The names of a directory's entries, sorted, joined by blanks.
  std::string Entries(const std::string& relative) const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(Path(relative).c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
      if (!joined.empty()) joined += ' ';
      joined += name;
    }
    return joined;
  }

 private:
  std::string root_;
};

// The error code an action raises, 0 when it raises none.
inline int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ErrorCode& error) {
    return error.code();
  }
  return 0;
}

// Another process holding a flock(2) lock on a file while alive.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool exclusive) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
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

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Runs `body` in a forked child and gives its exit status (-1: killed).
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drive C: is the tree's "c" directory, the host working directory is
// c/BBS (so C:'s current directory is BBS).
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("c");
    tree.MakeDir("c/BBS");
    Remap({{'C', tree.Path("c")}}, tree.Path("c/BBS"));
  }
  void Remap(const std::vector<std::pair<char, std::string>>& drives,
             const std::string& cwd) {
    files.reset();
    platform::DriveMap map;
    for (const auto& [letter, dir] : drives) {
      map.hostDirs[static_cast<std::size_t>(letter - 'A')] = dir;
    }
    dos = std::make_unique<platform::DosFileSystem>(map, cwd);
    files = std::make_unique<driver::FileServices>(*dos);
  }

  TempTree tree;
  std::unique_ptr<platform::DosFileSystem> dos;
  std::unique_ptr<driver::FileServices> files;
};

}  // namespace morlaven::testing_files
