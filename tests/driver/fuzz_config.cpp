// Fuzz target: the configuration reader. The input is a configuration
// file's bytes (read through the file services from a real file) and also
// a command tail. Properties: the reader ends with its three items or with
// 62 or 6, never another failure; it leaves no file open; it reads the same
// file the same way twice; the items hold no NUL; the path from a tail has
// no leading blank, no lower-case letter and no CR or NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/files.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"
#include "tests/support/fuzz_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace morlaven;

struct Items {
  int16_t code = 0;  // the failure's, 0: read
  Text welcomeDir;
  Text dayFileDir;
  int16_t monthMode = 0;
};

Items Read(driver::FileServices& files) {
  Items items;
  try {
    driver::ReadConfiguration(files, "C:\\FUZZ.CFG", items.welcomeDir,
                              items.dayFileDir, items.monthMode);
  } catch (const ErrorCode& failure) {
    items.code = failure.code();
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::ScratchDirectory();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  test::WriteFile(dir + "/FUZZ.CFG", bytes);
  platform::DriveMap drives;
  drives.hostDirs[2] = dir;
  platform::DosFileSystem dos(drives, dir);
  driver::FileServices files(dos);

  const Items first = Read(files);
  fuzz::Require(first.code == 0 || first.code == err::kInputPastEnd ||
                    first.code == err::kOverflow,
                "the reader ends with its items, 62 or 6");
  if (first.code == 0) {
    fuzz::Require(first.welcomeDir.find('\0') == Text::npos &&
                      first.dayFileDir.find('\0') == Text::npos,
                  "NULs are dropped from the line items");
  }
  // Every file is closed again: the slot can be opened afresh.
  try {
    files.OpenForReading("C:\\FUZZ.CFG", 1);
    files.Close(1);
  } catch (const ErrorCode&) {
    fuzz::Require(false, "the reader leaves no file open");
  }
  const Items second = Read(files);
  fuzz::Require(second.code == first.code &&
                    second.welcomeDir == first.welcomeDir &&
                    second.dayFileDir == first.dayFileDir &&
                    second.monthMode == first.monthMode,
                "the same file reads the same twice");

  const Text path = driver::ConfigPathFromTail(bytes.substr(0, 200));
  fuzz::Require(path.empty() || path[0] != ' ', "no leading blank");
  for (const char c : path) {
    fuzz::Require(!(c >= 'a' && c <= 'z'), "a-z upper-cased");
    fuzz::Require(c != '\r' && c != '\0', "the path ends at a CR or NUL");
  }
  return 0;
}
