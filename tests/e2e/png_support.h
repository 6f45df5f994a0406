#pragma once
// The picture command run as a user runs it, and its PNG files read back
// with libpng.

#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace morlaven {

// A PNG file as libpng reads it, every pixel as 0xRRGGBB.
struct Image {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const {
    return rgb[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  }
};

inline Image ReadPng(const std::filesystem::path& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return image;
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr) == 0) {
    return image;
  }
  image.ok = true;
  image.width = png.width;
  image.height = png.height;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    image.rgb.push_back(uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 |
                        bytes[i + 2]);
  }
  return image;
}

// Runs the picture command, with `environment` (NAME=VALUE words) added to
// its environment; its standard error in `errors`.
inline int RunPng(const test::TempDir& dir,
                  const std::vector<std::string>& args,
                  std::string* errors = nullptr,
                  const std::vector<std::string>& environment = {}) {
  std::string command = "env";
  for (const std::string& word : environment) command += " '" + word + "'";
  command += std::string(" '") + MORLAVEN_PNG + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  const std::filesystem::path err = dir.Path("png.err");
  command += " 2>'" + err.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  if (errors != nullptr) *errors = test::ReadFile(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace morlaven
