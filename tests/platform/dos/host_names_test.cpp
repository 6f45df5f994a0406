// Host-name matching on a real directory: the names DOS sees there and the
// host name that wins each, one component looked up (in a directory named
// or open), and the resolver's answers and lookup for a full name: where it
// ends, a drive that is not ready, the name rules' refusals.

#include "platform/dos/host_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/dos/dos_names.h"
#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {
namespace {

using platform::DosReport;
using platform::HostLookup;
using platform::Listing;
using End = platform::HostLookup::End;

// Host names are matched on a fresh tree for each test, with drive C on the tree's c directory and
// the clashing names in c/Days. The tests climb from one directory to whole names: first the
// listing and the look-up of a single component, then the resolver that walks a full name from the
// drive's directory, then a drive whose directory cannot be used, and last the name rules without
// the host's files. The map is filled in SetUp, before a test builds its DosNames and HostResolver
// from it.
class HostNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("c");
    tree.MakeDir("c/Days");
    // The names need a host file system that tells case apart; otherwise "sung" and "SunG" would
    // be one file and the tie rule would have nothing to decide. That pair has no all-upper
    // spelling, so byte order picks "SunG", 'S' (0x53) coming before 's' (0x73).
    for (const char* name :
         {"sung", "SunG", "MonG", "MONG", "b.txt", "B.TXT", "SATG.TXT",
          "SATG.ANS", "a-long-name", ".hidden", "x.y.z", "ABCDEFGHI", "TUEG"}) {
      tree.Write(std::string("c/Days/") + name, name);
    }
    tree.MakeDir("c/Days/SUB");
    map.hostDirs['C' - 'A'] = tree.Path("c");
  }

  TempTree tree;
  platform::DriveMap map;
};

TEST_F(HostNamesTest, TheNamesDosSeesAndTheHostNameThatWinsEach) {
  Listing listing;
  platform::Scan scan;
  ASSERT_EQ(platform::ListDirectory(tree.Path("c/Days"), listing, &scan),
            DosReport::kOk);
  // In DOS-name order; of names that differ only in case the one spelt in
  // upper case wins, else the first in byte order; names DOS cannot see
  // are left out.
  const Listing expected = {
      {"B.TXT", "B.TXT"},       {"MONG", "MONG"}, {"SATG.ANS", "SATG.ANS"},
      {"SATG.TXT", "SATG.TXT"}, {"SUB", "SUB"},   {"SUNG", "SunG"},
      {"TUEG", "TUEG"},
  };
  // The whole list is compared, so order and omissions count too. Of 14 entries, four are names
  // DOS cannot see and three are the losers of a case pair, which leaves seven, the directory SUB
  // among them.
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(scan.error, 0);

  struct Case {
    const char* component;
    DosReport report;
    const char* host;
    // Filled only for a name that is missing and has a namesake with an extension; "SUNG" is found
    // and "WEDG" has no namesake, so both leave it empty.
    const char* withExtension;
  };
  // The last two rows rule out loose matching: "ABCDEFGH" does not find the nine-letter host name
  // cut to eight, and "SATG.AN" does not find "SATG.ANS" by its beginning.
  const Case cases[] = {
      {"SUNG", DosReport::kOk, "SunG", ""},
      {"MONG", DosReport::kOk, "MONG", ""},
      {"B.TXT", DosReport::kOk, "B.TXT", ""},
      // A missing name's namesake with an extension, the first in byte
      // order, for its line.
      {"SATG", DosReport::kFileNotFound, "", "SATG.ANS"},
      {"WEDG", DosReport::kFileNotFound, "", ""},
      {"ABCDEFGH", DosReport::kFileNotFound, "", ""},
      {"SATG.AN", DosReport::kFileNotFound, "", ""},
  };
  // One descriptor serves every row, so LookUpIn must neither close it nor depend on where the
  // previous scan left its position; a scan that started at the end would miss the names.
  const int dirFd =
      ::open(tree.Path("c/Days").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      std::string host;
      platform::Scan met;
      const DosReport report =
          open ? platform::LookUpIn(dirFd, c.component, host, &met)
               : platform::LookUp(tree.Path("c/Days"), c.component, host, &met);
      EXPECT_EQ(report, c.report) << c.component << (open ? " (open)" : "");
      EXPECT_EQ(host, c.host) << c.component;
      EXPECT_EQ(met.withExtension, c.withExtension) << c.component;
    }
  }
  ::close(dirFd);

  // A directory that is not there, or is a file.
  Listing none;
  platform::Scan missing;
  EXPECT_EQ(platform::ListDirectory(tree.Path("c/None"), none, &missing),
            DosReport::kPathNotFound);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_TRUE(none.empty());
  platform::Scan notDir;
  // The exact report is left open here, and only the errno checked below is fixed.
  EXPECT_NE(platform::ListDirectory(tree.Path("c/Days/TUEG"), none, &notDir),
            DosReport::kOk);
  EXPECT_EQ(notDir.error, ENOTDIR);

  EXPECT_EQ(platform::JoinHost("/srv/bbs", "X"), "/srv/bbs/X");
  // The root already ends in a slash, so joining must not add a second one.
  EXPECT_EQ(platform::JoinHost("/", "X"), "/X");
  EXPECT_EQ(platform::HostDirOf("/srv/bbs/X"), "/srv/bbs");
  EXPECT_EQ(platform::HostDirOf("/X"), "/");
  EXPECT_EQ(platform::HostDirOf("X"), ".");
}

TEST_F(HostNamesTest, AFullNameResolvedToItsHostEntryOrWhereItEnds) {
  const platform::DosNames names(map, tree.Path("c"));
  const platform::TrustedPaths trusted;
  const platform::HostResolver resolver(map, names, trusted);
  struct Case {
    const char* name;
    DosReport report;
    // Kept apart from the report, because kOk does not mean that the file is there: "C:\DAYS\WEDG"
    // answers kOk with kNoSuchFile, and its host path is the one a create would use.
    End end;
    bool exists;
    // A null here or in reached leaves that check out; the "*.TXT" row has no single host path to
    // compare.
    const char* path;     // host path below the tree (the name it is made by)
    const char* reached;  // below the tree
    const char* missing;
  };
  // In "C:\DAYS\TUEG\X" the walk enters Days, then meets the file TUEG with a component still to
  // come, so it ends with c/Days reached and TUEG missing. A wildcard counts only in the last
  // component: "D*" as a directory is missing although Days would fit the pattern.
  const Case cases[] = {
      {"C:\\DAYS\\SUNG", DosReport::kOk, End::kFound, true, "c/Days/SunG",
       "c/Days", ""},
      {"C:\\DAYS\\WEDG", DosReport::kOk, End::kNoSuchFile, false, "c/Days/WEDG",
       "c/Days", "WEDG"},
      {"C:\\DAYS\\*.TXT", DosReport::kOk, End::kNoSuchFile, false, nullptr,
       "c/Days", ""},
      {"C:\\DAYS", DosReport::kOk, End::kFound, true, "c/Days", "c", ""},
      {"C:\\", DosReport::kOk, End::kFound, true, "c", "c", ""},
      {"C:\\NONE\\SUNG", DosReport::kPathNotFound, End::kNoSuchDirectory, false,
       nullptr, "c", "NONE"},
      {"C:\\DAYS\\TUEG\\X", DosReport::kPathNotFound, End::kNotADirectory,
       false, nullptr, "c/Days", "TUEG"},
      {"C:\\D*\\SUNG", DosReport::kPathNotFound, End::kNoSuchDirectory, false,
       nullptr, "c", "D*"},
      {"D:\\SUNG", DosReport::kPathNotFound, End::kUnmappedDrive, false,
       nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    platform::HostName host;
    HostLookup seen;
    EXPECT_EQ(resolver.Resolve(c.name, host, seen), c.report) << c.name;
    EXPECT_EQ(seen.fullName, c.name);
    EXPECT_EQ(seen.end, c.end) << c.name;
    EXPECT_EQ(seen.missing, c.missing) << c.name;
    if (c.reached != nullptr) {
      EXPECT_EQ(seen.reached, tree.Path(c.reached)) << c.name;
    }
    // After a refusal the host name is not checked, only what the lookup recorded.
    if (c.report != DosReport::kOk) continue;
    EXPECT_EQ(host.exists, c.exists) << c.name;
    if (c.path != nullptr) {
      EXPECT_EQ(host.path, tree.Path(c.path)) << c.name;
    }
    if (c.exists) {
      EXPECT_EQ(seen.hostPath, host.path) << c.name;
    }
  }
}

TEST_F(HostNamesTest, ADriveThatIsNotThereIsNotReady) {
  struct Case {
    const char* what;
    std::string dir;
    HostLookup::Call call;
    int error;
  };
  const Case cases[] = {
      {"missing", tree.Path("gone"), HostLookup::Call::kStat, ENOENT},
      {"a file", tree.Path("c/Days/TUEG"), HostLookup::Call::kStat, ENOTDIR},
  };
  for (const Case& c : cases) {
    platform::DriveMap drives;
    drives.hostDirs['C' - 'A'] = c.dir;
    const platform::DosNames names(drives, "/");
    const platform::TrustedPaths trusted;
    const platform::HostResolver resolver(drives, names, trusted);
    platform::HostName host;
    HostLookup seen;
    // A mapped drive without a usable directory is a device error with code 71, unlike the
    // unmapped D: of the test above, which answers kPathNotFound.
    EXPECT_EQ(resolver.Resolve("C:\\SUNG", host, seen), DosReport::kDeviceError)
        << c.what;
    EXPECT_EQ(seen.code, 71) << c.what;
    EXPECT_EQ(seen.end, End::kDriveMissing) << c.what;
    EXPECT_EQ(seen.call, c.call) << c.what;
    // The failing call names the drive's own directory, so the walk stopped before it looked for
    // SUNG.
    EXPECT_EQ(seen.callPath, c.dir) << c.what;
    EXPECT_EQ(seen.error, c.error) << c.what;
    // Locate ends where the lookup stood.
    const HostLookup located =
        resolver.Locate("C:\\SUNG", platform::NameUse::kOpen);
    EXPECT_EQ(located.end, End::kDriveMissing) << c.what;
    EXPECT_EQ(located.code, 71) << c.what;
  }
}

TEST_F(HostNamesTest, WhatTheNameRulesAloneSay) {
  // The working directory lies inside drive C, so relative names start from C:\DAYS: "sung"
  // becomes "C:\DAYS\SUNG" and "..\x" climbs to "C:\X".
  const platform::DosNames names(map, tree.Path("c/Days"));
  const platform::TrustedPaths trusted;
  const platform::HostResolver resolver(map, names, trusted);
  struct Case {
    const char* name;
    End end;
    const char* fullName;
    int code;
    char drive;
  };
  // "sung" ends as kNoSuchFile although the fixture has such a file, because NameLookup applies
  // the name rules and does not search the directory. A refused name has no full name, but "q:x"
  // still reports its drive, since the letter was read before the refusal.
  const Case cases[] = {
      {"sung", End::kNoSuchFile, "C:\\DAYS\\SUNG", 0, 'C'},
      {"..\\x", End::kNoSuchFile, "C:\\X", 0, 'C'},
      {"q:x", End::kUnmappedDrive, "", 68, 'Q'},
      {"a|b", End::kBadName, "", 64, 0},
      {"", End::kBadName, "", 52, 0},
  };
  for (const Case& c : cases) {
    const HostLookup found =
        resolver.NameLookup(c.name, platform::NameUse::kOpen);
    EXPECT_EQ(found.end, c.end) << c.name;
    EXPECT_EQ(found.fullName, c.fullName) << c.name;
    EXPECT_EQ(found.code, c.code) << c.name;
    EXPECT_EQ(found.drive, c.drive) << c.name;
  }
}

}  // namespace
}  // namespace morlaven::testing_files
