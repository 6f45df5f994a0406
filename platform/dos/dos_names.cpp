#include "platform/dos/dos_names.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace morlaven::platform {

namespace {

constexpr std::size_t kMaxFullName = 129;
// Wildcards and separators are left out, because callers differ: FullName lets '*' and '?' through
// for a delete and splits at separators.
constexpr const char* kRefused = "\"+,:;<=>[]|";
// Each word has four letters, as FullName compares exactly the four characters before a colon in
// fifth place.
constexpr const char* kDeviceWords[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                        "LPT1", "LPT2", "LPT3", "PIPE"};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A component in the 11-character form of find first/next: name and
// extension padded with blanks, '*' filling the rest of its field with '?'.
std::array<char, 11> FcbForm(const Text& component) {
  std::array<char, 11> form;
  form.fill(' ');
  const std::size_t dot = component.find('.');
  const Text base = component.substr(0, dot);
  const Text ext = dot == Text::npos ? Text() : component.substr(dot + 1);
  auto put = [&form](const Text& field, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < field.size() && i < width; ++i) {
      // Whatever follows '*' in the same field is ignored, so "A*B" means the same as "A*".
      if (field[i] == '*') {
        for (std::size_t j = i; j < width; ++j) form[at + j] = '?';
        return;
      }
      form[at + i] = field[i];
    }
  };
  put(base, 0, 8);
  put(ext, 8, 3);
  return form;
}

}  // namespace

bool HasWildcard(const Text& text) {
  return text.find_first_of("*?") != Text::npos;
}

// Text without parts gives an empty vector, which is how a current directory at the root comes
// out.
std::vector<Text> SplitBackslash(const Text& text) {
  std::vector<Text> parts;
  Text part;
  for (char c : text) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// "C:\BBS\A.TXT" gives "C:\BBS" and "A.TXT"; in the root, "C:\A.TXT" gives "C:" without a
// backslash.
std::pair<Text, Text> SplitLast(const Text& fullName) {
  const std::size_t slash = fullName.rfind('\\');
  if (slash == Text::npos) return {Text(), fullName};
  return {fullName.substr(0, slash), fullName.substr(slash + 1)};
}

bool VisibleHostName(const std::string& name) {
  // The leading-dot test also shuts out "." and "..".
  if (name.empty() || name[0] == '.') return false;
  std::size_t dot = std::string::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr(kRefused, c) ||
        c == '*' || c == '?' || c == '\\' || c == '/') {
      return false;
    }
    if (c == '.') {
      if (dot != std::string::npos) return false;
      dot = i;
    }
  }
  if (dot == std::string::npos) return name.size() <= 8;
  // "notes." fails here with an extension of 0 characters, and "page.html" with 4.
  const std::size_t extension = name.size() - dot - 1;
  return dot <= 8 && extension >= 1 && extension <= 3;
}

// A '?' also matches the blank padding, so "A?.TXT" names "A.TXT" as well as "AB.TXT".
bool MatchesDosPattern(const Text& pattern, const Text& name) {
  const std::array<char, 11> p = FcbForm(pattern);
  const std::array<char, 11> n = FcbForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// The 11-character form cuts long fields, so "LONGNAME1" would match "LONGNAME" there; plain names
// are therefore compared whole.
bool ComponentMatches(const Text& pattern, const Text& name) {
  // A name without wildcards matches only itself.
  if (!HasWildcard(pattern)) return pattern == name;
  return !name.empty() && MatchesDosPattern(pattern, name);
}

bool FullNameMatches(const Text& fullPattern, const Text& fullName) {
  const auto [patternDir, patternLast] = SplitLast(fullPattern);
  const auto [nameDir, nameLast] = SplitLast(fullName);
  return patternDir == nameDir && ComponentMatches(patternLast, nameLast);
}

DosNames::DosNames(const DriveMap& drives, const std::string& hostCwd)
    : drives_(drives) {
  if (!drives_.Mapped('C')) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (drives_.Mapped(letter)) {
        currentDrive_ = letter;
        break;
      }
    }
  }
  const std::string cwd = LexicalDir(hostCwd);
  // The current directory of `letter` when the working directory lies
  // below `root`, every component a DOS name: true when it does.
  auto below = [this, &cwd](char letter, const std::string& root) {
    std::string rest;
    if (cwd == root) {
      rest.clear();
    } else if (root == "/" && cwd.size() > 1 && cwd[0] == '/') {
      rest = cwd.substr(1);
    } else if (cwd.size() > root.size() &&
               cwd.compare(0, root.size(), root) == 0 &&
               cwd[root.size()] == '/') {
      rest = cwd.substr(root.size() + 1);
    } else {
      return false;
    }
    // Every component below the drive's directory must be a DOS name.
    Text dos;
    std::size_t start = 0;
    while (start < rest.size()) {
      std::size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      const std::string part = rest.substr(start, end - start);
      start = end + 1;
      if (!VisibleHostName(part)) return false;
      if (!dos.empty()) dos += '\\';
      dos += UpperAscii(part);
    }
    currentDirs_[static_cast<std::size_t>(DriveIndex(letter))] = dos;
    return true;
  };
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!drives_.Mapped(letter)) continue;
    const std::string root = LexicalDir(drives_.HostDir(letter));
    if (below(letter, root)) continue;
    // Then below the directory's real path (the working directory's has no
    // links): read only where the path as written does not hold it.
    if (char* real = realpath(root.c_str(), nullptr)) {
      const std::string resolved = real;
      free(real);
      below(letter, resolved);
    }
  }
}

const Text& DosNames::CurrentDirectory(char drive) const {
  // DriveIndex gives -1 for anything but a letter, which would index outside the array; FullName
  // checks Mapped first.
  return currentDirs_[static_cast<std::size_t>(DriveIndex(drive))];
}

// The name checks and normalising of every open and delete.
int16_t DosNames::FullName(const Text& name, NameUse use, Text& full) const {
  if (use == NameUse::kOpen) {
    if (name.empty()) return err::kBadFileNameOrNumber;
    if (name.size() >= 5 && name[4] == ':') {
      const Text word = UpperAscii(name.substr(0, 4));
      for (const char* device : kDeviceWords) {
        if (word == device) return err::kDeviceUnavailable;
      }
    }
  }
  char drive = currentDrive_;
  std::size_t at = 0;
  if (name.size() >= 2 && name[1] == ':') {
    drive = UpperAscii(name[0]);
    at = 2;
  }
  const Text rest = name.substr(at);
  const bool rooted = !rest.empty() && IsSeparator(rest[0]);
  std::vector<Text> components;
  if (!rooted) {
    // The drive's current directory cannot be given for a drive that does
    // not exist.
    if (!drives_.Mapped(drive)) return err::kDeviceUnavailable;
    components = SplitBackslash(CurrentDirectory(drive));
  }
  auto refused = [use](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(kRefused, c) ||
           (use == NameUse::kOpen && (c == '*' || c == '?'));
  };
  if (at == 2 && refused(drive)) return err::kBadFileName;
  for (char c : rest) {
    if (refused(c)) return err::kBadFileName;
  }
  // Takes one component into `components`; false where it is refused.
  auto take = [&components](Text part) {
    if (part.empty() || part == ".") return true;  // dropped
    if (part == "..") {
      if (components.empty()) return false;  // above the root
      components.pop_back();
      return true;
    }
    if (part[0] == '.') return false;
    const std::size_t dot = part.find('.');
    if (dot != Text::npos && part.find('.', dot + 1) != Text::npos) {
      return false;
    }
    Text base = dot == Text::npos ? part : part.substr(0, dot);
    Text ext = dot == Text::npos ? Text() : part.substr(dot + 1);
    if (dot == Text::npos && base.size() > 8) {
      // A long name without a dot gets one before its ninth character.
      ext = base.substr(8);
      base.resize(8);
    }
    // The part before a dot keeps its length: no host name matches one of
    // more than eight characters.
    if (ext.size() > 3) ext.resize(3);
    components.push_back(ext.empty() ? base : base + "." + ext);
    return true;
  };
  Text component;
  for (char c : UpperAscii(rest)) {
    if (IsSeparator(c)) {
      if (!take(component)) return err::kBadFileName;
      component.clear();
    } else {
      component += c;
    }
  }
  if (!take(component)) return err::kBadFileName;
  Text made(1, drive);
  made += ":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) made += '\\';
    made += components[i];
  }
  if (made.size() > kMaxFullName) return err::kBadFileName;
  full = std::move(made);
  return 0;
}

}  // namespace morlaven::platform
