#pragma once
// What the fuzz targets share: a directory of their own for the files an
// input needs, and a check that fails loudly enough for libFuzzer and the
// corpus replay alike.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace morlaven::fuzz {

// A fresh directory for this process, made on first use below
// $MORLAVEN_TEST_TMP or /tmp and removed at exit.
inline const std::string& ScratchDirectory() {
  static const std::string dir = [] {
    const char* base = std::getenv("MORLAVEN_TEST_TMP");
    const std::string parent = base != nullptr && *base != '\0' ? base : "/tmp";
    std::filesystem::create_directories(parent);
    std::string pattern = parent + "/fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string removed;
    removed = pattern;
    std::atexit([] {
      const std::string command = "rm -rf '" + removed + "'";
      if (std::system(command.c_str()) != 0) {
      }
    });
    return pattern;
  }();
  return dir;
}

// A property that must hold for every input: a crash libFuzzer keeps.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace morlaven::fuzz
