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
                 std::string hostPath, int64_t kernelOffset)
    : seam_(seam),
      fd_(fd),
      access_(access),
      hostPath_(std::move(hostPath)),
      kernelOffset_(kernelOffset) {}

DosFile::~DosFile() {
  if (fd_ < 0) return;
  Flush();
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

DosAnswer DosFile::WriteProtected() {
  DosAnswer answer = TransferAnswer(HostCall::kWrite, EROFS);
  answer.error = 0;  // no call was made: the file is open for reading only
  return answer;
}

DosAnswer DosFile::Length(int64_t& length) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    // Out of memory is 7; any other failure a device-level fault.
    DosAnswer answer = TransferAnswer(HostCall::kStat, errno);
    answer.report = DosReport::kDeviceError;
    if (answer.critical == 0) answer.critical = err::kDeviceIoError;
    return answer;
  }
  length = static_cast<int64_t>(st.st_size);
  if (mode_ == Mode::kWriting) {
    length =
        std::max(length, bufferOffset_ + static_cast<int64_t>(bufferLength_));
  }
  return DosAnswer();
}

DosAnswer DosFile::MoveKernelTo(int64_t offset, HostCall call) {
  if (kernelOffset_ == offset) return DosAnswer();
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return TransferAnswer(call, errno);
  }
  kernelOffset_ = offset;
  return DosAnswer();
}

void DosFile::GoIdle(int64_t position) {
  mode_ = Mode::kIdle;
  bufferLength_ = 0;
  cursor_ = 0;
  position_ = position;
}

void DosFile::LeaveReading() { GoIdle(Position()); }

DosAnswer DosFile::Seek(int64_t position) {
  if (mode_ == Mode::kWriting) {
    const DosAnswer flushed = Flush();
    if (!flushed.ok()) return flushed;
  }
  if (mode_ == Mode::kReading && position >= bufferOffset_ &&
      position <= bufferOffset_ + static_cast<int64_t>(bufferLength_)) {
    cursor_ = static_cast<std::size_t>(position - bufferOffset_);
    return DosAnswer();
  }
  GoIdle(position);
  return DosAnswer();
}

DosAnswer DosFile::Fill() {
  bufferOffset_ += static_cast<int64_t>(bufferLength_);
  bufferLength_ = 0;
  cursor_ = 0;
  const std::size_t capacity = Capacity();
  const DosAnswer moved = MoveKernelTo(bufferOffset_, HostCall::kRead);
  if (!moved.ok()) return moved;
  if (const int16_t fault = seam_.Fault(DosOperation::kRead, hostPath_)) {
    return FaultAnswer(HostCall::kRead, fault);
  }
  ssize_t got;
  do {
    got = read(fd_, buffer_.data(), capacity);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return TransferAnswer(HostCall::kRead, errno);
  bufferLength_ = static_cast<std::size_t>(got);
  kernelOffset_ += got;
  return DosAnswer();
}

DosAnswer DosFile::StartReading() {
  if (access_ == DosAccess::kWrite) {
    DosAnswer refused;
    refused.report = DosReport::kAccessDenied;
    return refused;
  }
  if (mode_ == Mode::kWriting) {
    const DosAnswer flushed = Flush();
    if (!flushed.ok()) return flushed;
  }
  if (mode_ == Mode::kIdle) {
    mode_ = Mode::kReading;
    bufferOffset_ = position_;
    bufferLength_ = 0;
    cursor_ = 0;
  }
  return DosAnswer();
}

DosAnswer DosFile::ReadSlowly(uint8_t* buffer, std::size_t size,
                              std::size_t& got) {
  got = 0;
  const DosAnswer started = StartReading();
  if (!started.ok()) return started;
  while (got < size) {
    if (cursor_ == bufferLength_) {
      const DosAnswer filled = Fill();
      if (!filled.ok()) return filled;
      if (bufferLength_ == 0) break;  // the end of the file
    }
    const std::size_t n = std::min(size - got, bufferLength_ - cursor_);
    CopyBytes(buffer + got, buffer_.data() + cursor_, n);
    cursor_ += n;
    got += n;
  }
  return DosAnswer();
}

DosAnswer DosFile::Peek(uint8_t& byte, bool& atEnd) {
  atEnd = false;
  std::size_t got = 0;
  const DosAnswer read = Read(&byte, 1, got);
  if (!read.ok()) return read;
  if (got == 0) {
    atEnd = true;
    return read;
  }
  --cursor_;  // Read left the byte in the buffer
  return read;
}

DosAnswer DosFile::WriteOut(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (const int16_t fault = seam_.Fault(DosOperation::kWrite, hostPath_)) {
      return FaultAnswer(HostCall::kWrite, fault);
    }
    const ssize_t done = write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return WriteAnswer(HostCall::kWrite, errno);
    }
    if (done == 0) {
      DosAnswer shortWrite;
      shortWrite.report = DosReport::kShortWrite;
      shortWrite.call = HostCall::kWrite;
      return shortWrite;
    }
    kernelOffset_ += done;
    data += done;
    size -= static_cast<std::size_t>(done);
    NoteWritten(kernelOffset_ - done, done);
  }
  return DosAnswer();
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

DosAnswer DosFile::Flush() {
  if (mode_ != Mode::kWriting) return DosAnswer();
  // Idle first: a failure must not leave the bytes pending to be written
  // again by a later close.
  const int64_t offset = bufferOffset_;
  const std::size_t length = bufferLength_;
  GoIdle(offset + static_cast<int64_t>(length));
  const DosAnswer moved = MoveKernelTo(offset, HostCall::kWrite);
  if (!moved.ok()) return moved;
  return WriteOut(buffer_.data(), length);
}

DosAnswer DosFile::WriteSlowly(const uint8_t* data, std::size_t size) {
  if (size == 0) return DosAnswer();
  if (access_ == DosAccess::kRead) {
    DosAnswer refused;
    refused.report = DosReport::kAccessDenied;
    return refused;
  }
  if (writeProtected_) return WriteProtected();
  if (mode_ == Mode::kReading) LeaveReading();
  if (mode_ == Mode::kWriting) {
    const DosAnswer flushed = Flush();
    if (!flushed.ok()) return flushed;
  }
  const std::size_t capacity = Capacity();
  if (size >= capacity) {
    const DosAnswer moved = MoveKernelTo(position_, HostCall::kWrite);
    if (!moved.ok()) return moved;
    const int64_t start = position_;
    const int64_t before = kernelOffset_;
    const DosAnswer written = WriteOut(data, size);
    position_ = start + (kernelOffset_ - before);
    return written;
  }
  mode_ = Mode::kWriting;
  bufferOffset_ = position_;
  std::memcpy(buffer_.data(), data, size);
  bufferLength_ = size;
  return DosAnswer();
}

void DosFile::CopyTo(DosFile& to, std::size_t size, CopyReport& copy) {
  copy = CopyReport();
  copy.writing = true;
  if (to.access_ == DosAccess::kRead) {
    copy.answer.report = DosReport::kAccessDenied;
    return;
  }
  if (to.writeProtected_ && size > 0) {
    copy.answer = WriteProtected();
    return;
  }
  copy.writing = false;
  copy.answer = StartReading();
  while (copy.answer.ok() && copy.moved < size) {
    const std::size_t wanted = size - copy.moved;
    if (cursor_ < bufferLength_) {
      const std::size_t n = std::min(wanted, bufferLength_ - cursor_);
      copy.writing = true;
      copy.answer = to.Write(buffer_.data() + cursor_, n);
      if (!copy.answer.ok()) return;
      cursor_ += n;
      copy.moved += n;
      continue;
    }
    if (kernelCopy_) {
      // The kernel writes at `to`'s position: what `to` holds goes first.
      copy.writing = true;
      copy.answer = to.Flush();
      if (!copy.answer.ok()) return;
      if (to.mode_ == Mode::kReading) to.LeaveReading();
      if (const int16_t fault = seam_.Fault(DosOperation::kRead, hostPath_)) {
        copy.writing = false;
        copy.answer = FaultAnswer(HostCall::kRead, fault);
        return;
      }
      if (const int16_t fault =
              seam_.Fault(DosOperation::kWrite, to.hostPath_)) {
        copy.answer = FaultAnswer(HostCall::kWrite, fault);
        return;
      }
      std::size_t got = 0;
      if (CopyInKernel(to, wanted, got)) {
        copy.moved += got;
        continue;
      }
    }
    copy.writing = false;
    copy.answer = Fill();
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

DosAnswer DosFile::Close() {
  if (fd_ < 0) return DosAnswer();
  DosAnswer answer = Flush();
  if (answer.ok()) {
    if (const int16_t fault = seam_.Fault(DosOperation::kClose, hostPath_)) {
      answer = FaultAnswer(HostCall::kClose, fault);
    }
  }
  if (!answer.ok()) {
    Abandon();
    return answer;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) {
    answer = WriteAnswer(HostCall::kClose, errno);
  }
  if (writebackError_ != 0 && answer.ok()) {
    answer = WriteAnswer(HostCall::kWriteback, writebackError_);
  }
  return answer;
}

void DosFile::Abandon() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  GoIdle(Position());
}
}  // namespace morlaven::platform
