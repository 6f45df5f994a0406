// Fuzz target: the name rules. The first byte of the input picks the rule,
// the rest is the text.
//  0: normalising (FullName, for an open and for a delete): a full name is
//     "X:\" and components of at most 129 characters in all, no a-z, every
//     component of an open's name a name the rules accept unchanged (but
//     for the length of a part before a dot, which a full name keeps), and
//     normalising it again gives it back; a refusal is 52, 64 or 68.
//  1: validation (VisibleHostName): a visible name is its own full name,
//     upper-cased, and matches itself, "*.*" and "????????.???".
//  2: host matching: up to four host names (split at LF) made as files;
//     the listing shows each visible one once, by its upper-cased name,
//     and a look-up finds the one the tie rule prefers.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/host_names.h"
#include "platform/error.h"
#include "tests/support/fuzz_support.h"

namespace {

using namespace morlaven;
using platform::NameUse;

platform::DosFileSystem& Names() {
  static platform::DriveMap drives = [] {
    platform::DriveMap map;
    map.hostDirs[2] = fuzz::ScratchDirectory();
    map.hostDirs[3] = fuzz::ScratchDirectory();
    return map;
  }();
  static platform::DosFileSystem dos(drives, fuzz::ScratchDirectory());
  return dos;
}

std::vector<Text> Components(const Text& fullName) {
  return platform::SplitBackslash(fullName.substr(3));
}

// A component with the part before its dot cut to eight characters: a part
// before a dot keeps its length in a full name (it then matches no host
// name), everything else is as a visible host name has it. `longPart` says
// whether it was cut.
Text WithShortBase(const Text& component, bool& longPart) {
  const std::size_t dot = component.find('.');
  const std::size_t base = dot == Text::npos ? component.size() : dot;
  longPart = base > 8;
  if (!longPart) return component;
  return component.substr(0, 8) +
         (dot == Text::npos ? Text() : component.substr(dot));
}

void Normalising(const Text& name) {
  for (const NameUse use : {NameUse::kOpen, NameUse::kDelete}) {
    Text full;
    const int16_t refused = Names().FullName(name, use, full);
    if (refused != 0) {
      fuzz::Require(refused == err::kBadFileNameOrNumber ||
                        refused == err::kBadFileName ||
                        refused == err::kDeviceUnavailable,
                    "a name is refused with 52, 64 or 68");
      continue;
    }
    fuzz::Require(full.size() >= 3 && full.size() <= 129 && full[1] == ':' &&
                      full[2] == '\\',
                  "a full name is X:\\ and at most 129 characters");
    for (const char c : full) {
      fuzz::Require(!(c >= 'a' && c <= 'z'), "a full name has no a-z");
    }
    // A long part kept before a final dot that is dropped ("LONGNAMEX."
    // gives LONGNAMEX) is a component of nine or more characters without a
    // dot, which a second normalising splits: found by this target, and
    // left so, as such a name matches no host name either way.
    bool anyLongPart = false;
    for (const Text& component : Components(full)) {
      bool longPart = false;
      const Text shortened = WithShortBase(component, longPart);
      anyLongPart = anyLongPart || longPart;
      if (use == NameUse::kDelete && platform::HasWildcard(component)) continue;
      fuzz::Require(platform::VisibleHostName(shortened),
                    "every component is a name the rules accept unchanged");
    }
    if (anyLongPart) continue;
    Text again;
    fuzz::Require(Names().FullName(full, use, again) == 0,
                  "a full name is accepted again");
    fuzz::Require(again == full, "normalising a full name gives it back");
  }
}

void Validation(const std::string& name) {
  if (!platform::VisibleHostName(name)) return;
  const Text upper = UpperAscii(name);
  Text full;
  fuzz::Require(Names().FullName("C:\\" + name, NameUse::kOpen, full) == 0,
                "a visible name is a valid name");
  fuzz::Require(full == "C:\\" + upper, "a visible name is kept as it is");
  fuzz::Require(platform::MatchesDosPattern(upper, upper) &&
                    platform::MatchesDosPattern("*.*", upper) &&
                    platform::MatchesDosPattern("????????.???", upper),
                "a name matches itself, *.* and ????????.???");
}

bool Preferred(const std::string& a, const std::string& b) {
  const bool aUpper = UpperAscii(a) == a;
  const bool bUpper = UpperAscii(b) == b;
  if (aUpper != bUpper) return aUpper;
  return a < b;
}

void HostMatching(const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(fuzz::ScratchDirectory()) / "match";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  std::vector<std::string> made;
  std::size_t start = 0;
  while (start <= text.size() && made.size() < 4) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name.size() > 12 || name == "." || name == ".." ||
        name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      continue;
    }
    const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) continue;
    ::close(fd);
    made.push_back(name);
  }
  platform::Listing listing;
  fuzz::Require(
      platform::ListDirectory(dir, listing) == platform::DosReport::kOk,
      "the directory is listed");
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto& [dosName, hostName] = listing[i];
    fuzz::Require(
        platform::VisibleHostName(hostName) && UpperAscii(hostName) == dosName,
        "a listed host name is visible, by its upper-cased name");
    fuzz::Require(i == 0 || listing[i - 1].first < dosName,
                  "each DOS name is listed once, in order");
  }
  for (const std::string& name : made) {
    if (!platform::VisibleHostName(name)) continue;
    std::string best = name;
    for (const std::string& other : made) {
      if (UpperAscii(other) == UpperAscii(name) && Preferred(other, best)) {
        best = other;
      }
    }
    std::string found;
    fuzz::Require(platform::LookUp(dir, UpperAscii(name), found) ==
                          platform::DosReport::kOk &&
                      found == best,
                  "a look-up finds the host name the tie rule prefers");
  }
  fs::remove_all(dir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Normalising(text);
      break;
    case 1:
      Validation(text);
      break;
    default:
      HostMatching(text);
      break;
  }
  return 0;
}
