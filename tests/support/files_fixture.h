#pragma once
// A real temporary directory tree mapped as drive C:, with the driver's file
// services on it, for their tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/files.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"
#include "tests/support/error_code.h"
#include "tests/support/host_tools.h"
#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {

using test::CodeOf;
using test::LockHolder;

// Writes `bytes` to the file open in `slot`.
inline void Write(driver::FileServices& files, int16_t slot,
                  const std::string& bytes) {
  files.WriteBlock(slot, reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<int32_t>(bytes.size()));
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
