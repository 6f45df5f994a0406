#pragma once
// What the fuzz targets share: a directory of their own for the files an
// input needs, and a check that fails loudly enough for libFuzzer and the
// corpus replay alike.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace morlaven::fuzz {

// A fresh directory for this process, made on first use below
// $MORLAVEN_TEST_TMP or the temporary directory and removed at exit.
inline const std::string& ScratchDirectory() {
  static const test::TempDir dir("fuzz");
  static const std::string path = dir.path().string();
  return path;
}

// A property that must hold for every input: a crash libFuzzer keeps.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace morlaven::fuzz
