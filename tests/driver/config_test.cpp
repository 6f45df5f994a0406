// The configuration reader, on real files through the file services.

#include "driver/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/files.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"
#include "tests/support/error_code.h"
#include "tests/support/temp_dir.h"

namespace morlaven::driver {
namespace {

using namespace std::string_literals;

TEST(ConfigPathFromTail, DropsLeadingBlanksAndUpperCases) {
  struct Case {
    std::string tail, path;
  };
  const Case cases[] = {
      {"  wg.cfg", "WG.CFG"},
      {"wg.cfg", "WG.CFG"},
      {"c:\\bbs\\wg.cfg  ", "C:\\BBS\\WG.CFG  "},  // trailing blanks kept
      {"wg.cfg\rjunk", "WG.CFG"},                  // a CR ends the tail
      {"wg\0.cfg"s, "WG"},                         // so does a NUL
      {"  \r", ""},
      {"", ""},
      {"   ", ""},
      {"\twg.cfg", "\tWG.CFG"},      // only blanks are dropped
      {"a b\x82z{}", "A B\x82Z{}"},  // only a-z change
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigPathFromTail(c.tail), c.path) << '"' << c.tail << '"';
  }
}

// A drive C: on a fresh temporary directory, with the file services on it.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DriveMap drives;
    drives.hostDirs['C' - 'A'] = root_.string();
    dos_.emplace(drives, root_.string());
    files_.emplace(*dos_);
  }
  void WriteHostFile(const std::string& name, const std::string& bytes) {
    test::WriteFile(root_ / name, bytes);
  }

  struct Result {
    int16_t code = 0;  // the error raised, 0 for none
    Text welcomeDir, dayFileDir;
    int16_t monthMode = -999;
  };

  // Reads C:\WG.CFG holding `bytes`.
  Result Read(const std::string& bytes) {
    WriteHostFile("wg.cfg", bytes);
    Result r;
    r.code = static_cast<int16_t>(test::CodeOf([&] {
      ReadConfiguration(*files_, "C:\\WG.CFG", r.welcomeDir, r.dayFileDir,
                        r.monthMode);
    }));
    return r;
  }

  // Slot 1 is free again: the reader closed what it opened.
  void ExpectSlotOneClosed() {
    WriteHostFile("other", "x");
    EXPECT_NO_THROW(files_->OpenForReading("C:\\OTHER", 1));
    files_->CloseAll();
  }

  const test::TempDir dir_{"config"};
  const std::filesystem::path& root_ = dir_.path();
  std::optional<platform::DosFileSystem> dos_;
  std::optional<FileServices> files_;
};

TEST_F(ConfigFiles, ReadsTheSampleFile) {
  const std::string sample = "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n";
  const Result r = Read(sample);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.welcomeDir, "C:\\BBS");
  EXPECT_EQ(r.dayFileDir, "C:\\BBS\\DAYS");
  EXPECT_EQ(r.monthMode, 0);
  ExpectSlotOneClosed();
  // The file is not changed.
  EXPECT_EQ(test::ReadFile(root_ / "wg.cfg"), sample);
}

TEST_F(ConfigFiles, WholeLineRules) {
  struct Case {
    const char* what;
    std::string bytes;
    int16_t code;
    std::string welcomeDir, dayFileDir;
    int16_t monthMode;
  };
  // A text's length is a 16-bit count: the longest line it can hold.
  const std::string longLine(32767, 'L');
  const Case cases[] = {
      {"LF-only lines: item 1 takes everything", "C:\\BBS\nC:\\BBS\\DAYS\n0\n",
       62, "C:\\BBS\nC:\\BBS\\DAYS\n0\n", "", -999},
      {"two lines", "C:\\BBS\r\nC:\\BBS\\DAYS\r\n", 62, "C:\\BBS",
       "C:\\BBS\\DAYS", -999},
      {"second line last, no line end", "C:\\BBS\r\nC:\\BBS\\DAYS", 62,
       "C:\\BBS", "C:\\BBS\\DAYS", -999},
      {"one line", "C:\\BBS\r\n", 62, "C:\\BBS", "", -999},
      {"empty file", "", 62, "", "", -999},
      {"Ctrl-Z after line 3", "A\r\nB\r\n1\r\n\x1a", 0, "A", "B", 1},
      {"Ctrl-Z ends line 2 and the file",
       "A\r\nB\x1a"
       "C\r\n1\r\n",
       62, "A", "B", -999},
      {"Ctrl-Z as the first byte",
       "\x1a"
       "A\r\nB\r\n1\r\n",
       62, "", "", -999},
      {"Ctrl-Z just before the number",
       "A\r\nB\r\n  \x1a"
       "5",
       62, "A", "B", -999},
      {"a CR after a LF is part of the line", "A\n\rB\r\nC\r\n5\r\n", 0,
       "A\n\rB", "C", 5},
      {"LF CR LF inside, CR LF at the end", "A\n\r\nB\r\nC\r\n5", 0, "A\n\r\nB",
       "C", 5},
      {"NUL dropped", "A\0B\r\n\0\r\n7\r\n"s, 0, "AB", "", 7},
      // The LF before it was consumed with the line end before: the CR
      // ends an empty line.
      {"a CR right after the previous line end", "A\r\n\rB\r\n5\r\n", 0, "A",
       "", 0},
      // Dropped, but it stands between them: the CR ends the line.
      {"a NUL between LF and CR", "A\n\0\rB\r\n5\r\n"s, 0, "A\n", "B", 5},
      {"CR alone ends a line", "A\rB\r3\r", 0, "A", "B", 3},
      {"a byte after the CR is the next line's", "A\rxB\r\n3", 0, "A", "xB", 3},
      {"empty lines", "\r\n\r\n\r\n", 0, "", "", 0},
      {"a CR CR is an empty line", "A\r\rB\r\n", 0, "A", "", 0},
      {"blanks, commas and quotes kept", "  \"C:\\BBS\" , x \r\nD:\\\r\n1\r\n",
       0, "  \"C:\\BBS\" , x ", "D:\\", 1},
      {"any byte value kept", "\xb0\xff\t\x01\r\n\x7f\r\n2", 0,
       "\xb0\xff\t\x01", "\x7f", 2},
      {"a line as long as a text can be", longLine + "\r\nB\r\n1\r\n", 0,
       longLine, "B", 1},
      {"a longer line is out of string space",
       longLine + "L\r\nB\r\n1\r\n", 14, "", "", -999},
      {"lines after the third are ignored",
       "A\r\nB\r\n1\r\n\x01garbage,\"\r\n\x1a\0more"s, 0, "A", "B", 1},
  };
  for (const Case& c : cases) {
    const Result r = Read(c.bytes);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.welcomeDir, c.welcomeDir) << c.what;
    EXPECT_EQ(r.dayFileDir, c.dayFileDir) << c.what;
    EXPECT_EQ(r.monthMode, c.monthMode) << c.what;
    ExpectSlotOneClosed();
  }
}

TEST_F(ConfigFiles, NumberRules) {
  struct Case {
    std::string line3;  // the bytes after "A\r\nB\r\n"
    int16_t monthMode;  // or the error code in `code`
    int16_t code = 0;
  };
  const Case cases[] = {
      {"0\r\n", 0},
      {"\r\n", 0},     // an empty third line
      {"", 0, 62},     // no third line at all
      {"   ", 0, 62},  // blanks, then the end of the file
      {"   \r\n", 0},
      {"no\r\n", 0},
      {"1\r\n", 1},
      {"-1\r\n", -1},
      {"7 days\r\n", 7},
      {"7,days\r\n", 7},
      {"7days\r\n", 7},
      {"  42\r\n", 42},  // blanks are skipped
      {"\t42\r\n", 42},  // tabs are passed over
      {"\t\r\n", 0},     // a lone tab is not a number
      {"\t", 0},         // nor the end of the file
      {"1\t2\r\n", 12},
      {"1\n2\r\n", 12},  // and so are LFs
      {"\n\n5", 5},
      {"1 2\r\n", 1},
      {"12\x1a"
       "34",
       12},  // Ctrl-Z ends the text like the file's end
      {"+5", 5},
      {"-", 0},
      {"-0", 0},
      {".", 0},
      {"1.2.3", 1},
      {"32767", 32767},
      {"-32768", -32768},
      {"40000\r\n", 0, 6},
      {"32768", 0, 6},
      {"-32769", 0, 6},
      {"100000000000000000000000000000", 0, 6},
      {"000000000000000000000000000000000000012", 12},
      // &H and &O: 16 bits as 16-bit two's complement, up to 32 bits as 32.
      {"&H10", 16},
      {"&O17", 15},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&O177777", -1},
      {"&H0000000000FFFF", -1},
      {"&H10000", 0, 6},
      {"&O200000", 0, 6},
      {"&HFFFFFFFF", -1},
      {"&HFFFF8000", -32768},
      {"&HFFFF7FFF", 0, 6},
      {"&H100000000", 0, 6},
      {"&O37777777777", -1},
      {"&O40000000000", 0, 6},
      {"&H", 0},
      {"&", 0},
      {"&X1", 0},
      {"&O8", 0},
      {"&HG", 0},
      {"&H1G2", 1},
      {"&\tH\t1\t0", 16},
      {"-&H10", 0},  // no sign before an ampersand
      // Fractions round to the nearest, halves to the even neighbour.
      {"2.5", 2},
      {"1.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {".5", 0},
      {"0.51", 1},
      {"2.49999999999999999999999999", 2},
      {"2.50000000000000000000000001", 3},  // beyond 18 digits still counts
      {"32767.4", 32767},
      {"32767.5", 0, 6},  // rounds to 32768
      {"-32768.4", -32768},
      {"-32768.5", -32768},  // halfway to the even -32768
      {"-32768.51", 0, 6},
      // Exponents, with E or D.
      {"1E2", 100},
      {"1D1", 10},
      {"1e2", 100},
      {"1E+2", 100},
      {"25E-1", 2},
      {"35E-1", 4},
      {"1.5E1", 15},
      {"1E", 1},
      {"1E-", 1},
      {"1EX", 1},
      {"1E99999999999999999999", 0, 6},
      {"0E99999", 0},
      {"1E-99999999999999999999", 0},
      {"0.00000000000000000000000000000000000001E38", 1},
      {"123456789012345678901234567890E-25", 12346},
      {"3.2767E4", 32767},
      {"3.27675E4", 0, 6},
  };
  for (const Case& c : cases) {
    const Result r = Read("A\r\nB\r\n" + c.line3);
    EXPECT_EQ(r.code, c.code) << '"' << c.line3 << '"';
    if (c.code == 0) {
      EXPECT_EQ(r.monthMode, c.monthMode) << '"' << c.line3 << '"';
    }
    ExpectSlotOneClosed();
  }
}

TEST_F(ConfigFiles, NumberItemConsumesItsTextAndItsEnd) {
  // Nothing follows item 3 in a run; on its own the number stops where the
  // next item would begin: after the blank, comma or CR LF that ends it.
  struct Case {
    std::string bytes;
    int16_t number;
    std::string next;
  };
  const Case cases[] = {
      {"7 days\r\n", 7, "days"},       {"7,8\r\n", 7, "8"},
      {"7xyz\r\nnext\r\n", 7, "next"}, {"7\rnext", 7, "next"},
      {"7\n\r\nnext", 7, "next"},
  };
  for (const Case& c : cases) {
    WriteHostFile("items", c.bytes);
    files_->OpenForReading("C:\\ITEMS", 1);
    EXPECT_EQ(ReadNumberItem(*files_, 1), c.number);
    EXPECT_EQ(ReadLineItem(*files_, 1), c.next);
    files_->CloseAll();
  }
}

TEST_F(ConfigFiles, OpenFailuresPassThrough) {
  std::filesystem::create_directory(root_ / "etc");
  struct Case {
    Text path;
    int16_t code;
  };
  const Case cases[] = {
      {"", 52},
      {"C:\\NOFILE.CFG", 53},
      {"C:\\NODIR\\WG.CFG", 76},
      {"C:\\\"WG\".CFG", 64},
  };
  for (const Case& c : cases) {
    Text welcome = "w", dayFiles = "d";
    int16_t mode = 5;
    EXPECT_EQ(test::CodeOf([&] {
                ReadConfiguration(*files_, c.path, welcome, dayFiles, mode);
              }),
              c.code)
        << '"' << c.path << '"';
    ExpectSlotOneClosed();
  }
}

TEST_F(ConfigFiles, ReadFaultClosesTheFile) {
  // A device fault while the items are read is what ends the run; the file
  // is closed all the same.
  int reads = 0;
  dos_->SetFaultHook(
      [&](platform::DosOperation operation, const std::string&) -> int16_t {
        return operation == platform::DosOperation::kRead && ++reads == 1
                   ? err::kDeviceIoError
                   : int16_t{0};
      });
  const Result r = Read("C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n");
  EXPECT_EQ(r.code, err::kDeviceIoError);
  dos_->SetFaultHook(nullptr);
  ExpectSlotOneClosed();
}

}  // namespace
}  // namespace morlaven::driver
