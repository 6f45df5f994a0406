#pragma once
// A real temporary directory tree whose files and directories are made with
// the modes given, and a body run in a child process: for the tests of any
// layer that work on real files.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace morlaven::testing_files {

// A temporary directory tree (see TempDir), its paths as strings, whose
// files and directories are made with the modes given.
class TempTree {
 public:
  TempTree() : dir_("files"), root_(dir_.path().string()) {}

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
    return test::ReadFile(Path(relative));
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
  test::TempDir dir_;
  std::string root_;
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

}  // namespace morlaven::testing_files
