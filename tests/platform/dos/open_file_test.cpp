// An open file of the DOS file services on real files: reads in blocks
// across its buffer, writes gathered until they go out, the answers of a
// refused access, a write-protected disk and a failing host call, the fault
// seam standing in for the device, and copies between two files.

#include "platform/dos/open_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {
namespace {

using platform::DosAccess;
using platform::DosAnswer;
using platform::DosFile;
using platform::DosOperation;
using platform::DosReport;
using platform::FaultSeam;
using platform::HostCall;

// Bytes that say where they are: no two 64 KiB pieces alike.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

class OpenFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<DosFile> Open(const std::string& name, DosAccess access,
                                int flags = -1) {
    if (flags < 0) {
      flags = access == DosAccess::kRead    ? O_RDONLY
              : access == DosAccess::kWrite ? O_WRONLY
                                            : O_RDWR;
    }
    const std::string path = name.starts_with("/") ? name : tree.Path(name);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    return std::make_unique<DosFile>(seam, fd, access, path);
  }
  // Bytes read from `file` in blocks of `block`, to its end.
  static std::string ReadAll(DosFile& file, std::size_t block) {
    std::string bytes;
    std::string buffer(block, '\0');
    for (;;) {
      std::size_t got = 0;
      const DosAnswer answer =
          file.Read(reinterpret_cast<uint8_t*>(buffer.data()), block, got);
      EXPECT_TRUE(answer.ok());
      bytes.append(buffer, 0, got);
      if (got < block || !answer.ok()) return bytes;
    }
  }
  static DosAnswer Write(DosFile& file, const std::string& bytes) {
    return file.Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                      bytes.size());
  }
  int64_t OnDisk(const std::string& name) const {
    struct stat st {};
    ::stat(tree.Path(name).c_str(), &st);
    return static_cast<int64_t>(st.st_size);
  }

  TempTree tree;
  FaultSeam seam;
};

TEST_F(OpenFileTest, ReadsInBlocksAcrossTheBufferAndPeeks) {
  const std::string bytes = Pattern(200000);
  tree.Write("DAY", bytes);
  for (std::size_t block : {1u, 15u, 4096u, 65536u, 100000u, 300000u}) {
    const auto file = Open("DAY", DosAccess::kRead);
    EXPECT_EQ(ReadAll(*file, block), bytes) << block;
  }
  const auto file = Open("DAY", DosAccess::kRead);
  uint8_t byte = 0;
  bool atEnd = true;
  ASSERT_TRUE(file->Peek(byte, atEnd).ok());
  EXPECT_FALSE(atEnd);
  EXPECT_EQ(byte, static_cast<uint8_t>(bytes[0]));
  // A seek inside the bytes read ahead and one past them, each read across
  // a buffer's end.
  for (int64_t at : {10, 65530, 131070, 199990}) {
    ASSERT_TRUE(file->Seek(at).ok());
    std::string got(20, '\0');
    std::size_t n = 0;
    ASSERT_TRUE(
        file->Read(reinterpret_cast<uint8_t*>(got.data()), got.size(), n).ok());
    got.resize(n);
    EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(at), 20)) << at;
  }
  ASSERT_TRUE(file->Peek(byte, atEnd).ok());
  EXPECT_TRUE(atEnd);
  int64_t length = 0;
  ASSERT_TRUE(file->Length(length).ok());
  EXPECT_EQ(length, 200000);
  EXPECT_TRUE(file->Close().ok());
}

TEST_F(OpenFileTest, WritesAreGatheredUntilTheyGoOut) {
  auto file = Open("NEW", DosAccess::kReadWrite, O_RDWR | O_CREAT);
  ASSERT_TRUE(Write(*file, "0123456789").ok());
  EXPECT_EQ(OnDisk("NEW"), 0);
  int64_t length = 0;
  ASSERT_TRUE(file->Length(length).ok());
  EXPECT_EQ(length, 10) << "the pending bytes count";
  ASSERT_TRUE(file->Flush().ok());
  EXPECT_EQ(OnDisk("NEW"), 10);
  // A write of the buffer's size or more goes out at once.
  const std::string big = Pattern(70000);
  ASSERT_TRUE(Write(*file, big).ok());
  EXPECT_EQ(OnDisk("NEW"), 70010);
  // Written over in the middle, then read back: the pending bytes go out
  // first.
  ASSERT_TRUE(file->Seek(5).ok());
  ASSERT_TRUE(Write(*file, "ab").ok());
  ASSERT_TRUE(file->Seek(0).ok());
  std::string head(12, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(
      file->Read(reinterpret_cast<uint8_t*>(head.data()), head.size(), got)
          .ok());
  EXPECT_EQ(head, "01234ab789" + big.substr(0, 2));
  // After a read, a write lands where the read stopped.
  ASSERT_TRUE(Write(*file, "XY").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(tree.Read("NEW"),
            "01234ab789" + big.substr(0, 2) + "XY" + big.substr(4));

  // Destroyed: what is pending is written; abandoned: it is not.
  auto kept = Open("KEPT", DosAccess::kWrite, O_WRONLY | O_CREAT);
  ASSERT_TRUE(Write(*kept, "kept").ok());
  kept.reset();
  EXPECT_EQ(tree.Read("KEPT"), "kept");
  auto dropped = Open("DROPPED", DosAccess::kWrite, O_WRONLY | O_CREAT);
  ASSERT_TRUE(Write(*dropped, "dropped").ok());
  dropped->Abandon();
  EXPECT_EQ(tree.Read("DROPPED"), "");
}

TEST_F(OpenFileTest, AccessRefusedAndAWriteProtectedDisk) {
  tree.Write("DAY", "day");
  const auto reading = Open("DAY", DosAccess::kRead);
  EXPECT_EQ(Write(*reading, "x").report, DosReport::kAccessDenied);
  const auto writing = Open("DAY", DosAccess::kWrite);
  uint8_t byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(writing->Read(&byte, 1, got).report, DosReport::kAccessDenied);

  // On a write-protected disk a write answers 70, with no host call made.
  const auto guarded = Open("DAY", DosAccess::kReadWrite, O_RDONLY);
  guarded->SetWriteProtected();
  const DosAnswer answer = Write(*guarded, "x");
  EXPECT_EQ(answer.report, DosReport::kDeviceError);
  EXPECT_EQ(answer.critical, 70);
  EXPECT_EQ(answer.call, HostCall::kWrite);
  EXPECT_EQ(answer.error, 0);
  platform::CopyReport copy;
  reading->CopyTo(*guarded, 3, copy);
  EXPECT_EQ(copy.answer.critical, 70);
  EXPECT_TRUE(copy.writing);
  EXPECT_EQ(copy.moved, 0u);
  EXPECT_EQ(tree.Read("DAY"), "day");
}

TEST_F(OpenFileTest, AFailingHostCallIsAnsweredWithItsCallAndErrno) {
  // A full disk is a short write, answered by the call that writes the
  // bytes out; they are not written again by the close.
  const auto full = Open("/dev/full", DosAccess::kWrite);
  ASSERT_TRUE(Write(*full, "abc").ok());
  const DosAnswer flushed = full->Flush();
  EXPECT_EQ(flushed.report, DosReport::kShortWrite);
  EXPECT_EQ(flushed.call, HostCall::kWrite);
  EXPECT_EQ(flushed.error, ENOSPC);
  EXPECT_TRUE(full->Close().ok());

  // A descriptor without the access asked is refused as DOS refuses it.
  tree.Write("DAY", "day");
  const auto wrong = Open("DAY", DosAccess::kRead, O_WRONLY);
  uint8_t byte = 0;
  std::size_t got = 0;
  const DosAnswer read = wrong->Read(&byte, 1, got);
  EXPECT_EQ(read.report, DosReport::kAccessDenied);
  EXPECT_EQ(read.call, HostCall::kRead);
  EXPECT_EQ(read.error, EBADF);
}

TEST_F(OpenFileTest, TheFaultSeamAnswersForTheDevice) {
  tree.Write("DAY", Pattern(1000));
  struct Case {
    DosOperation operation;
    int16_t code;
    HostCall call;
  };
  const Case cases[] = {
      {DosOperation::kRead, 30, HostCall::kRead},
      {DosOperation::kWrite, 29, HostCall::kWrite},
      {DosOperation::kClose, 31, HostCall::kClose},
  };
  for (const Case& c : cases) {
    std::string asked;
    seam.SetHook([&](DosOperation operation, const std::string& path) {
      if (operation != c.operation) return int16_t{0};
      asked = path;
      return c.code;
    });
    const auto file = Open("DAY", DosAccess::kReadWrite);
    uint8_t byte = 0;
    std::size_t got = 0;
    // The operation goes as far as the one the seam stands in for.
    DosAnswer answer = file->Read(&byte, 1, got);
    if (answer.ok() && c.operation == DosOperation::kWrite) {
      answer = Write(*file, "x");
      if (answer.ok()) answer = file->Flush();
    }
    if (answer.ok()) answer = file->Close();
    EXPECT_EQ(answer.report, DosReport::kDeviceError) << c.code;
    EXPECT_EQ(answer.critical, c.code);
    EXPECT_EQ(answer.call, c.call) << c.code;
    EXPECT_EQ(answer.error, 0) << c.code;
    EXPECT_EQ(asked, tree.Path("DAY")) << c.code;
    file->Abandon();
  }
  seam.SetHook(nullptr);
  EXPECT_EQ(tree.Read("DAY"), Pattern(1000)) << "nothing was written";
}

TEST_F(OpenFileTest, ACopyMovesTheBytesAndBothPositions) {
  const std::string bytes = Pattern(300000);
  tree.Write("DAY", bytes);
  for (const char* to : {"COPY", "/dev/null"}) {
    SCOPED_TRACE(to);
    const auto from = Open("DAY", DosAccess::kRead);
    const auto into = Open(to, DosAccess::kWrite, O_WRONLY | O_CREAT);
    // Some bytes read ahead into the buffer first, some written to the
    // copy; the rest moved as the kernel takes them, or through the buffer.
    std::string first(10, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(
        from->Read(reinterpret_cast<uint8_t*>(first.data()), 10, got).ok());
    ASSERT_TRUE(Write(*into, "head").ok());
    platform::CopyReport copy;
    from->CopyTo(*into, 200000, copy);
    ASSERT_TRUE(copy.answer.ok());
    EXPECT_EQ(copy.moved, 200000u);
    uint8_t next = 0;
    ASSERT_TRUE(from->Read(&next, 1, got).ok());
    EXPECT_EQ(next, static_cast<uint8_t>(bytes[200010]));
    // Past the end: the bytes there are.
    from->CopyTo(*into, 200000, copy);
    ASSERT_TRUE(copy.answer.ok());
    EXPECT_EQ(copy.moved, 300000u - 200011u);
    ASSERT_TRUE(Write(*into, "tail").ok());
    ASSERT_TRUE(into->Close().ok());
    if (std::string(to) == "COPY") {
      EXPECT_EQ(tree.Read("COPY"), "head" + bytes.substr(10, 200000) +
                                       bytes.substr(200011) + "tail");
    }
  }
  // Into a file open for reading alone: refused on the writing side.
  const auto from = Open("DAY", DosAccess::kRead);
  const auto readOnly = Open("DAY", DosAccess::kRead);
  platform::CopyReport copy;
  from->CopyTo(*readOnly, 10, copy);
  EXPECT_EQ(copy.answer.report, DosReport::kAccessDenied);
  EXPECT_TRUE(copy.writing);
}

}  // namespace
}  // namespace morlaven::testing_files
