#pragma once
// morlaven-png's options: what to draw, from which file, into which
// picture. Parsed whole before anything is read, so that a usage error
// touches no file.

#include <cstdint>
#include <string>

namespace morlaven::picture {

// The most rows --rows takes: the art's own bound.
inline constexpr int kMostRows = 1000;

struct PictureCommandLine {
  enum class Kind { kSnapshot, kScreen, kSheet, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kSnapshot;
  // kUsageError: what was wrong, for the line before the usage.
  std::string problem;
  // kSnapshot: the dump file, the snapshot in it (from 1; 0: the last) and
  // whether the exit snapshot's cursor is drawn.
  std::string dump;
  int64_t snapshot = 1;
  bool cursor = true;
  // kScreen: the file, its first rows only (0: the whole height) and where
  // the drawn cells go ("": nowhere).
  std::string screenFile;
  int rows = 0;
  std::string cells;
  // kSheet: the configuration file.
  std::string config;
  // kSnapshot, kScreen, kSheet: the picture to write.
  std::string picture;
};

PictureCommandLine ParsePictureCommandLine(int argc, const char* const* argv);

}  // namespace morlaven::picture
