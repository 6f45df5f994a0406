/*
 * Turns the text of MORLAVEN_DRIVES into a table of 26 host directories, one slot for each letter,
 * and answers questions about it. Parsing stops at the first bad entry with its message in `error`
 * and `ok` left false, so the map counts only when `ok` is set. An empty slot means an unmapped
 * letter, which Mapped, the duplicate check and the default rely on.
 */
#include "platform/dos/drive_map.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/text.h"

namespace morlaven::platform {

int DriveIndex(char letter) {
  const char up = UpperAscii(letter);
  return (up >= 'A' && up <= 'Z') ? up - 'A' : -1;
}

// Works on the text alone: "//srv///bbs/" becomes "/srv/bbs", while ".." and links stay as they
// are.
std::string LexicalDir(const std::string& dir) {
  std::string out;
  for (char c : dir) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool DriveMap::Mapped(char letter) const {
  const int index = DriveIndex(letter);
  // The index is tested first, because -1 must not reach the array.
  return index >= 0 && !hostDirs[static_cast<std::size_t>(index)].empty();
}

const std::string& DriveMap::HostDir(char letter) const {
  return hostDirs[static_cast<std::size_t>(DriveIndex(letter))];
}

DriveMapParse ParseDriveMap(const char* value) {
  DriveMapParse result;
  const std::string text = value == nullptr ? std::string() : value;
  if (text.empty()) {
    result.ok = true;
    // Slot 2 is drive C, counting from A as 0.
    result.map.hostDirs[2].assign(1, '/');
    result.map.source =
        value == nullptr ? DriveSource::kUnset : DriveSource::kEmpty;
    return result;
  }
  std::size_t start = 0;
  // After the last entry `start` is one past the size, which ends the loop. A final ';' leaves it
  // equal to the size, giving one more empty entry that is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // The entry is split at its first '=', so a directory may contain further ones.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      result.error = "entry \"" + entry + "\" has no \"=\"";
      return result;
    }
    const std::string letter = entry.substr(0, eq);
    const std::string dir = entry.substr(eq + 1);
    if (letter.size() != 1 || DriveIndex(letter[0]) < 0) {
      result.error = "\"" + letter + "\" in entry \"" + entry +
                     "\" is not one drive letter";
      return result;
    }
    if (dir.empty() || dir[0] != '/') {
      result.error = "the directory \"" + dir + "\" of drive " +
                     std::string(1, UpperAscii(letter[0])) + " is not absolute";
      return result;
    }
    std::string& slot =
        result.map.hostDirs[static_cast<std::size_t>(DriveIndex(letter[0]))];
    // "c=/a;C=/b" ends here, since both cases share a slot. A stored directory keeps at least its
    // "/", so a taken slot is never empty.
    if (!slot.empty()) {
      result.error =
          "drive " + std::string(1, UpperAscii(letter[0])) + " is given twice";
      return result;
    }
    slot = LexicalDir(dir);
  }
  bool any = false;
  for (const std::string& dir : result.map.hostDirs) any = any || !dir.empty();
  if (!any) {  // only empty entries: as if empty
    result.map.hostDirs[2].assign(1, '/');
    result.map.source = DriveSource::kEmpty;
  }
  result.ok = true;
  return result;
}

std::string HostWorkingDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

std::string DriveMapLine(const std::string& what) {
  return "morlaven: MORLAVEN_DRIVES: " + what;
}

std::vector<std::string> MappedDirectories(const DriveMap& drives) {
  std::vector<std::string> dirs;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (drives.Mapped(letter)) dirs.push_back(drives.HostDir(letter));
  }
  return dirs;
}

}  // namespace morlaven::platform
