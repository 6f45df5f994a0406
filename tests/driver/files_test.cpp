// The file services on a real temporary tree: opening, reading, writing,
// closing, deleting, the append rule and the failures the host produces.

#include <sys/resource.h>

#include <csignal>

#include "tests/support/files_fixture.h"

namespace morlaven::testing_files {
namespace {

using driver::FileServices;

std::string ReadAll(FileServices& files, int16_t slot) {
  std::string out;
  for (int16_t c = files.ReadByte(slot); c >= 0; c = files.ReadByte(slot)) {
    out += static_cast<char>(c);
  }
  return out;
}

TEST_F(FilesTest, HostNamesMatchWithoutCase) {
  tree.Write("c/BBS/mong", "lower");
  tree.Write("c/BBS/Sung", "mixed");
  tree.Write("c/BBS/SUNG", "upper wins");
  tree.Write("c/BBS/tueG", "tueG");
  tree.Write("c/BBS/Tueg", "Tueg first in byte order");
  tree.Write("c/BBS/longfilename.txt", "invisible");
  tree.MakeDir("c/BBS/days");
  tree.Write("c/BBS/days/1g", "day one");
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"MONG.", "lower"},
      {"mong", "lower"},
      {"sung", "upper wins"},
      {"TUEG", "Tueg first in byte order"},
      {"C:\\BBS\\DAYS\\1g.", "day one"},
      {"\\bbs/Days\\1G", "day one"},
      {"..\\BBS\\.\\days\\1g", "day one"},
  };
  for (const Case& c : cases) {
    files->OpenForReading(c.name, 1);
    EXPECT_EQ(ReadAll(*files, 1), c.content) << c.name;
    files->Close(1);
  }
  // The invisible host name is not found by its DOS form.
  EXPECT_EQ(CodeOf([&] { files->OpenForReading("LONGFILE.TXT", 1); }),
            err::kFileNotFound);
}

TEST_F(FilesTest, OpeningFailuresOnTheTree) {
  tree.Write("c/BBS/MONG", "x");
  tree.MakeDir("c/BBS/DAYS");
  tree.MakeDir("c/BBS/longdire.d");
  tree.Write("c/BBS/longdire.d/MONG", "x");
  Remap({{'C', tree.Path("c")}, {'E', tree.Path("missing")}},
        tree.Path("c/BBS"));
  struct Case {
    const char* name;
    int reading;
    int binary;
  };
  const Case cases[] = {
      {"NOFILE", err::kFileNotFound, 0},  // binary creates it
      {"NODIR\\MONG", err::kPathNotFound, err::kPathNotFound},
      {"MONG\\X", err::kPathNotFound, err::kPathNotFound},  // a file as dir
      // Nine characters before the dot: no host name matches it.
      {"LONGDIRECTORYNAME.D\\MONG", err::kPathNotFound, err::kPathNotFound},
      {"D*\\MONG", err::kBadFileName, err::kBadFileName},
      {"DAYS", err::kPathFileAccessError, err::kPathFileAccessError},
      {"C:\\", err::kPathFileAccessError, err::kPathFileAccessError},
      {"Q:\\MONG", err::kPathNotFound, err::kPathNotFound},
      {"Q:MONG", err::kDeviceUnavailable, err::kDeviceUnavailable},
      {"E:\\MONG", err::kDiskNotReady, err::kDiskNotReady},
      {"E:MONG", err::kDiskNotReady, err::kDiskNotReady},
      {"", err::kBadFileNameOrNumber, err::kBadFileNameOrNumber},
      {"MO;NG", err::kBadFileName, err::kBadFileName},
      {"CONS:", err::kDeviceUnavailable, err::kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { files->OpenForReading(c.name, 1); }), c.reading)
        << c.name;
    files->CloseAll();
    EXPECT_EQ(CodeOf([&] { files->OpenForBinary(c.name, 1); }), c.binary)
        << c.name;
    files->CloseAll();
  }
  EXPECT_TRUE(tree.Exists("c/BBS/NOFILE"));
}

TEST_F(FilesTest, ANameOfMoreThanEightCharactersBeforeItsDotIsNoneOfTheFiles) {
  // It keeps its length, so it names no host file: nothing is created that
  // no later lookup could find, and the file of its first eight characters
  // is not removed.
  tree.Write("c/BBS/ABCDEFGH.TXT", "kept");
  EXPECT_EQ(CodeOf([&] { files->OpenForReading("ABCDEFGHIJ.TXT", 1); }),
            err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->OpenForWriting("ABCDEFGHIJ.TXT", 1); }),
            err::kBadFileName);
  EXPECT_EQ(CodeOf([&] { files->OpenForBinary("ABCDEFGHIJ.TXT", 1); }),
            err::kBadFileName);
  EXPECT_EQ(CodeOf([&] { files->Delete("ABCDEFGHIJ.TXT"); }),
            err::kFileNotFound);
  EXPECT_EQ(tree.Entries("c/BBS"), "ABCDEFGH.TXT");
  EXPECT_EQ(tree.Read("c/BBS/ABCDEFGH.TXT"), "kept");
  // With a wildcard the pattern's name field is eight characters.
  files->Delete("ABCDEFGHIJ.T*");
  EXPECT_EQ(tree.Entries("c/BBS"), "");
}

TEST_F(FilesTest, SlotsAndTheAlreadyOpenTest) {
  tree.Write("c/BBS/MONG", "monday");
  tree.Write("c/BBS/MORLAVEN", "old");
  for (int16_t slot : {int16_t{0}, int16_t{256}, int16_t{-1}}) {
    EXPECT_EQ(CodeOf([&] { files->OpenForReading("MONG", slot); }),
              err::kBadFileNameOrNumber);
  }
  uint8_t block[15];
  EXPECT_EQ(CodeOf([&] { files->ReadBlock(3, block, 15); }),
            err::kBadFileNameOrNumber);
  EXPECT_EQ(CodeOf([&] { files->WriteLine(255, "x"); }),
            err::kBadFileNameOrNumber);
  EXPECT_EQ(CodeOf([&] { files->Length(7); }), err::kBadFileNameOrNumber);
  EXPECT_EQ(CodeOf([&] { files->Close(300); }), err::kBadFileNameOrNumber);
  EXPECT_EQ(CodeOf([&] { files->Close(9); }), 0);  // not open: nothing

  files->OpenForReading("mong", 255);
  EXPECT_EQ(CodeOf([&] { files->OpenForReading("MORLAVEN", 255); }),
            err::kFileAlreadyOpen);
  // The name is checked before the slot, for every kind of open.
  struct NameFirst {
    const char* name;
    int16_t slot;
    int code;
  };
  const NameFirst nameFirst[] = {
      {"", 255, err::kBadFileNameOrNumber},
      {"A+B", 255, err::kBadFileName},
      {"KYBD:", 0, err::kDeviceUnavailable},
      {"C*", 256, err::kBadFileName},
  };
  for (const NameFirst& c : nameFirst) {
    const std::function<void()> opens[] = {
        [&] { files->OpenForReading(c.name, c.slot); },
        [&] { files->OpenForWriting(c.name, c.slot); },
        [&] { files->OpenForBinary(c.name, c.slot); },
        [&] { files->OpenForAppending(c.name, c.slot); },
        [&] { files->CreateReplacement(c.name, c.slot); },
    };
    for (const auto& open : opens) {
      EXPECT_EQ(CodeOf(open), c.code) << c.name << " in slot " << c.slot;
    }
  }
  // The same full name, however it is spelt: writing, appending and
  // deleting are refused; reading and binary access are not tested.
  for (const char* name : {"MONG", "c:\\bbs\\mong.", "..\\BBS\\MONG"}) {
    EXPECT_EQ(CodeOf([&] { files->OpenForWriting(name, 2); }),
              err::kFileAlreadyOpen)
        << name;
    EXPECT_EQ(CodeOf([&] { files->OpenForAppending(name, 2); }),
              err::kFileAlreadyOpen)
        << name;
    EXPECT_EQ(CodeOf([&] { files->Delete(name); }), err::kFileAlreadyOpen);
    EXPECT_EQ(CodeOf([&] { files->CheckDelete(name); }), err::kFileAlreadyOpen);
  }
  EXPECT_EQ(CodeOf([&] { files->Delete("M*"); }), err::kFileAlreadyOpen);
  EXPECT_EQ(CodeOf([&] { files->CreateReplacement("MONG.", 2); }),
            err::kFileAlreadyOpen);
  files->OpenForReading("MONG", 2);
  files->OpenForBinary("MONG", 3);
  EXPECT_EQ(ReadAll(*files, 3), "monday");
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/MONG"), "monday");
  files->OpenForWriting("MONG", 1);  // free again
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/MONG"), "");
}

TEST_F(FilesTest, ReadingWritingAndClosing) {
  tree.Write("c/BBS/DAY", std::string("abc\x1A\0def", 8));
  files->OpenForBinary("DAY", 1);
  EXPECT_EQ(files->Length(1), 8);
  uint8_t block[15];
  std::fill(std::begin(block), std::end(block), 0xEE);
  EXPECT_EQ(files->ReadBlock(1, block, 15), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 15),
            std::string("abc\x1A\0def\0\0\0\0\0\0\0", 15));
  EXPECT_EQ(files->ReadBlock(1, block, 15), 0);  // past the end: no failure
  EXPECT_EQ(block[0], 0);
  files->Close(1);

  // A file that is missing is created, upper case, without the final dot.
  files->OpenForBinary("new.", 2);
  EXPECT_EQ(files->Length(2), 0);
  Write(*files, 2, "line one");
  EXPECT_EQ(files->Length(2), 8);
  files->WriteLine(2, "");
  files->WriteLine(2, std::string(300, 'x'));
  files->WriteBlock(2, nullptr, 0);
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/NEW"),
            "line one\r\n" + std::string(300, 'x') + "\r\n");  // no 1Ah added

  // Opening for writing empties an existing file and writes from its start.
  tree.Write("c/BBS/OLD", "0123456789");
  files->OpenForWriting("old", 1);
  files->WriteLine(1, "new");
  files->Close(1);
  EXPECT_EQ(tree.Read("c/BBS/OLD"), "new\r\n");
  files->OpenForWriting("fresh", 1);
  files->Close(1);
  EXPECT_EQ(tree.Read("c/BBS/FRESH"), "");

  // A file open for reading cannot be written; the failure closes it.
  files->OpenForReading("DAY", 1);
  EXPECT_EQ(CodeOf([&] { Write(*files, 1, "x"); }), err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->ReadByte(1); }), err::kBadFileNameOrNumber);
  files->OpenForWriting("NEW", 1);
  EXPECT_EQ(CodeOf([&] { files->ReadByte(1); }), err::kPathFileAccessError);
}

TEST_F(FilesTest, ByteReadingForTheConfigurationReader) {
  tree.Write("c/BBS/WG.CFG", "C:\\BBS\r\n0");
  files->OpenForReading("wg.cfg", 1);
  EXPECT_EQ(files->PeekByte(1), 'C');
  EXPECT_EQ(files->PeekByte(1), 'C');
  EXPECT_EQ(files->ReadByte(1), 'C');
  EXPECT_EQ(files->ReadByte(1), ':');
  std::string rest;
  while (files->PeekByte(1) >= 0) rest += static_cast<char>(files->ReadByte(1));
  EXPECT_EQ(rest, "\\BBS\r\n0");
  EXPECT_EQ(files->PeekByte(1), -1);
  EXPECT_EQ(files->ReadByte(1), -1);
  files->CloseAll();
}

TEST_F(FilesTest, BlocksAcrossTheBuffer) {
  // Bytes in 15-byte blocks over several buffers come out as they went in,
  // mixed with reads and appends at a placed position.
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 % 251);
  tree.Write("c/BBS/BIG", data);
  files->OpenForReading("BIG", 1);
  files->OpenForBinary("COPY", 2);
  const int32_t total = files->Length(1);
  ASSERT_EQ(total, 300000);
  uint8_t block[15];
  for (int32_t copied = 0; copied < total;) {
    files->ReadBlock(1, block, 15);
    const int32_t n = std::min<int32_t>(15, total - copied);
    files->WriteBlock(2, block, n);
    copied += n;
  }
  EXPECT_EQ(files->Length(2), total);
  files->CloseAll();
  EXPECT_TRUE(tree.Read("c/BBS/COPY") == data);
}

TEST_F(FilesTest, CopyingInBulk) {
  // Blocks and bulk copies mixed: the bytes read ahead go first, the rest
  // in the kernel; a copy past the end stops there, and the positions of
  // both files move on by what was copied.
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 11 % 253);
  tree.Write("c/BBS/BIG", data);
  files->OpenForReading("BIG", 1);
  files->OpenForBinary("COPY", 2);
  uint8_t block[15];
  files->ReadBlock(1, block, 15);
  files->WriteBlock(2, block, 15);
  EXPECT_EQ(files->CopyBlocks(1, 2, 100000), 100000);  // mostly read ahead
  files->ReadBlock(1, block, 15);
  files->WriteBlock(2, block, 15);
  EXPECT_EQ(files->CopyBlocks(1, 2, 150000), 150000);  // in the kernel
  EXPECT_EQ(files->CopyBlocks(1, 2, 100000), 300000 - 250030);
  EXPECT_EQ(files->CopyBlocks(1, 2, 15), 0);
  EXPECT_EQ(files->ReadBlock(1, block, 15), 0);
  EXPECT_EQ(files->Length(2), 300000);
  files->CloseAll();
  EXPECT_TRUE(tree.Read("c/BBS/COPY") == data);

  // Copying into a file open for reading only is refused, and closes it.
  tree.Write("c/BBS/ONE", "one");
  files->OpenForReading("BIG", 1);
  files->OpenForReading("ONE", 2);
  EXPECT_EQ(CodeOf([&] { files->CopyBlocks(1, 2, 15); }),
            err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->Flush(2); }), err::kBadFileNameOrNumber);
  EXPECT_EQ(CodeOf([&] { files->CopyBlocks(1, 1, 15); }),
            err::kBadFileNameOrNumber);
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/ONE"), "one");
}

TEST_F(FilesTest, TheAppendRule) {
  const std::string credit = "CREDIT";
  const std::string hundred(100, 'h');
  const std::string before(200, 'b');
  const std::string tail127(127, 'y');
  const std::string tail128(128, 'y');
  struct Case {
    const char* what;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", credit + "\r\n"},
      {"last byte 1Ah", "day text\x1A", "day text" + credit + "\r\n"},
      {"1Ah followed by 100 bytes", before + "\x1A" + hundred,
       // the line and CR LF (8 bytes) overwrite the 1Ah and 7 more
       before + credit + "\r\n" + hundred.substr(7)},
      {"only 1Ah more than 128 bytes before the end", "x\x1A" + tail128,
       "x\x1A" + tail128 + credit + "\r\n"},
      {"1Ah exactly 128 bytes before the end", "\x1A" + tail127,
       credit + "\r\n" + tail127.substr(7)},
      {"the first of two 1Ah", "abc\x1A\x1A", "abc" + credit + "\r\n"},
      {"no 1Ah", "plain", "plain" + credit + "\r\n"},
  };
  for (const Case& c : cases) {
    tree.Write("c/BBS/MORLAVEN", c.file);
    files->OpenForAppending("MORLAVEN.", 1);
    files->WriteLine(1, credit);
    files->CloseAll();
    EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), c.expected) << c.what;
  }
  // Appending to a missing file creates it.
  files->OpenForAppending("ADDED", 1);
  files->WriteLine(1, credit);
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/ADDED"), credit + "\r\n");
}

TEST_F(FilesTest, ReadOnlyFilesByTheOwnerWriteBit) {
  // Decided from the mode bits, so it holds when the tests run as root.
  tree.Write("c/BBS/MORLAVEN", "old welcome", 0444);
  tree.Write("c/BBS/MONG", "monday", 0444);
  EXPECT_EQ(CodeOf([&] { files->OpenForWriting("MORLAVEN", 1); }),
            err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->OpenForAppending("MORLAVEN", 1); }),
            err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->Delete("MORLAVEN."); }),
            err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->CheckDelete("MORLAVEN."); }),
            err::kPathFileAccessError);
  EXPECT_EQ(CodeOf([&] { files->CreateReplacement("MORLAVEN.", 2); }),
            err::kPathFileAccessError);
  EXPECT_EQ(tree.Entries("c/BBS"), "MONG MORLAVEN");
  // Binary access opens a read-only file for reading only.
  files->OpenForBinary("MONG", 1);
  EXPECT_EQ(ReadAll(*files, 1), "monday");
  EXPECT_EQ(CodeOf([&] { Write(*files, 1, "x"); }), err::kPathFileAccessError);
  files->OpenForBinary("MONG", 1);  // the failure closed it
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/MONG"), "monday");
}

TEST_F(FilesTest, LocksOfAnotherProcess) {
  tree.Write("c/BBS/MORLAVEN", "welcome");
  tree.Write("c/BBS/OTHER", "other");
  {
    LockHolder lock(tree.Path("c/BBS/MORLAVEN"), true);
    ASSERT_TRUE(lock.held());
    // An exclusive lock conflicts with reading as well.
    EXPECT_EQ(CodeOf([&] { files->OpenForReading("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->OpenForBinary("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->OpenForWriting("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->OpenForAppending("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->CheckDelete("MORLAVEN."); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->Delete("*.*"); }), err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->CreateReplacement("MORLAVEN.", 2); }),
              err::kPermissionDenied);
    EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN OTHER");
  }
  {
    LockHolder lock(tree.Path("c/BBS/MORLAVEN"), false);
    ASSERT_TRUE(lock.held());
    // A shared lock conflicts with writing only.
    files->OpenForReading("MORLAVEN", 1);
    EXPECT_EQ(ReadAll(*files, 1), "welcome");
    files->Close(1);
    EXPECT_EQ(CodeOf([&] { files->OpenForWriting("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->OpenForAppending("MORLAVEN", 1); }),
              err::kPermissionDenied);
    EXPECT_EQ(CodeOf([&] { files->CheckDelete("MORLAVEN."); }),
              err::kPermissionDenied);
    files->OpenForBinary("MORLAVEN", 1);  // falls back to reading only
    EXPECT_EQ(CodeOf([&] { Write(*files, 1, "x"); }),
              err::kPathFileAccessError);
  }
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "welcome");
  files->CheckDelete("MORLAVEN.");  // released: nothing conflicts
}

TEST_F(FilesTest, Deleting) {
  tree.Write("c/BBS/A.TXT", "a");
  tree.Write("c/BBS/b.txt", "b");
  tree.Write("c/BBS/C.DOC", "c");
  tree.Write("c/BBS/NOEXT", "n");
  tree.Write("c/BBS/longfilename.txt", "invisible");
  tree.MakeDir("c/BBS/DIR.TXT");
  tree.MakeDir("c/BBS/SUB");
  tree.Write("c/BBS/SUB/X.TXT", "x");

  EXPECT_EQ(CodeOf([&] { files->Delete("NONE.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("*.BAK"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("DIR.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("NODIR\\*.*"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("S*\\X.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("Q:\\X.TXT"); }), err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->Delete("Q:X.TXT"); }), err::kDeviceUnavailable);
  EXPECT_EQ(CodeOf([&] { files->Delete("A+.TXT"); }), err::kBadFileName);
  EXPECT_EQ(CodeOf([&] { files->CheckDelete("NONE.TXT"); }),
            err::kFileNotFound);
  EXPECT_EQ(CodeOf([&] { files->CheckDelete("*.TXT"); }), 0);
  EXPECT_EQ(tree.Entries("c/BBS"),
            "A.TXT C.DOC DIR.TXT NOEXT SUB b.txt longfilename.txt");

  files->Delete("*.TXT");  // plain files only; the directory stays
  EXPECT_EQ(tree.Entries("c/BBS"), "C.DOC DIR.TXT NOEXT SUB longfilename.txt");
  files->Delete("*");  // DOS: only the names without an extension
  EXPECT_EQ(tree.Entries("c/BBS"), "C.DOC DIR.TXT SUB longfilename.txt");
  files->Delete("SUB\\x.txt");
  EXPECT_EQ(tree.Entries("c/BBS/SUB"), "");

  // A read-only match among several: nothing is removed.
  tree.Write("c/BBS/R1.LOG", "1");
  tree.Write("c/BBS/R2.LOG", "2", 0444);
  EXPECT_EQ(CodeOf([&] { files->Delete("*.LOG"); }), err::kPathFileAccessError);
  EXPECT_TRUE(tree.Exists("c/BBS/R1.LOG"));
}

TEST_F(FilesTest, DeviceLevelErrorsThroughTheSeam) {
  tree.Write("c/BBS/MONG", std::string(100, 'm'));
  tree.Write("c/BBS/MORLAVEN", "welcome");
  struct Case {
    platform::DosOperation operation;
    int16_t code;
    std::function<void()> action;
  };
  uint8_t block[15];
  const Case cases[] = {
      {platform::DosOperation::kOpen, err::kDeviceTimeout,
       [&] { files->OpenForReading("MONG", 1); }},
      {platform::DosOperation::kRead, err::kDiskMediaError,
       [&] {
         files->OpenForBinary("MONG", 1);
         files->ReadBlock(1, block, 15);
       }},
      {platform::DosOperation::kWrite, err::kDeviceFault,
       [&] {
         files->OpenForBinary("NEW", 1);
         files->WriteLine(1, "x");
         files->CloseAll();
       }},
      {platform::DosOperation::kCreate, err::kOutOfPaper,
       [&] { files->OpenForWriting("NEW2", 1); }},
      {platform::DosOperation::kDelete, err::kDivisionByZero,
       [&] { files->CheckDelete("MORLAVEN."); }},
      {platform::DosOperation::kClose, err::kDeviceIoError,
       [&] {
         files->OpenForReading("MONG", 1);
         files->Close(1);
       }},
  };
  for (const Case& c : cases) {
    const platform::DosOperation wanted = c.operation;
    const int16_t code = c.code;
    dos->SetFaultHook([wanted, code](platform::DosOperation operation,
                                     const std::string&) -> int16_t {
      return operation == wanted ? code : int16_t{0};
    });
    EXPECT_EQ(CodeOf(c.action), c.code);
    dos->SetFaultHook(nullptr);
    files->CloseAll();
  }
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "welcome");
}

// RLIMIT_FSIZE with SIGXFSZ ignored: write(2) fails with EFBIG.
TEST_F(FilesTest, AShortWriteRaisesDiskFullAndKeepsTheBytesWritten) {
  // Over three buffers: the flush of the second one meets the limit.
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
  tree.Write("c/BBS/DAY", data);
  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {70000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    files->OpenForReading("DAY", 1);
    files->OpenForBinary("MORLAVEN", 2);
    uint8_t block[15];
    const int code = CodeOf([&] {
      for (int32_t copied = 0; copied < 200000; copied += 15) {
        files->ReadBlock(1, block, 15);
        files->WriteBlock(2, block, std::min<int32_t>(15, 200000 - copied));
      }
    });
    // The failure closed slot 2.
    if (CodeOf([&] { files->Length(2); }) != err::kBadFileNameOrNumber) {
      return 1;
    }
    return code;
  });
  EXPECT_EQ(status, err::kDiskFull);
  const std::string kept = tree.Read("c/BBS/MORLAVEN");
  EXPECT_EQ(kept.size(), 70000u);
  EXPECT_TRUE(kept == data.substr(0, 70000));
}

TEST_F(FilesTest, ClosingReportsAWriteThatFailsAtTheFlush) {
  const int status = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    files->OpenForBinary("MORLAVEN", 2);
    files->OpenForBinary("OTHER", 3);
    Write(*files, 2, std::string(1500, 'w'));  // buffered: no failure yet
    Write(*files, 3, "other");
    const int code = CodeOf([&] { files->CloseAll(); });
    // Every slot was closed, the failing one too.
    if (CodeOf([&] { files->OpenForBinary("OTHER", 3); }) != 0) return 1;
    return code;
  });
  EXPECT_EQ(status, err::kDiskFull);
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), std::string(1000, 'w'));
  EXPECT_EQ(tree.Read("c/BBS/OTHER"), "other");
}

TEST_F(FilesTest, TooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs a free descriptor of its own to check the
  // raised error object, and there is none at EMFILE.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  tree.Write("c/BBS/MONG", "m");
  const int status = InChild([&] {
    const rlimit limit = {12, 12};
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int16_t slot = 1; slot <= 255; ++slot) {
      const int code = CodeOf([&] { files->OpenForReading("MONG", slot); });
      if (code != 0) return code;
    }
    return 0;
  });
  EXPECT_EQ(status, err::kTooManyFiles);
}

}  // namespace
}  // namespace morlaven::testing_files
