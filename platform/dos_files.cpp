/*
 * Maps DOS file names to host files and carries out open, create, delete and replace calls on
 * them. A name goes through FullName, which makes it absolute and upper case, then Resolve, which
 * walks the host directories, and only then reaches a host call. Host errors come back as a
 * DosReport, except device-level ones and those of Commit, which are raised. An open DosFile keeps
 * one buffer that serves either reading or writing, so a change of direction first settles the
 * other. A replacement is created, written through its DosFile, then committed or discarded.
 */
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/signals.h"

namespace morlaven::platform {

namespace {

// A lean buffer per open file: 15-byte blocks cost a copy, not a syscall.
constexpr std::size_t kBufferSize = 64 * 1024;
// The longest full name FullName accepts, drive and backslashes included; a longer one raises a
// bad file name.
constexpr std::size_t kMaxFullName = 129;
// Shared by VisibleHostName and FullName, so a host name with one of these characters is hidden
// and a DOS name with one is refused. The colon is among them, which is why FullName cuts off a
// drive prefix before it tests the rest.
constexpr const char* kRefused = "\"+,:;<=>[]|";
// FullName compares the first four characters of a name with these, so a word of any other length
// would never match.
constexpr const char* kDeviceWords[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                        "LPT1", "LPT2", "LPT3", "PIPE"};
constexpr const char* kTemporaryName = "MORLAVEN.$$$";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(const Text& text) {
  return text.find_first_of("*?") != Text::npos;
}

// Accepts either case: 'c' and 'C' both give 2. Anything but a letter gives -1, which must be
// tested before it is used as an index.
int DriveIndex(char letter) {
  const char up = UpperAscii(letter);
  return (up >= 'A' && up <= 'Z') ? up - 'A' : -1;
}

// A directory that ends in a slash gets no second one: "/" and "A.TXT" give "/A.TXT".
std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can be joined or
// opened in every case.
std::string HostDirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Collapses doubled slashes and drops a final one ("/" stays).
std::string LexicalDir(const std::string& dir) {
  std::string out;
  for (char c : dir) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Empty parts are dropped, so the empty text left after the "C:\" of a root yields no components.
// Resolve relies on that to recognise a root.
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

// Errors that DOS hands to the critical-error handler are raised at once.
void RaiseDeviceLevel(int error) {
  if (error == EIO) Raise(err::kDeviceIoError);
  if (error == EROFS) Raise(err::kPermissionDenied);  // write-protected disk
}

// What DOS reports for a host error of an open, lookup or removal.
DosReport ReportOf(int error) {
  // May raise instead of returning, so a caller that holds a bare descriptor has to close it
  // first, as Open does after a failed ftruncate.
  RaiseDeviceLevel(error);
  switch (error) {
    case ENOENT:
      return DosReport::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return DosReport::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return DosReport::kAccessDenied;
    case EWOULDBLOCK:
      return DosReport::kSharingViolation;
    case EMFILE:
    case ENFILE:
      return DosReport::kNoMoreHandles;
    case ENAMETOOLONG:
      return DosReport::kBadName;
    default:
      return DosReport::kOther;
  }
}

// ENOSPC means different things by operation: when a file is made, no directory entry is left;
// when bytes are written, WriteReportOf turns it into a short write.
DosReport CreateReportOf(int error) {
  if (error == ENOSPC) return DosReport::kNoDirectoryEntry;
  return ReportOf(error);
}

// What DOS reports for a host error of a read or write: a handle without
// the access asked is refused.
DosReport TransferReportOf(int error) {
  if (error == EBADF) return DosReport::kAccessDenied;
  return ReportOf(error);
}

DosReport WriteReportOf(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return DosReport::kShortWrite;
  }
  return TransferReportOf(error);
}

// The lock test: a conflicting flock(2) lock of another process. Nothing
// is held afterwards, so the slots of this process never conflict.
bool LockedByOther(int fd, bool forWriting) {
  // An exclusive request conflicts with a lock of either kind, a shared one only with an exclusive
  // lock, so readers may share a file that others hold for reading. LOCK_NB makes the call answer
  // at once instead of waiting.
  const int operation = (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // Only EWOULDBLOCK proves a conflict; a file system that fails flock for another reason counts
  // as unlocked.
  if (flock(fd, operation) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

bool LockedByOther(const std::string& path) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;  // unreadable: no lock can be tested
  const bool locked = LockedByOther(fd, true);
  close(fd);
  return locked;
}

bool IsUpperSpelt(const std::string& name) { return UpperAscii(name) == name; }

// The tie rule: of two host names that differ only in case, the one spelt
// in upper case wins, else the first in byte order.
bool Preferred(const std::string& candidate, const std::string& best) {
  // "WELCOME.TXT" beats "Welcome.txt" by its upper case. Between "Welcome.txt" and "welcome.txt"
  // neither is all upper case, so byte order decides and "Welcome.txt" wins, 'W' being 0x57 and
  // 'w' 0x77.
  const bool candidateUpper = IsUpperSpelt(candidate);
  const bool bestUpper = IsUpperSpelt(best);
  if (candidateUpper != bestUpper) return candidateUpper;
  return candidate < best;
}

// Calls `visit` with each host name of a directory that the name rules
// accept ("." and ".." are not): kOk, or what DOS reports when the directory
// cannot be listed.
template <typename Visit>
DosReport ForEachVisible(const std::string& dir, Visit visit) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    const int error = errno;
    // The missing thing is the directory itself, so this is a path not found, not the file not
    // found that ReportOf would give.
    if (error == ENOENT) return DosReport::kPathNotFound;
    return ReportOf(error);
  }
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero beforehand.
  errno = 0;
  while (dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (VisibleHostName(name)) visit(name);
  }
  // Saved before closedir, which may change errno.
  const int error = errno;
  closedir(stream);
  if (error != 0) RaiseDeviceLevel(error);
  return DosReport::kOk;
}

// DOS name -> the host name that wins it, in DOS-name order.
using Listing = std::vector<std::pair<Text, std::string>>;

// Expects an empty `listing`. Sorting the pairs puts host names with the same DOS name side by
// side, so comparing each with the last entry kept is enough to leave one winner per DOS name.
DosReport ListDirectory(const std::string& dir, Listing& listing) {
  Listing all;
  const DosReport report = ForEachVisible(dir, [&all](const std::string& name) {
    all.emplace_back(UpperAscii(name), name);
  });
  if (report != DosReport::kOk) return report;
  std::sort(all.begin(), all.end());
  for (auto& [dosName, hostName] : all) {
    if (!listing.empty() && listing.back().first == dosName) {
      if (Preferred(hostName, listing.back().second)) {
        listing.back().second = hostName;
      }
      continue;
    }
    listing.emplace_back(dosName, hostName);
  }
  return DosReport::kOk;
}

// The host entry of one DOS component in a host directory: kOk with its
// name, kFileNotFound, or what listing the directory reported.
DosReport LookUp(const std::string& dir, const Text& component,
                 std::string& hostName) {
  // `component` must already be in upper case, as FullName leaves it, since only the host name is
  // folded here. The whole directory is read even after a match, because a later spelling may be
  // preferred.
  bool found = false;
  const DosReport report = ForEachVisible(dir, [&](const std::string& name) {
    if (name.size() != component.size() || UpperAscii(name) != component) {
      return;
    }
    if (!found || Preferred(name, hostName)) hostName = name;
    found = true;
  });
  if (report != DosReport::kOk) return report;
  return found ? DosReport::kOk : DosReport::kFileNotFound;
}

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

// The directory part comes without its final backslash, so "C:\A.TXT" splits into "C:" and
// "A.TXT", and a caller building a new name has to add the backslash again.
std::pair<Text, Text> SplitLast(const Text& fullName) {
  const std::size_t slash = fullName.rfind('\\');
  if (slash == Text::npos) return {Text(), fullName};
  return {fullName.substr(0, slash), fullName.substr(slash + 1)};
}

}  // namespace

// ---------------------------------------------------------------- names

bool VisibleHostName(const std::string& name) {
  // Refusing a leading dot hides "." and ".." along with the host's dot files. Names are tested as
  // they stand and never shortened: a host name too long for DOS is hidden, whereas FullName
  // truncates what a program asks for.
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
  // Without a dot the name has at most 8 characters. With one, at most 8 stand before it and 1 to
  // 3 after it, so "ABCDEFGH.TXT" passes with the dot at 8, while "A." fails with an empty
  // extension.
  if (dot == std::string::npos) return name.size() <= 8;
  const std::size_t extension = name.size() - dot - 1;
  return dot <= 8 && extension >= 1 && extension <= 3;
}

bool MatchesDosPattern(const Text& pattern, const Text& name) {
  const std::array<char, 11> p = FcbForm(pattern);
  const std::array<char, 11> n = FcbForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// Directories are compared literally; wildcards count only in the last component. A root such as
// "C:\" has an empty last part and matches no wildcard pattern.
bool FullNameMatches(const Text& fullPattern, const Text& fullName) {
  const auto [patternDir, patternLast] = SplitLast(fullPattern);
  const auto [nameDir, nameLast] = SplitLast(fullName);
  if (patternDir != nameDir) return false;
  if (!HasWildcard(patternLast)) return patternLast == nameLast;
  return !nameLast.empty() && MatchesDosPattern(patternLast, nameLast);
}

// ---------------------------------------------------------------- drives

bool DriveMap::Mapped(char letter) const {
  const int index = DriveIndex(letter);
  return index >= 0 && !hostDirs[static_cast<std::size_t>(index)].empty();
}

// Precondition: `letter` is A to Z in either case, as the -1 for anything else is not tested here.
// An unmapped drive gives an empty string.
const std::string& DriveMap::HostDir(char letter) const {
  return hostDirs[static_cast<std::size_t>(DriveIndex(letter))];
}

// Reads entries such as "C=/srv/board;D=/mnt/data". An unset or empty value maps C, index 2, to
// the host root. The first bad entry ends the parse with a message, and `ok` is set only on the
// paths that succeed.
DriveMapParse ParseDriveMap(const char* value) {
  DriveMapParse result;
  const std::string text = value == nullptr ? std::string() : value;
  if (text.empty()) {
    result.ok = true;
    result.map.hostDirs[2] = "/";
    return result;
  }
  std::size_t start = 0;
  // `<=` lets an empty last entry after a final ';' be seen and skipped like any other empty one.
  // `start` then becomes size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // Only the first '=' splits the entry, so a directory may contain '=' itself; it cannot
    // contain ';'.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      result.error = "entry \"" + entry + "\" has no \"=\"";
      return result;
    }
    const std::string letter = entry.substr(0, eq);
    const std::string dir = entry.substr(eq + 1);
    if (letter.size() != 1 || DriveIndex(letter[0]) < 0) {
      result.error = "\"" + letter + "\" in entry \"" + entry +
                     "\" is not one drive letter";
      return result;
    }
    if (dir.empty() || dir[0] != '/') {
      result.error = "the directory \"" + dir + "\" of drive " +
                     std::string(1, UpperAscii(letter[0])) + " is not absolute";
      return result;
    }
    std::string& slot =
        result.map.hostDirs[static_cast<std::size_t>(DriveIndex(letter[0]))];
    // An empty slot means unmapped. A stored directory starts with '/' and LexicalDir keeps at
    // least that, so a filled slot always shows a repeated letter.
    if (!slot.empty()) {
      result.error =
          "drive " + std::string(1, UpperAscii(letter[0])) + " is given twice";
      return result;
    }
    slot = LexicalDir(dir);
  }
  bool any = false;
  for (const std::string& dir : result.map.hostDirs) any = any || !dir.empty();
  if (!any) result.map.hostDirs[2] = "/";  // only empty entries: unset
  result.ok = true;
  return result;
}

std::string HostWorkingDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

// ------------------------------------------------------------- the file

DosFile::DosFile(DosFileSystem& dos, int fd, DosAccess access,
                 std::string hostPath)
    : dos_(dos), fd_(fd), access_(access), hostPath_(std::move(hostPath)) {}

DosFile::~DosFile() {
  if (fd_ < 0) return;
  // Flush may raise through a fault check or a device-level error, and an exception must not leave
  // a destructor.
  try {
    Flush();
  } catch (...) {
  }
  Abandon();
}

// The buffer is allocated on first use, so a file that is opened but not read or written costs no
// 64 KB. The inline Read and Write paths need a reading or writing mode, and those modes are
// entered with the buffer in place or, for reading, with a length of 0 that sends the first read
// to Fill.
std::size_t DosFile::Capacity() {
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  return buffer_.size();
}

// The position the program sees, which can differ from the kernel's. After a 65536-byte fill from
// offset 0 with 15 bytes taken, this gives 15 while the kernel stands at 65536.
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
  if (fstat(fd_, &st) != 0) Raise(err::kDeviceIoError);
  int64_t length = static_cast<int64_t>(st.st_size);
  // Pending bytes may reach past the host file's end: with 100 bytes on disk and 30 pending at
  // offset 90, the length is 120.
  if (mode_ == Mode::kWriting) {
    length =
        std::max(length, bufferOffset_ + static_cast<int64_t>(bufferLength_));
  }
  return length;
}

DosReport DosFile::MoveKernelTo(int64_t offset) {
  // kernelOffset_ mirrors the descriptor's offset to save an lseek. Each read and write here has
  // to keep it in step, or later data would land in the wrong place.
  if (kernelOffset_ == offset) return DosReport::kOk;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ReportOf(errno);
  }
  kernelOffset_ = offset;
  writtenSinceWriteback_ = 0;  // what follows starts a new range
  return DosReport::kOk;
}

// Drops whatever is buffered without writing it, so pending bytes must have been taken care of, or
// be meant to be lost, before this is called.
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
  // A seek inside the block already read only moves the cursor. The block's end counts as inside:
  // with 500 bytes buffered from offset 1000, seeking to 1500 sets the cursor to 500 and the next
  // read calls Fill.
  if (mode_ == Mode::kReading && position >= bufferOffset_ &&
      position <= bufferOffset_ + static_cast<int64_t>(bufferLength_)) {
    cursor_ = static_cast<std::size_t>(position - bufferOffset_);
    return DosReport::kOk;
  }
  GoIdle(position);
  return DosReport::kOk;
}

DosReport DosFile::Fill() {
  // Called only with the buffer used up, so stepping over the old block leaves Position()
  // unchanged. That also holds if the move or read below fails, because the length and cursor are
  // already 0.
  bufferOffset_ += static_cast<int64_t>(bufferLength_);
  bufferLength_ = 0;
  cursor_ = 0;
  const std::size_t capacity = Capacity();
  const DosReport moved = MoveKernelTo(bufferOffset_);
  if (moved != DosReport::kOk) return moved;
  dos_.CheckFault(DosOperation::kRead, hostPath_);
  ssize_t got;
  do {
    got = read(fd_, buffer_.data(), capacity);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return TransferReportOf(errno);
  bufferLength_ = static_cast<std::size_t>(got);
  kernelOffset_ += got;
  writtenSinceWriteback_ = 0;  // the kernel offset moved past a read
  return DosReport::kOk;
}

DosReport DosFile::ReadSlowly(uint8_t* buffer, std::size_t size,
                              std::size_t& got) {
  got = 0;
  if (access_ == DosAccess::kWrite) return DosReport::kAccessDenied;
  // The pending bytes go out first, so that a read sees what was just written; Flush leaves the
  // file idle at the position after them.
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
  // A request may span blocks: for 100 bytes with 40 left in the buffer, 40 are copied, Fill runs,
  // and 60 follow. `got` counts what was copied even when a later Fill reports an error.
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
  // Stepping back is valid because a one-byte read, whether inline or through Fill, always ends
  // with that byte just before the cursor in the current buffer.
  --cursor_;  // Read left the byte in the buffer
  return DosReport::kOk;
}

// 2 MiB, which is 32 writes of a full 64 KB buffer.
constexpr int64_t kWritebackBytes = 2 << 20;

// Writes at the kernel's offset, so callers run MoveKernelTo first. A partial write simply
// continues with the rest, and the fault check runs again before every attempt.
DosReport DosFile::WriteOut(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    dos_.CheckFault(DosOperation::kWrite, hostPath_);
    const ssize_t done = write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return WriteReportOf(errno);
    }
    // No progress and no error: reported as a short write, since trying again could loop forever.
    if (done == 0) return DosReport::kShortWrite;
    kernelOffset_ += done;
    data += done;
    size -= static_cast<std::size_t>(done);
    // Start the write-back of what has piled up, so that the flush before
    // the welcome file is replaced finds little left to write.
    writtenSinceWriteback_ += done;
    if (writtenSinceWriteback_ >= kWritebackBytes) {
      // The range ends at the current offset and reaches back over the bytes counted. It is
      // contiguous because MoveKernelTo and Fill reset the count whenever the offset moves other
      // than by writing. SYNC_FILE_RANGE_WRITE starts the transfer without waiting for it to
      // finish.
      sync_file_range(fd_, kernelOffset_ - writtenSinceWriteback_,
                      writtenSinceWriteback_, SYNC_FILE_RANGE_WRITE);
      writtenSinceWriteback_ = 0;
    }
  }
  return DosReport::kOk;
}

DosReport DosFile::Flush() {
  if (mode_ != Mode::kWriting) return DosReport::kOk;
  // Idle first: a failure (or a raised device-level error) must not leave
  // the bytes pending to be written again by a later close.
  const int64_t offset = bufferOffset_;
  const std::size_t length = bufferLength_;
  // The position moves past the whole block before anything is written, so it stands there even if
  // the write fails.
  GoIdle(offset + static_cast<int64_t>(length));
  const DosReport moved = MoveKernelTo(offset);
  if (moved != DosReport::kOk) return moved;
  return WriteOut(buffer_.data(), length);
}

DosReport DosFile::WriteSlowly(const uint8_t* data, std::size_t size) {
  if (size == 0) return DosReport::kOk;
  if (access_ == DosAccess::kRead) return DosReport::kAccessDenied;
  // Bytes read ahead are dropped and the file goes idle at the program's position. The kernel's
  // offset is further on by then; MoveKernelTo brings it back before the write.
  if (mode_ == Mode::kReading) LeaveReading();
  if (mode_ == Mode::kWriting) {
    const DosReport report = Flush();
    if (report != DosReport::kOk) return report;
  }
  const std::size_t capacity = Capacity();
  // A block that would fill the buffer or more is written directly, without a copy. The file is
  // idle here, so position_ is valid.
  if (size >= capacity) {
    const DosReport moved = MoveKernelTo(position_);
    if (moved != DosReport::kOk) return moved;
    const int64_t start = position_;
    const int64_t before = kernelOffset_;
    const DosReport report = WriteOut(data, size);
    // Advances by what the kernel took, not by `size`: if 70000 bytes are asked for and 50000 fit,
    // the position moves by 50000.
    position_ = start + (kernelOffset_ - before);
    return report;
  }
  // The block is smaller than the buffer and starts a new pending run; the inline Write appends to
  // it until one no longer fits.
  mode_ = Mode::kWriting;
  bufferOffset_ = position_;
  std::memcpy(buffer_.data(), data, size);
  bufferLength_ = size;
  return DosReport::kOk;
}

DosReport DosFile::Close() {
  if (fd_ < 0) return DosReport::kOk;
  DosReport report;
  try {
    report = Flush();
    dos_.CheckFault(DosOperation::kClose, hostPath_);
  } catch (...) {
    Abandon();
    throw;
  }
  const int fd = fd_;
  // Cleared before close so that the descriptor is never closed twice, even if the report below
  // raises. Linux releases it even when close fails with EINTR, so that error is ignored. An
  // earlier failure of Flush is kept in preference to one from close.
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR && report == DosReport::kOk) {
    report = WriteReportOf(errno);  // EIO is raised here
  }
  return report;
}

void DosFile::Abandon() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Position() is read while the mode still stands, then the buffer is dropped. Pending bytes are
  // lost, but the position still counts them.
  GoIdle(Position());
}

// ------------------------------------------------------- the file system

DosFileSystem::DosFileSystem(const DriveMap& drives, const std::string& hostCwd)
    : drives_(drives) {
  // Without a C drive, the first mapped letter becomes current. The host's working directory does
  // not choose the drive; it only sets each drive's current directory below.
  if (!drives_.Mapped('C')) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (drives_.Mapped(letter)) {
        currentDrive_ = letter;
        break;
      }
    }
  }
  const std::string cwd = LexicalDir(hostCwd);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!drives_.Mapped(letter)) continue;
    std::vector<std::string> roots = {LexicalDir(drives_.HostDir(letter))};
    // The mapped directory may lead through symlinks while getcwd gives a resolved path, so both
    // spellings are tried. realpath allocates its result, hence the free.
    if (char* real = realpath(roots[0].c_str(), nullptr)) {
      roots.push_back(real);
      free(real);
    }
    // With D mapped to /srv/bbs and the working directory /srv/bbs/files/new, D's current
    // directory becomes "FILES\NEW". The test for '/' after the root keeps /srv/bbsold from
    // counting as inside. The host root needs its own case, as its slash is already part of it.
    for (const std::string& root : roots) {
      std::string below;
      if (cwd == root) {
        below.clear();
      } else if (root == "/" && cwd.size() > 1 && cwd[0] == '/') {
        below = cwd.substr(1);
      } else if (cwd.size() > root.size() &&
                 cwd.compare(0, root.size(), root) == 0 &&
                 cwd[root.size()] == '/') {
        below = cwd.substr(root.size() + 1);
      } else {
        continue;
      }
      // Every component below the drive's directory must be a DOS name.
      Text dos;
      bool valid = true;
      std::size_t start = 0;
      while (start < below.size()) {
        std::size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(start, end - start);
        start = end + 1;
        if (!VisibleHostName(part)) {
          valid = false;
          break;
        }
        if (!dos.empty()) dos += '\\';
        dos += UpperAscii(part);
      }
      if (valid) {
        currentDirs_[static_cast<std::size_t>(DriveIndex(letter))] = dos;
        break;
      }
    }
  }
}

// Held without drive or leading backslash, as in "FILES\NEW", and empty for the drive's root, so
// FullName can split it straight into components. `drive` must be a letter.
const Text& DosFileSystem::CurrentDirectory(char drive) const {
  return currentDirs_[static_cast<std::size_t>(DriveIndex(drive))];
}

// Lets a hook make an operation fail: any code but 0 is raised as that error. Without a hook it
// does nothing.
void DosFileSystem::CheckFault(DosOperation operation,
                               const std::string& hostPath) const {
  if (!faultHook_) return;
  const int16_t code = faultHook_(operation, hostPath);
  if (code != 0) Raise(code);
}

// Gives "X:\A\B.C" in upper case, with ".." worked out and long parts cut, without touching the
// host. Resolve, SplitLast and FullNameMatches depend on this form. The order of the checks
// decides which error a doubly wrong name raises: a relative name on an unmapped drive is refused
// for the drive before its characters are looked at.
Text DosFileSystem::FullName(const Text& name, NameUse use) const {
  if (use == NameUse::kOpen) {
    if (name.empty()) Raise(err::kBadFileNameOrNumber);
    // "COM1:" is a device and is refused as unavailable, while "COM1" without the colon goes on as
    // an ordinary file name.
    if (name.size() >= 5 && name[4] == ':') {
      const Text word = UpperAscii(name.substr(0, 4));
      for (const char* device : kDeviceWords) {
        if (word == device) Raise(err::kDeviceUnavailable);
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
  // A rooted name ignores the current directory and does not need its drive to be mapped here;
  // Resolve later reports path not found for such a drive.
  const bool rooted = !rest.empty() && IsSeparator(rest[0]);
  std::vector<Text> components;
  if (!rooted) {
    // The drive's current directory cannot be given for a drive that does
    // not exist.
    if (!drives_.Mapped(drive)) Raise(err::kDeviceUnavailable);
    components = SplitBackslash(CurrentDirectory(drive));
  }
  // Wildcards are refused only for an open; other uses pass them through as a pattern.
  auto refused = [use](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr(kRefused, c) ||
           (use == NameUse::kOpen && (c == '*' || c == '?'));
  };
  if (at == 2 && refused(drive)) Raise(err::kBadFileName);
  for (char c : rest) {
    if (refused(c)) Raise(err::kBadFileName);
  }
  Text component;
  // `components` starts with the current directory, so ".." can climb out of it: from "A\B",
  // "..\C.TXT" gives "A\C.TXT". Climbing above the root raises, as does a second dot in a part.
  auto take = [&components](Text part) {
    if (part.empty() || part == ".") return;  // dropped
    if (part == "..") {
      if (components.empty()) Raise(err::kBadFileName);  // above the root
      components.pop_back();
      return;
    }
    if (part[0] == '.') Raise(err::kBadFileName);
    const std::size_t dot = part.find('.');
    if (dot != Text::npos && part.find('.', dot + 1) != Text::npos) {
      Raise(err::kBadFileName);
    }
    Text base = dot == Text::npos ? part : part.substr(0, dot);
    Text ext = dot == Text::npos ? Text() : part.substr(dot + 1);
    // "LONGFILENAME" splits into "LONGFILE" and "NAME", and the extension is then cut to give
    // "LONGFILE.NAM". With a dot of its own, "WELCOMEFILE.TEXT" becomes "WELCOMEF.TEX".
    if (dot == Text::npos && base.size() > 8) {
      // A long name without a dot gets one before its ninth character.
      ext = base.substr(8);
      base.resize(8);
    }
    if (base.size() > 8) base.resize(8);  // DOS keeps eight characters
    if (ext.size() > 3) ext.resize(3);
    components.push_back(ext.empty() ? base : base + "." + ext);
  };
  for (char c : UpperAscii(rest)) {
    if (IsSeparator(c)) {
      take(component);
      component.clear();
    } else {
      component += c;
    }
  }
  // The last component has no separator after it; if the name ended in one, this part is empty and
  // dropped.
  take(component);
  Text full(1, drive);
  full += ":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) full += '\\';
    full += components[i];
  }
  if (full.size() > kMaxFullName) Raise(err::kBadFileName);
  return full;
}

// Takes a name made by FullName. On kOk an empty `component` means a root, and `exists` tells
// whether the last part was found. With a wildcard in the last part only `dir` and `component` are
// filled in.
DosReport DosFileSystem::Resolve(const Text& fullName, HostName& host) const {
  const char drive = fullName[0];
  if (!drives_.Mapped(drive)) return DosReport::kPathNotFound;
  std::string dir = drives_.HostDir(drive);
  struct stat st;
  // stat leaves errno alone when it succeeds on something that is not a directory, so a stale EIO
  // could otherwise be mistaken for a device error.
  errno = 0;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (errno == EIO) Raise(err::kDeviceIoError);
    Raise(err::kDiskNotReady);  // a drive whose directory is missing
  }
  const std::vector<Text> components = SplitBackslash(fullName.substr(3));
  // All but the last component must be directories. Each level is searched by LookUp, since the
  // host spelling may differ in case, and a missing directory is a path not found, not a file not
  // found.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    // Wildcards in a directory component match nothing.
    if (HasWildcard(components[i])) return DosReport::kPathNotFound;
    std::string hostName;
    const DosReport report = LookUp(dir, components[i], hostName);
    if (report == DosReport::kFileNotFound) return DosReport::kPathNotFound;
    if (report != DosReport::kOk) return report;
    const std::string next = JoinHost(dir, hostName);
    errno = 0;
    if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (errno == EIO) Raise(err::kDeviceIoError);
      return DosReport::kPathNotFound;
    }
    dir = next;
  }
  host = HostName();
  host.dir = dir;
  if (components.empty()) {
    host.path = dir;
    host.exists = true;
    return DosReport::kOk;
  }
  host.component = components.back();
  if (HasWildcard(host.component)) return DosReport::kOk;
  std::string hostName;
  const DosReport report = LookUp(dir, host.component, hostName);
  if (report == DosReport::kOk) {
    host.path = JoinHost(dir, hostName);
    host.exists = true;
  } else if (report == DosReport::kFileNotFound) {
    host.path = JoinHost(dir, host.component);  // the name it is created by
  } else {
    return report;
  }
  return DosReport::kOk;
}

DosReport DosFileSystem::Open(const Text& fullName, DosAccess access,
                              bool truncate, std::unique_ptr<DosFile>& file) {
  HostName host;
  const DosReport resolved = Resolve(fullName, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;  // a root
  if (!host.exists) return DosReport::kFileNotFound;
  CheckFault(DosOperation::kOpen, host.path);
  struct stat st;
  // The type is checked before open, so a FIFO, which could block, or a device is not opened.
  if (stat(host.path.c_str(), &st) != 0) return ReportOf(errno);
  if (!S_ISREG(st.st_mode)) return DosReport::kAccessDenied;
  const bool writing = access != DosAccess::kRead;
  // Read-only is the owner-write bit, for root as well.
  if (writing && (st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= access == DosAccess::kRead    ? O_RDONLY
           : access == DosAccess::kWrite ? O_WRONLY
                                         : O_RDWR;
  const int fd = open(host.path.c_str(), flags);
  if (fd < 0) return ReportOf(errno);
  // Tested before the truncation, so a file another process has locked keeps its contents. That is
  // also why O_TRUNC is not among the open flags.
  if (LockedByOther(fd, writing)) {
    close(fd);
    return DosReport::kSharingViolation;
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return ReportOf(error);
  }
  file = std::make_unique<DosFile>(*this, fd, access, host.path);
  return DosReport::kOk;
}

// Makes an empty file and leaves no handle open. An existing entry is success and keeps its
// contents; O_EXCL ensures the same for one that appears after Resolve looked.
DosReport DosFileSystem::Create(const Text& fullName) {
  HostName host;
  const DosReport resolved = Resolve(fullName, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;
  if (host.exists) return DosReport::kOk;
  CheckFault(DosOperation::kCreate, host.path);
  const int fd = open(host.path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return DosReport::kOk;  // made meanwhile
    return CreateReportOf(errno);
  }
  if (close(fd) != 0 && errno != EINTR) RaiseDeviceLevel(errno);
  return DosReport::kOk;
}

// Serves plain names and patterns alike. Of host names that differ only in case, just the one
// ListDirectory prefers is removed: with "A.TXT" and "a.txt" present, the latter stays.
DosReport DosFileSystem::Delete(const Text& fullPattern, bool checkOnly) {
  HostName host;
  const DosReport resolved = Resolve(fullPattern, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kFileNotFound;
  Listing listing;
  const DosReport listed = ListDirectory(host.dir, listing);
  if (listed != DosReport::kOk) return listed;
  struct Match {
    std::string path;
    mode_t mode;
  };
  std::vector<Match> matches;
  for (const auto& [dosName, hostName] : listing) {
    if (!MatchesDosPattern(host.component, dosName)) continue;
    const std::string path = JoinHost(host.dir, hostName);
    struct stat st;
    // Directories, other special files and entries that have vanished since the listing do not
    // count as matches.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    matches.push_back({path, st.st_mode});
  }
  if (matches.empty()) return DosReport::kFileNotFound;
  // Everything is checked before anything is removed.
  for (const Match& match : matches) {
    CheckFault(DosOperation::kDelete, match.path);
    if ((match.mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
    if (LockedByOther(match.path)) return DosReport::kSharingViolation;
  }
  if (checkOnly) {
    // Removing an entry needs write and search permission on its directory, not on the file.
    // AT_EACCESS asks for the effective user, the one unlink would act as.
    if (faccessat(AT_FDCWD, host.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return ReportOf(errno);  // EROFS is raised as a write-protected disk
    }
    return DosReport::kOk;
  }
  for (const Match& match : matches) {
    // A file that someone else removed meanwhile is as good as deleted. Another failure stops
    // here, with the files before it already gone.
    if (unlink(match.path.c_str()) != 0 && errno != ENOENT) {
      return ReportOf(errno);
    }
  }
  return DosReport::kOk;
}

// Prepares the new file beside the one it will replace and notes the old mode and owner for
// Commit. The welcome file itself is not changed here. Until `replacement` takes it over, `made`
// removes the temporary file on any return.
DosReport DosFileSystem::CreateReplacement(
    const Text& welcomeFullName, std::unique_ptr<Replacement>& replacement,
    std::unique_ptr<DosFile>& file) {
  HostName host;
  const DosReport resolved = Resolve(welcomeFullName, host);
  if (resolved != DosReport::kOk) return resolved;
  if (host.component.empty()) return DosReport::kAccessDenied;
  std::unique_ptr<Replacement> made(new Replacement(*this));
  made->welcomeComponent_ = host.component;
  made->fullName_ = SplitLast(welcomeFullName).first + "\\" + kTemporaryName;
  made->dirPath_ = host.dir;
  if (host.exists) {
    // A symlink stays: its final target is what gets replaced.
    std::string path = host.path;
    struct stat link;
    // Follows the links by hand because the final path is needed, not just its file. A relative
    // target counts from the link's own directory: /srv/bbs/W.TXT pointing to ../t/hello gives
    // /srv/bbs/../t/hello. The depth limit ends a circle of links.
    for (int depth = 0;
         depth < 40 && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
         ++depth) {
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = readlink(path.c_str(), target.data(), PATH_MAX);
      if (n <= 0) return ReportOf(errno);
      std::string next(target.data(), static_cast<std::size_t>(n));
      if (next[0] != '/') next = JoinHost(HostDirOf(path), next);
      path = next;
      made->targetPath_ = path;
    }
    // The temporary file must lie in the target's directory, since rename cannot cross file
    // systems.
    if (!made->targetPath_.empty()) made->dirPath_ = HostDirOf(path);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return DosReport::kAccessDenied;
      if ((st.st_mode & S_IWUSR) == 0) return DosReport::kAccessDenied;
      if (LockedByOther(path)) return DosReport::kSharingViolation;
      made->welcomeExisted_ = true;
      made->mode_ = st.st_mode & 07777;
      made->uid_ = st.st_uid;
      made->gid_ = st.st_gid;
    }
  }
  if (!made->welcomeExisted_) {
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process: a file made by another thread in between would get no mask. With 022 the new mode
    // is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    made->mode_ = 0666 & ~mask;
  }
  made->tempPath_ = JoinHost(made->dirPath_, kTemporaryName);
  CheckFault(DosOperation::kCreate, made->tempPath_);
  // A stale temporary file is removed rather than opened, so that nothing
  // planted under its name is followed.
  if (unlink(made->tempPath_.c_str()) != 0 && errno != ENOENT) {
    return CreateReportOf(errno);
  }
  // Mode 0600 keeps unfinished contents from other users until Commit sets the final mode. O_EXCL
  // refuses anything that turns up under the name after the unlink.
  const int fd =
      open(made->tempPath_.c_str(),
           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Keeps the destructor from unlinking a file of that name that this call did not make.
    made->done_ = true;  // nothing of ours to remove
    return CreateReportOf(errno);
  }
  made->fd_ = fd;
  SetCleanupFile(made->tempPath_.c_str());
  const DosReport opened = made->Open(file);
  if (opened != DosReport::kOk) return opened;  // `made` removes it
  replacement = std::move(made);
  return DosReport::kOk;
}

// ---------------------------------------------------------- replacement

Replacement::~Replacement() { Discard(); }

DosReport Replacement::Open(std::unique_ptr<DosFile>& file) {
  dos_.CheckFault(DosOperation::kOpen, tempPath_);
  // The DosFile gets its own descriptor, so closing it leaves fd_ open for Commit. Duplicates
  // share one file offset while each DosFile tracks it by itself in kernelOffset_, so only one of
  // them may be in use at a time.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ReportOf(errno);
  file = std::make_unique<DosFile>(dos_, fd, DosAccess::kReadWrite, tempPath_);
  return DosReport::kOk;
}

// After a symlink the target found at creation is used. Otherwise the directory is searched again,
// so a host entry spelt "Welcome.txt" keeps that spelling.
std::string Replacement::CommitTarget() const {
  if (!targetPath_.empty()) return targetPath_;
  // The host entry as it is now: its spelling is kept; one that vanished is
  // created under the upper-case DOS name.
  std::string hostName;
  if (LookUp(dirPath_, welcomeComponent_, hostName) == DosReport::kOk) {
    return JoinHost(dirPath_, hostName);
  }
  return JoinHost(dirPath_, welcomeComponent_);
}

// Flush or close the DosFile first: bytes still in its buffer are unknown here and would miss the
// fsync. A second call, or one after Discard, does nothing. Failures up to and including the
// rename leave the old welcome file as it was.
void Replacement::Commit() {
  if (done_) return;
  std::string target;
  try {
    // The owner is set before the mode, because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (welcomeExisted_ && fchown(fd_, uid_, gid_) != 0) {
      // Owner and group are kept only where this process may set them.
    }
    if (fchmod(fd_, mode_) != 0) {
      RaiseDeviceLevel(errno);
      Raise(err::kPathFileAccessError);
    }
    dos_.CheckFault(DosOperation::kSync, tempPath_);
    // The data must reach the disk before the rename, or a crash could leave the welcome file's
    // name on incomplete contents. EINVAL means the file does not support syncing and is let pass.
    if (fsync(fd_) != 0 && errno != EINVAL) {
      const int error = errno;
      if (error == ENOSPC || error == EDQUOT) Raise(err::kDiskFull);
      RaiseDeviceLevel(error);
      Raise(err::kPathFileAccessError);
    }
    target = CommitTarget();
    dos_.CheckFault(DosOperation::kRename, target);
  } catch (...) {
    Discard();
    throw;
  }
  int renameError = 0;
  {
    // With signals held off, the rename, the dropping of the cleanup path and done_ change
    // together, so a signal handler cannot act on a half-finished state.
    SignalHold hold;
    if (rename(tempPath_.c_str(), target.c_str()) == 0) {
      SetCleanupFile(nullptr);
      done_ = true;
    } else {
      renameError = errno;
    }
  }
  if (renameError != 0) {
    // Removes the temporary file before any of the raises below; renameError was saved because the
    // calls in Discard may change errno.
    Discard();
    RaiseDeviceLevel(renameError);
    switch (renameError) {
      case ENOSPC:
        Raise(err::kTooManyFiles);  // no directory entry can be made
      case EDQUOT:
        Raise(err::kDiskFull);
      case ENOENT:
      case ENOTDIR:
        Raise(err::kPathNotFound);
      default:
        Raise(err::kPathFileAccessError);
    }
  }
  close(fd_);
  fd_ = -1;
  // The rename itself is made durable by flushing the directory.
  const int dirFd =
      open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  // The new file is already in place, so a directory that cannot be opened does not make the
  // commit fail. An EIO from the flush is still raised, although the rename stands.
  if (dirFd < 0) return;
  int syncError = 0;
  if (fsync(dirFd) != 0) syncError = errno;
  close(dirFd);
  if (syncError == EIO) Raise(err::kDeviceIoError);
}

void Replacement::Discard() noexcept {
  if (done_) return;
  // Set first, so the destructor's call after an explicit Discard or a failed Commit does nothing.
  // The cleanup path is dropped only after the unlink, so a signal before that can still have the
  // file removed.
  done_ = true;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink(tempPath_.c_str());
  SetCleanupFile(nullptr);
}

}  // namespace morlaven::platform
