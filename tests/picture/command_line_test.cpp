// morlaven-png's options: each form parsed into what it draws, and each
// usage error with its words, before any file is touched.
#include "picture/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morlaven::picture {
namespace {

using Kind = PictureCommandLine::Kind;

// Puts the program's name in argv[0] as main would have it, so the parser sees the real numbering
// of words. The argv pointers lead into words, which must stay unchanged until the call returns
// and is gone afterwards. Unlike main's, this argv has no closing null pointer: the parser has to
// go by the count.
PictureCommandLine Parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"morlaven-png"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParsePictureCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(PictureCommandLine, EachFormSaysWhatItDraws) {
  // With no options the first word is the dump and the second the picture; snapshot 1 and a drawn
  // cursor are the defaults.
  const PictureCommandLine snapshot = Parse({"dump.txt", "out.png"});
  EXPECT_EQ(snapshot.kind, Kind::kSnapshot);
  EXPECT_EQ(snapshot.dump, "dump.txt");
  EXPECT_EQ(snapshot.picture, "out.png");
  EXPECT_EQ(snapshot.snapshot, 1);
  EXPECT_TRUE(snapshot.cursor);

  const PictureCommandLine last =
      Parse({"--snapshot", "last", "--no-cursor", "-", "out.png"});
  EXPECT_EQ(last.kind, Kind::kSnapshot);
  // "last" is kept as 0, which no typed number can mean, since "--snapshot 0" is a usage error.
  EXPECT_EQ(last.snapshot, 0);
  EXPECT_FALSE(last.cursor);
  // A lone "-" counts as the dump's name, not as an unknown option.
  EXPECT_EQ(last.dump, "-");
  EXPECT_EQ(Parse({"--snapshot", "12", "d", "p"}).snapshot, 12);

  const PictureCommandLine screen =
      Parse({"--screen", "SUNG", "--rows", "25", "--dump", "cells", "p.png"});
  EXPECT_EQ(screen.kind, Kind::kScreen);
  EXPECT_EQ(screen.screenFile, "SUNG");
  EXPECT_EQ(screen.rows, 25);
  EXPECT_EQ(screen.cells, "cells");
  EXPECT_EQ(screen.picture, "p.png");
  // 0 stands for --rows not given; it cannot be mistaken for a typed value, as "--rows 0" is
  // refused.
  EXPECT_EQ(Parse({"--screen", "SUNG", "p.png"}).rows, 0);

  const PictureCommandLine sheet =
      Parse({"--sheet", "C:\\BBS\\X.CFG", "s.png"});
  EXPECT_EQ(sheet.kind, Kind::kSheet);
  EXPECT_EQ(sheet.config, "C:\\BBS\\X.CFG");
  EXPECT_EQ(sheet.picture, "s.png");

  EXPECT_EQ(Parse({"--help"}).kind, Kind::kHelp);
  // Help wins over the unknown option after it, which would otherwise be a usage error.
  EXPECT_EQ(Parse({"-h", "--bogus"}).kind, Kind::kHelp);
  EXPECT_EQ(Parse({"--version"}).kind, Kind::kVersion);
}

// --rows from 1 to 1,000, the art's own bound, both ends included.
TEST(PictureCommandLine, RowsFromOneToAThousand) {
  for (const int rows : {1, 25, 999, 1000}) {
    SCOPED_TRACE(rows);
    const PictureCommandLine line =
        Parse({"--screen", "f", "--rows", std::to_string(rows), "p"});
    EXPECT_EQ(line.kind, Kind::kScreen) << line.problem;
    EXPECT_EQ(line.rows, rows);
  }
  // One step outside each end, then a sign, an empty word, trailing letters, and a number too big
  // for 64 bits, which must not wrap round into the range.
  for (const char* rows :
       {"0", "1001", "-1", "", "25x", "99999999999999999999"}) {
    SCOPED_TRACE(rows);
    const PictureCommandLine line =
        Parse({"--screen", "f", "--rows", rows, "p"});
    EXPECT_EQ(line.kind, Kind::kUsageError);
    // The word is repeated as typed, so the empty one gives "--rows : not a number from 1 to
    // 1000".
    EXPECT_EQ(line.problem,
              "--rows " + std::string(rows) + ": not a number from 1 to 1000");
  }
}

TEST(PictureCommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> words;
    std::string problem;
  };
  // Each case pins which complaint comes first. "--rows" alone lacks its number, and that is said
  // before the missing --screen. An empty word after --dump counts as no file. In "--screen f" the
  // f is the option's value, so no picture is left.
  const Case cases[] = {
      {{}, "a dump file and a picture file are needed"},
      {{"d"}, "a dump file and a picture file are needed"},
      {{"d", "p", "q"}, "a dump file and a picture file are needed"},
      {{"--snapshot"}, "--snapshot needs a number or \"last\""},
      {{"--snapshot", "0", "d", "p"},
       "--snapshot 0: not a number from 1 or \"last\""},
      {{"--snapshot", "first", "d", "p"},
       "--snapshot first: not a number from 1 or \"last\""},
      {{"--screen"}, "--screen needs a file"},
      {{"--rows"}, "--rows needs a number"},
      {{"--dump"}, "--dump needs a file"},
      {{"--screen", "f", "--dump", "", "p"}, "--dump needs a file"},
      {{"--sheet"}, "--sheet needs a configuration"},
      {{"--frobnicate", "d", "p"}, "unknown option --frobnicate"},
      {{"--screen", "f", "--sheet", "c", "p"},
       "--screen and --sheet draw different pictures: give one"},
      {{"--rows", "25", "d", "p"}, "--rows and --dump go with --screen"},
      {{"--dump", "cells", "d", "p"}, "--rows and --dump go with --screen"},
      {{"--screen", "f", "--no-cursor", "p"},
       "--snapshot and --no-cursor go with a dump file"},
      {{"--sheet", "c", "--snapshot", "2", "p"},
       "--snapshot and --no-cursor go with a dump file"},
      {{"--screen", "f"}, "one picture file is needed"},
      {{"--sheet", "c", "p", "q"}, "one picture file is needed"},
  };
  for (const Case& c : cases) {
    // Only labels a failure; the first case has no words, so its label is empty.
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    const PictureCommandLine line = Parse(c.words);
    EXPECT_EQ(line.kind, Kind::kUsageError);
    EXPECT_EQ(line.problem, c.problem);
  }
}

}  // namespace
}  // namespace morlaven::picture
