#include "platform/dos/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/host_errors.h"
#include "platform/error.h"

namespace morlaven::platform {

namespace {

// A lean buffer per open file: 15-byte blocks cost a copy, not a syscall.
constexpr std::size_t kBufferSize = 64 * 1024;
// The kernel moves a copy between files in rounds of 16 pages, and the
// page cache holds each round's bytes in pieces no larger than the
// alignment of where they start: a copy that starts on this alignment is
// held in whole 64 KiB pieces, one that starts off it in four times as
// many (measured: a fifth more CPU for a 1 GB copy).
constexpr int64_t kKernelCopyAlignment = 64 * 1024;
// The write-behind window: once this many bytes in a row are written,
// their write-back is started and the window before it is waited for, so
// that at most two windows are dirty. Measured on 1 GB copies: 8 MiB costs
// no more CPU or time than 128 MiB and less than 32 MiB, and leaves the
// final flush the least to write.
constexpr int64_t kWindowBytes = 8 << 20;

}  // namespace

DosFile::DosFile(const FaultSeam& seam, int fd, DosAccess access,
                 std::string hostPath)
    : seam_(seam), fd_(fd), access_(access), hostPath_(std::move(hostPath)) {}

DosFile::~DosFile() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
  }
  Abandon();
}

std::size_t DosFile::Capacity() {
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  return buffer_.size();
}

int64_t DosFile::Position() const {
  switch (mode_) {
    case Mode::kReading:
      return bufferOffset_ + static_cast<int64_t>(cursor_);
    case Mode::kWriting:
      return bufferOffset_ + static_cast<int64_t>(bufferLength_);
    case Mode::kIdle:
      break;
  }
  return position_;
}

int64_t DosFile::Length() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    RaiseDeviceLevel(errno);  // out of memory is 7
    Raise(err::kDeviceIoError);
  }
  int64_t length = static_cast<int64_t>(st.st_size);
  if (mode_ == Mode::kWriting) {
    length =
        std::max(length, bufferOffset_ + static_cast<int64_t>(bufferLength_));
  }
  return length;
}

DosReport DosFile::MoveKernelTo(int64_t offset) {
  if (kernelOffset_ == offset) return DosReport::kOk;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ReportOf(errno);
  }
  kernelOffset_ = offset;
  return DosReport::kOk;
}

void DosFile::GoIdle(int64_t position) {
  mode_ = Mode::kIdle;
  bufferLength_ = 0;
  cursor_ = 0;
  position_ = position;
}

void DosFile::LeaveReading() { GoIdle(Position()); }

DosReport DosFile::Seek(int64_t position) {
  if (mode_ == Mode::kWriting) {
    const DosReport report = Flush();
    if (report != DosReport::kOk) return report;
  }
  if (mode_ == Mode::kReading && position >= bufferOffset_ &&
      position <= bufferOffset_ + static_cast<int64_t>(bufferLength_)) {
    cursor_ = static_cast<std::size_t>(position - bufferOffset_);
    return DosReport::kOk;
  }
  GoIdle(position);
  return DosReport::kOk;
}

DosReport DosFile::Fill() {
  bufferOffset_ += static_cast<int64_t>(bufferLength_);
  bufferLength_ = 0;
  cursor_ = 0;
  const std::size_t capacity = Capacity();
  const DosReport moved = MoveKernelTo(bufferOffset_);
  if (moved != DosReport::kOk) return moved;
  seam_.CheckFault(DosOperation::kRead, hostPath_);
  ssize_t got;
  do {
    got = read(fd_, buffer_.data(), capacity);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return TransferReportOf(errno);
  bufferLength_ = static_cast<std::size_t>(got);
  kernelOffset_ += got;
  return DosReport::kOk;
}

DosReport DosFile::StartReading() {
  if (access_ == DosAccess::kWrite) return DosReport::kAccessDenied;
  if (mode_ == Mode::kWriting) {
    const DosReport report = Flush();
    if (report != DosReport::kOk) return report;
  }
  if (mode_ == Mode::kIdle) {
    mode_ = Mode::kReading;
    bufferOffset_ = position_;
    bufferLength_ = 0;
    cursor_ = 0;
  }
  return DosReport::kOk;
}

DosReport DosFile::ReadSlowly(uint8_t* buffer, std::size_t size,
                              std::size_t& got) {
  got = 0;
  const DosReport started = StartReading();
  if (started != DosReport::kOk) return started;
  while (got < size) {
    if (cursor_ == bufferLength_) {
      const DosReport report = Fill();
      if (report != DosReport::kOk) return report;
      if (bufferLength_ == 0) break;  // the end of the file
    }
    const std::size_t n = std::min(size - got, bufferLength_ - cursor_);
    CopyBytes(buffer + got, buffer_.data() + cursor_, n);
    cursor_ += n;
    got += n;
  }
  return DosReport::kOk;
}

DosReport DosFile::Peek(uint8_t& byte, bool& atEnd) {
  atEnd = false;
  std::size_t got = 0;
  const DosReport report = Read(&byte, 1, got);
  if (report != DosReport::kOk) return report;
  if (got == 0) {
    atEnd = true;
    return DosReport::kOk;
  }
  --cursor_;  // Read left the byte in the buffer
  return DosReport::kOk;
}

DosReport DosFile::WriteOut(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    seam_.CheckFault(DosOperation::kWrite, hostPath_);
    const ssize_t done = write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return WriteReportOf(errno);
    }
    if (done == 0) return DosReport::kShortWrite;
    kernelOffset_ += done;
    data += done;
    size -= static_cast<std::size_t>(done);
    NoteWritten(kernelOffset_ - done, done);
  }
  return DosReport::kOk;
}

void DosFile::NoteWritten(int64_t start, int64_t length) {
  // Write-behind: the disk writes one window while the copy fills the
  // next, so it is never idle while the copy runs, at most two windows are
  // dirty, and the flush before the welcome file is replaced finds little
  // left to write.
  if (start != pendingEnd_) pendingStart_ = start;  // a new run of bytes
  pendingEnd_ = start + length;
  while (pendingEnd_ - pendingStart_ >= kWindowBytes) {
    NoteWriteback(sync_file_range(fd_, pendingStart_, kWindowBytes,
                                  SYNC_FILE_RANGE_WRITE));
    if (behindLength_ > 0) {
      NoteWriteback(sync_file_range(fd_, behindStart_, behindLength_,
                                    SYNC_FILE_RANGE_WAIT_BEFORE |
                                        SYNC_FILE_RANGE_WRITE |
                                        SYNC_FILE_RANGE_WAIT_AFTER));
    }
    behindStart_ = pendingStart_;
    behindLength_ = kWindowBytes;
    pendingStart_ += kWindowBytes;
  }
}

void DosFile::NoteWriteback(int result) {
  // A wait takes the file's write-back error for itself, so the flush
  // before the rename would no longer see it: it is kept for Close.
  if (result == 0 || writebackError_ != 0) return;
  if (errno == EIO || errno == ENOSPC || errno == EDQUOT) {
    writebackError_ = errno;
  }
}

DosReport DosFile::Flush() {
  if (mode_ != Mode::kWriting) return DosReport::kOk;
  // Idle first: a failure (or a raised device-level error) must not leave
  // the bytes pending to be written again by a later close.
  const int64_t offset = bufferOffset_;
  const std::size_t length = bufferLength_;
  GoIdle(offset + static_cast<int64_t>(length));
  const DosReport moved = MoveKernelTo(offset);
  if (moved != DosReport::kOk) return moved;
  return WriteOut(buffer_.data(), length);
}

DosReport DosFile::WriteSlowly(const uint8_t* data, std::size_t size) {
  if (size == 0) return DosReport::kOk;
  if (access_ == DosAccess::kRead) return DosReport::kAccessDenied;
  if (writeProtected_) Raise(err::kPermissionDenied);
  if (mode_ == Mode::kReading) LeaveReading();
  if (mode_ == Mode::kWriting) {
    const DosReport report = Flush();
    if (report != DosReport::kOk) return report;
  }
  const std::size_t capacity = Capacity();
  if (size >= capacity) {
    const DosReport moved = MoveKernelTo(position_);
    if (moved != DosReport::kOk) return moved;
    const int64_t start = position_;
    const int64_t before = kernelOffset_;
    const DosReport report = WriteOut(data, size);
    position_ = start + (kernelOffset_ - before);
    return report;
  }
  mode_ = Mode::kWriting;
  bufferOffset_ = position_;
  std::memcpy(buffer_.data(), data, size);
  bufferLength_ = size;
  return DosReport::kOk;
}

void DosFile::CopyTo(DosFile& to, std::size_t size, CopyReport& copy) {
  copy = CopyReport();
  copy.writing = true;
  if (to.access_ == DosAccess::kRead) {
    copy.report = DosReport::kAccessDenied;
    return;
  }
  if (to.writeProtected_ && size > 0) Raise(err::kPermissionDenied);
  copy.writing = false;
  copy.report = StartReading();
  while (copy.report == DosReport::kOk && copy.moved < size) {
    const std::size_t wanted = size - copy.moved;
    if (cursor_ < bufferLength_) {
      const std::size_t n = std::min(wanted, bufferLength_ - cursor_);
      copy.writing = true;
      copy.report = to.Write(buffer_.data() + cursor_, n);
      if (copy.report != DosReport::kOk) return;
      cursor_ += n;
      copy.moved += n;
      continue;
    }
    if (kernelCopy_) {
      // The kernel writes at `to`'s position: what `to` holds goes first.
      copy.writing = true;
      copy.report = to.Flush();
      if (copy.report != DosReport::kOk) return;
      if (to.mode_ == Mode::kReading) to.LeaveReading();
      copy.writing = false;
      seam_.CheckFault(DosOperation::kRead, hostPath_);
      copy.writing = true;
      seam_.CheckFault(DosOperation::kWrite, to.hostPath_);
      std::size_t got = 0;
      if (CopyInKernel(to, wanted, got)) {
        copy.moved += got;
        continue;
      }
    }
    copy.writing = false;
    copy.report = Fill();
    if (bufferLength_ == 0) break;  // the end of the file (or a refusal)
  }
}

bool DosFile::CopyInKernel(DosFile& to, std::size_t size, std::size_t& got) {
  loff_t in = bufferOffset_ + static_cast<int64_t>(bufferLength_);
  loff_t out = to.position_;
  // A copy that starts off the alignment first goes up to it on its own.
  const auto head = static_cast<std::size_t>(
      (kKernelCopyAlignment - out % kKernelCopyAlignment) %
      kKernelCopyAlignment);
  if (head != 0 && size > head) size = head;
  ssize_t done;
  do {
    done = copy_file_range(fd_, &in, to.fd_, &out, size, 0);
  } while (done < 0 && errno == EINTR);
  if (done <= 0) {
    // Refused (special files, some pairs of file systems), failed or at
    // the end: read(2) and write(2) take over and meet whatever it was
    // where it is.
    kernelCopy_ = false;
    return false;
  }
  // Explicit offsets: neither host file offset moved.
  bufferOffset_ = in;
  bufferLength_ = 0;
  cursor_ = 0;
  to.position_ = out;
  to.NoteWritten(out - done, done);
  got = static_cast<std::size_t>(done);
  return true;
}

DosReport DosFile::Close() {
  if (fd_ < 0) return DosReport::kOk;
  DosReport report;
  try {
    report = Flush();
    seam_.CheckFault(DosOperation::kClose, hostPath_);
  } catch (...) {
    Abandon();
    throw;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR && report == DosReport::kOk) {
    report = WriteReportOf(errno);  // EIO is raised here
  }
  if (writebackError_ != 0 && report == DosReport::kOk) {
    report = WriteReportOf(writebackError_);
  }
  return report;
}

void DosFile::Abandon() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  GoIdle(Position());
}
}  // namespace morlaven::platform
