// A small program that works through the file services, for the tests that
// need a separate process under a real fault: strace's injected EIO, a full
// private tmpfs, a read-only mount, an unprivileged user.
//
//   files_probe DRIVE_C_DIR HOST_CWD COMMAND NAME [COUNT]
//
// Prints "ok [BYTES]" or "error CODE". COMMAND: read (reads the whole file
// in 15-byte blocks), fill (COUNT pattern bytes in 15-byte blocks into the
// file opened for binary access), create (open for writing), binary,
// append, delete, checkdelete, replace (COUNT pattern bytes through the
// temporary file, then the commit).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/files.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"

namespace {

uint8_t Pattern(int32_t at) { return static_cast<uint8_t>('a' + at % 26); }

void WritePattern(morlaven::driver::FileServices& files, int16_t slot,
                  int32_t count) {
  uint8_t block[15];
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < 15 ? count - done : 15;
    for (int32_t i = 0; i < n; ++i) block[i] = Pattern(done + i);
    files.WriteBlock(slot, block, n);
    done += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: files_probe DIR CWD COMMAND NAME [COUNT]\n");
    return 2;
  }
  morlaven::platform::DriveMap map;
  map.hostDirs[2] = argv[1];
  morlaven::platform::DosFileSystem dos(map, argv[2]);
  morlaven::driver::FileServices files(dos);
  const std::string command = argv[3];
  const morlaven::Text name = argv[4];
  const int32_t count = argc > 5 ? static_cast<int32_t>(std::atol(argv[5])) : 0;
  try {
    long bytes = -1;
    if (command == "read") {
      files.OpenForReading(name, 1);
      uint8_t block[15];
      bytes = 0;
      for (int32_t got = 15; got == 15;) {
        got = files.ReadBlock(1, block, 15);
        bytes += got;
      }
    } else if (command == "fill") {
      files.OpenForBinary(name, 2);
      WritePattern(files, 2, count);
    } else if (command == "create") {
      files.OpenForWriting(name, 1);
    } else if (command == "binary") {
      files.OpenForBinary(name, 1);
    } else if (command == "append") {
      files.OpenForAppending(name, 1);
      WritePattern(files, 1, count);
    } else if (command == "delete") {
      files.Delete(name);
    } else if (command == "checkdelete") {
      files.CheckDelete(name);
    } else if (command == "replace") {
      files.CreateReplacement(name, 2);
      WritePattern(files, 2, count);
      files.CloseAll();
      files.CommitReplacement();
    } else {
      std::fprintf(stderr, "files_probe: unknown command %s\n", argv[3]);
      return 2;
    }
    files.CloseAll();
    if (bytes >= 0) {
      std::printf("ok %ld\n", bytes);
    } else {
      std::printf("ok\n");
    }
  } catch (const morlaven::ErrorCode& error) {
    std::printf("error %d\n", error.code());
  }
  std::fflush(stdout);
  return 0;
}
