#pragma once
// A temporary directory of a test's own, whole files read and written, and
// the names in a directory.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace morlaven::test {

// The bytes of a file, "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces a file's bytes, making its directories first.
inline void WriteFile(const std::filesystem::path& path,
                      const std::string& bytes) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in a directory, sorted.
inline std::vector<std::string> Entries(
    const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory named `stem`-XXXXXX below `parent`, else below
// $MORLAVEN_TEST_TMP when that is set and not empty, else below the
// temporary directory. It has mode 0755, so that tests running as another
// user reach it, and is named by its canonical path. The destructor gives
// back the owner's permission bits a test may have taken away, then removes
// it with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& stem,
                   const std::filesystem::path& parent = {}) {
    namespace fs = std::filesystem;
    fs::path base = parent;
    if (base.empty()) {
      const char* variable = std::getenv("MORLAVEN_TEST_TMP");
      base = variable != nullptr && *variable != '\0'
                 ? fs::path(variable)
                 : fs::temp_directory_path();
    }
    fs::create_directories(base);
    std::string pattern = (base / (stem + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a directory like " + pattern);
    }
    path_ = fs::canonical(pattern);
    fs::permissions(path_, fs::perms(0755));
  }
  ~TempDir() {
    GiveBack(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Path(const std::string& relative) const {
    return path_ / relative;
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    WriteFile(Path(relative), bytes);
  }
  std::string Read(const std::string& relative) const {
    return ReadFile(Path(relative));
  }
  // True for any entry, a dangling symbolic link included.
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(
        std::filesystem::symlink_status(Path(relative)));
  }

 private:
  // Adds the owner's bits to `path` and everything below it, so that every
  // directory can be listed and emptied; symbolic links are not followed.
  static void GiveBack(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (ignored || fs::is_symlink(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    if (!fs::is_directory(status)) return;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
      GiveBack(it->path());
    }
  }

  std::filesystem::path path_;
};

// True when another user can reach `path`: every directory above it can
// be entered by others (a checkout under a 0700 home cannot).
inline bool ReachableByOthers(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::path at = fs::absolute(path).parent_path();; at = at.parent_path()) {
    const fs::perms perms = fs::status(at, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) {
      return false;
    }
    if (at == at.root_path()) return true;
  }
}

// The parent for a scratch tree that other users must reach: the test
// directory where they can reach it, else the system's temporary directory.
inline std::filesystem::path ParentReachableByOthers() {
  const char* variable = std::getenv("MORLAVEN_TEST_TMP");
  if (variable != nullptr && *variable != '\0') {
    std::filesystem::create_directories(variable);
    if (ReachableByOthers(std::filesystem::path(variable) / "x")) {
      return variable;
    }
  }
  return std::filesystem::temp_directory_path();
}

// `program` itself where other users can run it, else a copy of it in a
// scratch directory they can reach, made once and removed at exit.
inline std::filesystem::path RunnableByOthers(
    const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  if (ReachableByOthers(program)) return program;
  static const TempDir copies("programs", fs::temp_directory_path());
  const fs::path copy = copies.Path(program.filename().string());
  if (!fs::exists(copy)) {
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
  }
  return copy;
}

}  // namespace morlaven::test
