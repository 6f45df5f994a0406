// The DOS name rules: checking and normalising to a full name, current
// directories, host-name visibility and patterns.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/dos_files.h"
#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace morlaven::testing_files {
namespace {

using platform::DosFileSystem;
using platform::DriveMap;
using platform::NameUse;

// Checks how DosFileSystem turns a name as typed into a full DOS name, how it derives the current
// drive and directories from a drive map and a host working directory, and which host names and
// patterns are accepted. Most cases stand in tables that a loop runs through, so a rule is usually
// added as a row. The tests share no state, and only the link case at the end of the second one
// makes directories on the host.
struct NameCase {
  const char* name;
  NameUse use;
  const char* full;  // expected full name, or nullptr
  int code;          // expected error code when `full` is nullptr
};

TEST(DosNames, FullNameTable) {
  DriveMap map;
  map.hostDirs['C' - 'A'] = "/nowhere/c";
  map.hostDirs['D' - 'A'] = "/nowhere/d";
  // The working directory lies below C's host directory, so C is the current drive and what is
  // left of the path, upper-cased, its current directory. D does not contain it and stands at its
  // root.
  const DosFileSystem dos(map, "/nowhere/c/bbs/Days");
  ASSERT_EQ(dos.currentDrive(), 'C');
  ASSERT_EQ(dos.CurrentDirectory('C'), "BBS\\DAYS");
  ASSERT_EQ(dos.CurrentDirectory('D'), "");

  // The full name may have 129 characters, not 130: "C:" + 13 components
  // of nine characters + one of ten or eleven.
  std::string rest117;
  // Each turn adds nine characters, so rest117 has 13 * 9 = 117. The ten of \BBBBBBB.C make it
  // 127, and "C:" put before it 129; one more B gives 130, which is refused.
  for (int i = 0; i < 13; ++i) rest117 += "\\AAAAAAAA";
  const std::string rest127 = rest117 + "\\BBBBBBB.C";
  const std::string rest128 = rest117 + "\\BBBBBBBB.C";
  const std::string slashed = rest127 + "\\";  // 130 given, 129 in full
  // Nine characters before the dot stay nine: 130 in full.
  const std::string longBase = rest117 + "\\BBBBBBBBB.C";
  // The long names are given without a drive and get the current one. These strings have to
  // outlive the table, which holds only their c_str() pointers.
  const std::string full129 = "C:" + rest127;

  // Some rows fix which check wins: Q:wg+cfg reports the drive that does not exist, not the
  // refused '+', while Q:\wg.cfg needs no current directory and passes. A component without a dot
  // is split after its eighth character, so abcdefghijklm gives ABCDEFGH.IJK and loses the rest;
  // abcdefghij.txt has a dot of its own, and its base keeps all ten.
  const NameCase cases[] = {
      // Empty names and devices are refused for opening only.
      {"", NameUse::kOpen, nullptr, err::kBadFileNameOrNumber},
      {"", NameUse::kDelete, "C:\\BBS\\DAYS", 0},
      {"KYBD:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"lpt1:report", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"PIPE:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"SCRN:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"cons:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"COM1:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"COM2:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"LPT2:", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"LPT3:x", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"SCRN:", NameUse::kDelete, nullptr, err::kBadFileName},
      {"COM3:", NameUse::kOpen, nullptr, err::kBadFileName},
      {"KYBD", NameUse::kOpen, "C:\\BBS\\DAYS\\KYBD", 0},
      // The current drive and directory, the root, both separators.
      {"wg.cfg", NameUse::kOpen, "C:\\BBS\\DAYS\\WG.CFG", 0},
      {"\\wg.cfg", NameUse::kOpen, "C:\\WG.CFG", 0},
      {"/bbs/days/mong.", NameUse::kOpen, "C:\\BBS\\DAYS\\MONG", 0},
      {"c:wg.cfg", NameUse::kOpen, "C:\\BBS\\DAYS\\WG.CFG", 0},
      {"d:wg.cfg", NameUse::kOpen, "D:\\WG.CFG", 0},
      {"D:\\x\\y", NameUse::kOpen, "D:\\X\\Y", 0},
      {"C:", NameUse::kOpen, "C:\\BBS\\DAYS", 0},
      {"C:\\", NameUse::kOpen, "C:\\", 0},
      // A drive that does not exist has no current directory.
      {"Q:wg.cfg", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"Q:", NameUse::kDelete, nullptr, err::kDeviceUnavailable},
      {"Q:wg+cfg", NameUse::kOpen, nullptr, err::kDeviceUnavailable},
      {"Q:\\wg.cfg", NameUse::kOpen, "Q:\\WG.CFG", 0},
      {"1:\\wg.cfg", NameUse::kOpen, "1:\\WG.CFG", 0},
      {"+:\\wg.cfg", NameUse::kOpen, nullptr, err::kBadFileName},
      // ".", "..", empty components.
      {".\\x", NameUse::kOpen, "C:\\BBS\\DAYS\\X", 0},
      {"..\\x", NameUse::kOpen, "C:\\BBS\\X", 0},
      {"..\\..\\x", NameUse::kOpen, "C:\\X", 0},
      {"..\\..\\..\\x", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\..", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a\\..\\b", NameUse::kOpen, "C:\\B", 0},
      {"C:\\BBS\\\\MORLAVEN.", NameUse::kOpen, "C:\\BBS\\MORLAVEN", 0},
      {"C:\\BBS\\.\\\\x\\", NameUse::kOpen, "C:\\BBS\\X", 0},
      // Upper-casing is a-z only.
      {"\\caf\x82", NameUse::kOpen, "C:\\CAF\x82", 0},
      {"\\a b", NameUse::kOpen, "C:\\A B", 0},
      // Extensions cut to three, a dot before the ninth character.
      {"\\27g", NameUse::kOpen, "C:\\27G", 0},
      {"\\abc.defg", NameUse::kOpen, "C:\\ABC.DEF", 0},
      {"\\abcdefghi", NameUse::kOpen, "C:\\ABCDEFGH.I", 0},
      {"\\abcdefghijklm", NameUse::kOpen, "C:\\ABCDEFGH.IJK", 0},
      {"\\abcdefghij.txt", NameUse::kOpen, "C:\\ABCDEFGHIJ.TXT", 0},
      {"\\longdirname\\x", NameUse::kOpen, "C:\\LONGDIRN.AME\\X", 0},
      {"\\longdirectoryname.d\\x", NameUse::kOpen, "C:\\LONGDIRECTORYNAME.D\\X",
       0},
      // Refused characters, dots and wildcards.
      {"\\a.b.c", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\.profile", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\...", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a\x1f", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\"C:\\BBS\"", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a+b", NameUse::kDelete, nullptr, err::kBadFileName},
      {"\\a,b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\ab:c", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a;b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a<b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a=b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a>b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a[b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a]b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\a|b", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\*.txt", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\mon?", NameUse::kOpen, nullptr, err::kBadFileName},
      {"\\*.txt", NameUse::kDelete, "C:\\*.TXT", 0},
      {"\\d*\\x", NameUse::kDelete, "C:\\D*\\X", 0},
      {rest127.c_str(), NameUse::kOpen, full129.c_str(), 0},
      {slashed.c_str(), NameUse::kOpen, full129.c_str(), 0},
      {rest128.c_str(), NameUse::kOpen, nullptr, err::kBadFileName},
      {longBase.c_str(), NameUse::kOpen, nullptr, err::kBadFileName},
  };
  for (const NameCase& c : cases) {
    std::string got;
    // 0 means the name was accepted and `got` holds it in full; otherwise the code is the error.
    const int code = dos.FullName(c.name, c.use, got);
    if (c.full != nullptr) {
      EXPECT_EQ(code, 0) << "name [" << c.name << "]";
      EXPECT_EQ(got, c.full) << "name [" << c.name << "]";
    } else {
      EXPECT_EQ(code, c.code) << "name [" << c.name << "] gave " << got;
    }
  }
}

TEST(DosNames, CurrentDriveAndDirectories) {
  struct Case {
    // Letter and host directory of each mapped drive. The letters must be upper-case, since
    // subtracting 'A' turns them into an index.
    std::vector<std::pair<char, std::string>> drives;
    std::string cwd;
    char drive;
    std::vector<std::pair<char, std::string>> dirs;
  };
  // The working directory is compared with a drive's directory by whole components: /srvx/a begins
  // with the letters of /srv but is not below it, so C stays at its root. A trailing slash, as in
  // /srv/, changes nothing. One component that breaks the name rules loses the whole path, not
  // just its own part: /srv/long-name-dir/x gives the root, not SRV.
  const Case cases[] = {
      {{{'C', "/"}}, "/srv/bbs", 'C', {{'C', "SRV\\BBS"}}},
      {{{'C', "/srv/"}}, "/srv/bbs/days", 'C', {{'C', "BBS\\DAYS"}}},
      {{{'C', "/srv"}}, "/srv", 'C', {{'C', ""}}},
      {{{'C', "/srv"}}, "/srvx/a", 'C', {{'C', ""}}},
      // A component that is no DOS name: the drive's root.
      {{{'C', "/"}}, "/srv/long-name-dir/x", 'C', {{'C', ""}}},
      {{{'C', "/"}}, "/srv/.git", 'C', {{'C', ""}}},
      // No C: the lowest mapped letter.
      {{{'E', "/e"}, {'D', "/d"}}, "/d/x", 'D', {{'D', "X"}, {'E', ""}}},
  };
  for (const Case& c : cases) {
    DriveMap map;
    for (const auto& [letter, dir] : c.drives) {
      map.hostDirs[static_cast<std::size_t>(letter - 'A')] = dir;
    }
    const DosFileSystem dos(map, c.cwd);
    EXPECT_EQ(dos.currentDrive(), c.drive) << c.cwd;
    for (const auto& [letter, dir] : c.dirs) {
      EXPECT_EQ(dos.CurrentDirectory(letter), dir) << c.cwd << " " << letter;
    }
  }
  // A drive's directory given through a link: the working directory (which
  // has no links) lies below the link's target.
  const test::TempDir tree("cwd");
  std::filesystem::create_directories(tree.Path("real/SUB"));
  // The target is relative to the link's own directory, so the link leads to the real directory
  // beside it.
  std::filesystem::create_directory_symlink("real", tree.Path("link"));
  DriveMap map;
  map.hostDirs['C' - 'A'] = tree.Path("link").string();
  // As text, the mapped path ending in link is no prefix of the one ending in real/SUB; the link
  // has to be resolved for SUB to come out.
  const DosFileSystem dos(map, tree.Path("real/SUB").string());
  EXPECT_EQ(dos.CurrentDirectory('C'), "SUB");
}

TEST(DosNames, VisibleHostNames) {
  // Nothing is cut to fit here, unlike in FullName: abcdefghi typed becomes ABCDEFGH.I, but a host
  // file called ABCDEFGHI is not visible, as its base has nine characters.
  const std::pair<const char*, bool> cases[] = {
      {"MORLAVEN", true},     {"morlaven", true},
      {"MonG", true},         {"a.b", true},
      {"ABCDEFGH.TXT", true}, {"a b", true},
      {"27g", true},          {"ABCDEFGHI", false},
      {"a.txtx", false},      {"a.", false},
      {".a", false},          {".", false},
      {"a.b.c", false},       {"a+b", false},
      {"a;b", false},         {"a*", false},
      {"a?", false},          {"a\\b", false},
      {"a\tb", false},        {"", false},
      {"abcdefghi.t", false},
  };
  for (const auto& [name, visible] : cases) {
    EXPECT_EQ(platform::VisibleHostName(name), visible) << name;
  }
}

TEST(DosNames, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Base and extension are matched as two separate fields. "*" has an empty extension and so
  // misses A.TXT, while "*.*" also takes MORLAVEN, whose extension is blank. In "?ONG" against ONG
  // the '?' takes the O, then O meets N and the match fails.
  const Case cases[] = {
      {"*.*", "MORLAVEN", true},
      {"*.*", "A.TXT", true},
      {"*", "MORLAVEN", true},
      {"*", "A.TXT", false},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "A.TX", false},
      {"M*", "MONG", true},
      {"M*", "SUNG", false},
      {"M*G", "MX", true},  // the '*' fills its field; what follows is ignored
      {"?ONG", "MONG", true},
      {"?ONG", "ONG", false},
      {"MON?", "MON", true},  // '?' also matches a blank of the padding
      {"MORLAVEN", "MORLAVEN", true},
      {"MORLAVEN", "MORLAVEN.X", false},
      {"*.?", "A.B", true},
      {"*.?", "A.BC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesDosPattern(c.pattern, c.name), c.match)
        << c.pattern << " vs " << c.name;
  }
  // A wildcard does not reach across a backslash, so *.* takes MORLAVEN in C:\BBS but not Y in its
  // directory X. The drives have to agree as well.
  EXPECT_TRUE(platform::FullNameMatches("C:\\BBS\\*.*", "C:\\BBS\\MORLAVEN"));
  EXPECT_FALSE(platform::FullNameMatches("C:\\BBS\\*.*", "C:\\BBS\\X\\Y"));
  EXPECT_FALSE(platform::FullNameMatches("C:\\BBS\\*.*", "D:\\BBS\\Y"));
  EXPECT_TRUE(
      platform::FullNameMatches("C:\\BBS\\MORLAVEN", "C:\\BBS\\MORLAVEN"));
  EXPECT_FALSE(platform::FullNameMatches("C:\\BBS\\MORLAVEN", "C:\\BBS\\MONG"));
}

}  // namespace
}  // namespace morlaven::testing_files
