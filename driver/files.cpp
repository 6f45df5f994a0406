#include "driver/files.h"

#include <array>
#include <climits>
#include <utility>

#include "driver/messages.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"

namespace morlaven::driver {

using platform::DosAccess;
using platform::DosAnswer;
using platform::DosFile;
using platform::DosReport;
using platform::HostLookup;
using platform::NameUse;

namespace {

constexpr int16_t kFirstSlot = 1;
constexpr int16_t kLastSlot = 255;
constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr int64_t kAppendWindow = 128;

enum class OpenKind { kReading, kWriting, kBinary, kAppending };

// A refusal of a read, write or close: the file is closed first.
int16_t TransferCode(const DosAnswer& answer) {
  switch (answer.report) {
    case DosReport::kShortWrite:
      return err::kDiskFull;
    case DosReport::kSharingViolation:
      return err::kPermissionDenied;
    case DosReport::kDeviceError:
      return answer.critical;
    default:  // no more handles included
      return err::kPathFileAccessError;
  }
}

// The classification of a refusal shared by opening for reading, deleting
// and making the replacement (kOk: 0); a device-level error is the code the
// lookup met, a report without a row of its own is `otherwise`. A path not
// found is `otherwise` here; opening raises it as 76 before.
int16_t RefusalCode(DosReport report, const HostLookup& lookup,
                    int16_t otherwise) {
  switch (report) {
    case DosReport::kOk:
      return 0;
    case DosReport::kDeviceError:
    case DosReport::kCoded:
      return lookup.code;
    case DosReport::kAccessDenied:
      return err::kPathFileAccessError;
    case DosReport::kSharingViolation:
      return err::kPermissionDenied;
    case DosReport::kNoDirectoryEntry:
    case DosReport::kNoMoreHandles:
      return err::kTooManyFiles;
    case DosReport::kBadName:
      return err::kBadFileName;
    default:
      return otherwise;
  }
}

// The temporary file a slot holds, as a lookup that found it.
HostLookup TemporaryLookup(const std::string& hostPath) {
  HostLookup lookup;
  lookup.end = HostLookup::End::kFound;
  lookup.hostPath = hostPath;
  lookup.plainFile = true;
  return lookup;
}

}  // namespace

struct FileServices::State {
  explicit State(platform::DosFileSystem& d) : dos(d) {}

  struct Slot {
    std::unique_ptr<DosFile> file;
    Text fullName;
    // The name the caller gave and, for the temporary file, its host path:
    // what a failure of the slot is about. Kept after the slot is freed.
    Text givenName;
    std::string temporaryHostPath;
    // What the open's host lookup found: what a failure of the slot is
    // about, described as it was then, with the call of the open file that
    // failed, once one has. Kept after the slot is freed; held apart, so
    // that the slots stay small.
    std::shared_ptr<HostLookup> lookup;
  };

  platform::DosFileSystem& dos;
  std::array<Slot, kLastSlot + 1> slots;
  std::unique_ptr<platform::Replacement> replacement;
  Text replacementName;  // the destination the replacement stands for

  // The one place a failure of the file services is raised: `code` about
  // the file of `name` as the caller gave it, where its host lookup ended
  // and what the host call that failed answered, with what the operation
  // said besides (a note; the temporary file, where the failure is about
  // it).
  [[noreturn]] static void Fail(int16_t code, const Text& name,
                                const HostLookup& lookup) {
    FailureDetail about =
        lookup.aboutName.empty()
            ? driver::AboutLookup(name, lookup, code)
            : driver::AboutLookup(lookup.aboutName,
                                  TemporaryLookup(lookup.aboutPath), code);
    if (!lookup.note.empty()) {
      about.note =
          about.note.empty() ? lookup.note : lookup.note + "; " + about.note;
    }
    about.otherRun = lookup.otherRun;
    // A lock, which a later try may not meet: the other run's too.
    about.locked = about.locked || lookup.lockedByOtherRun;
    Raise(code, std::move(about));
  }

  // The lookup a failure about `name` is about when the operation made none
  // (`made` has no full name): the one made when `name` was last opened
  // into a slot; else what the name rules say.
  HostLookup LookupOf(const Text& name, NameUse use,
                      const HostLookup& made) const {
    if (!made.fullName.empty()) return made;
    for (const Slot& s : slots) {
      if (s.lookup && s.givenName == name) return *s.lookup;
    }
    return dos.NameLookup(name, use);
  }
  [[noreturn]] void FailAboutName(int16_t code, const Text& name, NameUse use,
                                  const HostLookup& made) const {
    Fail(code, name, LookupOf(name, use, made));
  }

  // `code` about the file a slot held, with what the host answered.
  [[noreturn]] void FailAboutSlot(int16_t slot, int16_t code,
                                  const DosAnswer& answer) {
    Slot& s = At(slot);
    if (!s.temporaryHostPath.empty()) {
      HostLookup temporary = TemporaryLookup(s.temporaryHostPath);
      FailAnswered(code, s.givenName, temporary, answer);
    }
    if (!s.lookup) s.lookup = std::make_shared<HostLookup>();
    FailAnswered(code, s.givenName, *s.lookup, answer);
  }
  // `code` about the file `lookup` found, with the call on the open file
  // and its answer noted in it. The file was opened, so the rights it is
  // used with are the open's: no user is noted.
  [[noreturn]] static void FailAnswered(int16_t code, const Text& name,
                                        HostLookup& lookup,
                                        const DosAnswer& answer) {
    if (answer.call != platform::HostCall::kNone && answer.error != 0) {
      lookup.call = answer.call;
      lookup.callPath = lookup.hostPath;
      lookup.error = answer.error;
    }
    Fail(code, name, lookup);
  }

  static bool InRange(int16_t slot) {
    return slot >= kFirstSlot && slot <= kLastSlot;
  }
  static void CheckRange(int16_t slot) {
    if (!InRange(slot)) Raise(err::kBadFileNameOrNumber);
  }

  Slot& At(int16_t slot) { return slots[static_cast<std::size_t>(slot)]; }

  // The slot of an I/O operation: in range and open.
  DosFile& Open(int16_t slot) {
    CheckRange(slot);
    Slot& s = At(slot);
    if (!s.file) Raise(err::kBadFileNameOrNumber);
    return *s.file;
  }

  // The slot an open fills: 0 where it is in range and free, else its
  // refusal (52, 55).
  int16_t FreeCode(int16_t slot) {
    if (!InRange(slot)) return err::kBadFileNameOrNumber;
    return At(slot).file ? err::kFileAlreadyOpen : int16_t{0};
  }
  void CheckFree(int16_t slot) {
    if (const int16_t code = FreeCode(slot)) Raise(code);
  }

  // Opening for writing or appending and deleting are refused (55) while a
  // file of the same full name is open in any slot.
  bool OpenElsewhere(const Text& fullPattern) const {
    for (const Slot& s : slots) {
      if (s.file && platform::FullNameMatches(fullPattern, s.fullName)) {
        return true;
      }
    }
    return false;
  }

  // A failed read, write or close closes the file, then raises.
  [[noreturn]] void Fail(int16_t slot, const DosAnswer& answer) {
    Slot& s = At(slot);
    if (s.file) s.file->Abandon();
    s.file.reset();
    s.fullName.clear();
    FailAboutSlot(slot, TransferCode(answer), answer);
  }

  void Check(int16_t slot, const DosAnswer& answer) {
    if (!answer.ok()) Fail(slot, answer);
  }
  // A length that cannot be found out raises, the file left open.
  void CheckLength(int16_t slot, const DosAnswer& answer) {
    if (!answer.ok()) FailAboutSlot(slot, TransferCode(answer), answer);
  }

  // Closes every slot that `which(slot)` selects, each whatever the others
  // gave; the first failure's slot (0: none) and answer.
  template <typename Which>
  std::pair<int16_t, DosAnswer> CloseSlots(Which which) {
    std::pair<int16_t, DosAnswer> first{0, DosAnswer()};
    for (int16_t slot = 0; slot <= kLastSlot; ++slot) {
      Slot& s = At(slot);
      if (!which(s)) continue;
      const DosAnswer answer = CloseSlot(s);
      if (first.first == 0 && !answer.ok()) first = {slot, answer};
    }
    return first;
  }

  // Closes a slot and answers how it went. The slot is free afterwards
  // whatever happened.
  DosAnswer CloseSlot(Slot& s) {
    if (!s.file) return DosAnswer();
    std::unique_ptr<DosFile> file = std::move(s.file);
    s.fullName.clear();
    return file->Close();
  }

  // Raises the first failure of CloseSlots, if any.
  void CheckClosed(const std::pair<int16_t, DosAnswer>& first) {
    if (first.first != 0) {
      FailAboutSlot(first.first, TransferCode(first.second), first.second);
    }
  }

  void Occupy(int16_t slot, std::unique_ptr<DosFile> file, const Text& fullName,
              const Text& givenName, const HostLookup& lookup,
              const std::string& temporaryHostPath = std::string()) {
    Slot& s = At(slot);
    s.file = std::move(file);
    s.fullName = fullName;
    s.givenName = givenName;
    s.temporaryHostPath = temporaryHostPath;
    s.lookup = std::make_shared<HostLookup>(lookup);
  }

  // The append rule: the write position is the first 1Ah within the last
  // 128 bytes, else the end; nothing is cut off.
  void PlaceForAppending(int16_t slot) {
    DosFile& file = *At(slot).file;
    int64_t length = 0;
    CheckLength(slot, file.Length(length));
    int64_t position = length;
    if (length > 0) {
      const int64_t start = length > kAppendWindow ? length - kAppendWindow : 0;
      Check(slot, file.Seek(start));
      for (int64_t at = start; at < length; ++at) {
        uint8_t byte = 0;
        std::size_t got = 0;
        Check(slot, file.Read(&byte, 1, got));
        if (got == 0) break;
        if (byte == kEndOfFileMark) {
          position = at;
          break;
        }
      }
    }
    Check(slot, file.Seek(position));
  }

  // Opens `path` into `slot`; a failure is raised about the file of `path`.
  void OpenFile(const Text& path, int16_t slot, OpenKind kind) {
    HostLookup lookup;
    const int16_t code = OpenInto(path, slot, kind, lookup);
    if (code != 0) FailAboutName(code, path, NameUse::kOpen, lookup);
    if (kind == OpenKind::kAppending) PlaceForAppending(slot);
  }
  // The opening itself, with its lookup in `lookup`: the code of its
  // refusal, 0 when the file is open in `slot`.
  int16_t OpenInto(const Text& path, int16_t slot, OpenKind kind,
                   HostLookup& lookup);

  // Delete, or with `checkOnly` its checks alone.
  void DeleteMatching(const Text& pattern, bool checkOnly) {
    HostLookup lookup;
    Text fullName;
    int16_t code = dos.FullName(pattern, NameUse::kDelete, fullName);
    if (code == 0 && OpenElsewhere(fullName)) code = err::kFileAlreadyOpen;
    if (code == 0) {
      code = RefusalCode(dos.Delete(fullName, checkOnly, lookup), lookup,
                         err::kFileNotFound);
    }
    if (code != 0) FailAboutName(code, pattern, NameUse::kDelete, lookup);
  }
};

int16_t FileServices::State::OpenInto(const Text& path, int16_t slot,
                                      OpenKind kind, HostLookup& lookup) {
  // The name is checked before the slot.
  Text fullName;
  if (const int16_t refused = dos.FullName(path, NameUse::kOpen, fullName)) {
    return refused;
  }
  if (const int16_t taken = FreeCode(slot)) return taken;
  if ((kind == OpenKind::kWriting || kind == OpenKind::kAppending) &&
      OpenElsewhere(fullName)) {
    return err::kFileAlreadyOpen;
  }
  std::unique_ptr<DosFile> file;
  if (kind == OpenKind::kReading) {
    const DosReport report =
        dos.Open(fullName, DosAccess::kRead, false, file, lookup);
    if (report == DosReport::kPathNotFound) return err::kPathNotFound;
    const int16_t code = RefusalCode(report, lookup, err::kFileNotFound);
    if (code == 0) Occupy(slot, std::move(file), fullName, path, lookup);
    return code;
  }

  // Writing asks for write access; binary access and appending for read and
  // write access.
  const DosAccess asked =
      kind == OpenKind::kWriting ? DosAccess::kWrite : DosAccess::kReadWrite;
  const bool truncate = kind == OpenKind::kWriting;
  // Any other refusal, of the open, the creation or the second open; a
  // device-level error is the code the lookup met.
  auto other = [kind, &lookup](DosReport report) -> int16_t {
    if (report == DosReport::kDeviceError) return lookup.code;
    if (report == DosReport::kFileNotFound) return err::kFileNotFound;
    if (report == DosReport::kNoMoreHandles) return err::kTooManyFiles;
    if (report == DosReport::kBadName) return err::kBadFileName;
    if (kind == OpenKind::kWriting) return err::kTooManyFiles;
    return err::kPathFileAccessError;
  };
  auto denied = [](DosReport report) {
    return report == DosReport::kAccessDenied ||
           report == DosReport::kSharingViolation;
  };

  DosReport report = dos.Open(fullName, asked, truncate, file, lookup);
  if (report == DosReport::kPathNotFound) return err::kPathNotFound;
  if (report == DosReport::kFileNotFound) {
    // Created, then opened again; a refusal of either (a directory gone
    // meanwhile, a lock taken) is one of the other refusals, not retried.
    const DosReport created = dos.Create(fullName, lookup);
    if (created == DosReport::kNoDirectoryEntry) return err::kTooManyFiles;
    if (denied(created)) return err::kPathFileAccessError;
    if (created != DosReport::kOk) return other(created);
    report = dos.Open(fullName, asked, truncate, file, lookup);
    if (report != DosReport::kOk) return other(report);
  }
  if (denied(report)) {
    if (kind == OpenKind::kBinary) {
      report = dos.Open(fullName, DosAccess::kWrite, false, file, lookup);
      if (denied(report)) {
        report = dos.Open(fullName, DosAccess::kRead, false, file, lookup);
      }
    } else if (kind == OpenKind::kAppending) {
      report = dos.Open(fullName, DosAccess::kWrite, false, file, lookup);
      if (report == DosReport::kOk) {
        // Write access alone cannot read for the append rule; `file`, with
        // nothing written, is closed as this returns.
        return err::kPathFileAccessError;
      }
    }
    if (report == DosReport::kSharingViolation) return err::kPermissionDenied;
    if (report == DosReport::kAccessDenied) return err::kPathFileAccessError;
  }
  if (report != DosReport::kOk) return other(report);
  Occupy(slot, std::move(file), fullName, path, lookup);
  return 0;
}

FileServices::FileServices(platform::DosFileSystem& dos)
    : state_(std::make_unique<State>(dos)) {}

FileServices::~FileServices() {
  for (State::Slot& s : state_->slots) state_->CloseSlot(s);
  // An uncommitted replacement removes its temporary file as state_ goes.
}

void FileServices::OpenForReading(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kReading);
}

void FileServices::OpenForWriting(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kWriting);
}

void FileServices::OpenForBinary(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kBinary);
}

void FileServices::OpenForAppending(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kAppending);
}

// The failures of an open slot's operations are about the slot's file; the
// slot checks themselves (52) come before and are about no file.

int32_t FileServices::Length(int16_t slot) {
  DosFile& file = state_->Open(slot);
  int64_t length = 0;
  state_->CheckLength(slot, file.Length(length));
  // Lengths are 32-bit: a file of 2 GiB or more does not fit the design's
  // sizes and is refused (Overflow) rather than taken for a wrapped length.
  if (length > INT32_MAX) {
    state_->At(slot).lookup->size = length;
    state_->FailAboutSlot(slot, err::kOverflow, DosAnswer());
  }
  return static_cast<int32_t>(length);
}

int32_t FileServices::ReadBlock(int16_t slot, uint8_t* buffer, int32_t size) {
  DosFile& file = state_->Open(slot);
  if (size <= 0) return 0;
  const std::size_t asked = static_cast<std::size_t>(size);
  std::size_t got = 0;
  state_->Check(slot, file.Read(buffer, asked, got));
  for (std::size_t i = got; i < asked; ++i) buffer[i] = 0;
  return static_cast<int32_t>(got);
}

void FileServices::WriteBlock(int16_t slot, const uint8_t* data, int32_t size) {
  DosFile& file = state_->Open(slot);
  if (size <= 0) return;
  state_->Check(slot, file.Write(data, static_cast<std::size_t>(size)));
}

int32_t FileServices::CopyBlocks(int16_t fromSlot, int16_t toSlot,
                                 int32_t size) {
  DosFile& from = state_->Open(fromSlot);
  DosFile& to = state_->Open(toSlot);
  if (fromSlot == toSlot) Raise(err::kBadFileNameOrNumber);
  if (size <= 0) return 0;
  platform::CopyReport copy;
  from.CopyTo(to, static_cast<std::size_t>(size), copy);
  // A failure is about the file that was being read or written.
  state_->Check(copy.writing ? toSlot : fromSlot, copy.answer);
  return static_cast<int32_t>(copy.moved);
}

void FileServices::Flush(int16_t slot) {
  DosFile& file = state_->Open(slot);
  state_->Check(slot, file.Flush());
}

void FileServices::WriteLine(int16_t slot, const Text& text) {
  DosFile& file = state_->Open(slot);
  Text line = text;
  line += "\r\n";
  state_->Check(slot, file.Write(reinterpret_cast<const uint8_t*>(line.data()),
                                 line.size()));
}

int16_t FileServices::ReadByte(int16_t slot) {
  DosFile& file = state_->Open(slot);
  uint8_t byte = 0;
  std::size_t got = 0;
  state_->Check(slot, file.Read(&byte, 1, got));
  return got == 0 ? int16_t{-1} : int16_t{byte};
}

int16_t FileServices::PeekByte(int16_t slot) {
  DosFile& file = state_->Open(slot);
  uint8_t byte = 0;
  bool atEnd = false;
  state_->Check(slot, file.Peek(byte, atEnd));
  return atEnd ? int16_t{-1} : int16_t{byte};
}

void FileServices::Close(int16_t slot) {
  State::CheckRange(slot);
  const DosAnswer answer = state_->CloseSlot(state_->At(slot));
  if (!answer.ok()) state_->CheckClosed({slot, answer});
}

void FileServices::CloseAllQuietly() noexcept {
  state_->CloseSlots([](const State::Slot&) { return true; });
}

void FileServices::CloseAll() {
  // Every slot is closed; the first failure is raised afterwards.
  state_->CheckClosed(
      state_->CloseSlots([](const State::Slot&) { return true; }));
}

void FileServices::Delete(const Text& pattern) {
  state_->DeleteMatching(pattern, false);
}

void FileServices::CheckDelete(const Text& pattern) {
  state_->DeleteMatching(pattern, true);
}

HostLookup FileServices::Locate(const Text& name) const {
  return state_->dos.Locate(name, NameUse::kOpen);
}

void FileServices::RaiseAboutFile(const ErrorCode& failure,
                                  const Text& name) const {
  RaiseAbout(failure,
             driver::AboutLookup(
                 name, state_->LookupOf(name, NameUse::kOpen, HostLookup()),
                 failure.code()));
}

void FileServices::CreateReplacement(const Text& destPath, int16_t slot) {
  HostLookup lookup;
  // In place of opening the welcome file for writing: the same name checks
  // and already-open test.
  Text fullName;
  int16_t code = state_->dos.FullName(destPath, NameUse::kOpen, fullName);
  if (code == 0) code = state_->FreeCode(slot);
  if (code == 0 && state_->OpenElsewhere(fullName)) {
    code = err::kFileAlreadyOpen;
  }
  if (code == 0) {
    DiscardReplacement();
    std::unique_ptr<DosFile> file;
    const DosReport report = state_->dos.CreateReplacement(
        fullName, state_->replacement, file, lookup);
    code = report == DosReport::kPathNotFound
               ? err::kPathNotFound
               : RefusalCode(report, lookup, err::kPathFileAccessError);
    if (code == 0) {
      state_->replacementName = destPath;
      state_->Occupy(slot, std::move(file), state_->replacement->fullName(),
                     destPath, state_->replacement->lookup(),
                     state_->replacement->hostPath());
      return;
    }
  }
  state_->FailAboutName(code, destPath, NameUse::kOpen, lookup);
}

void FileServices::OpenReplacementForAppending(int16_t slot) {
  state_->CheckFree(slot);
  if (!state_->replacement) Raise(err::kBadFileNameOrNumber);
  const Text& fullName = state_->replacement->fullName();
  const std::string hostPath = state_->replacement->hostPath();
  const HostLookup temporary = TemporaryLookup(hostPath);
  int16_t code = 0;
  std::unique_ptr<DosFile> file;
  if (state_->OpenElsewhere(fullName)) {
    code = err::kFileAlreadyOpen;
  } else {
    const DosAnswer answer = state_->replacement->Open(file);
    if (answer.report == DosReport::kDeviceError) {
      code = answer.critical;
    } else if (answer.report == DosReport::kNoMoreHandles) {
      code = err::kTooManyFiles;
    } else if (!answer.ok()) {
      code = err::kPathFileAccessError;
    }
  }
  if (code != 0) State::Fail(code, state_->replacementName, temporary);
  state_->Occupy(slot, std::move(file), fullName, state_->replacementName,
                 state_->replacement->lookup(), hostPath);
  state_->PlaceForAppending(slot);
}

void FileServices::CommitReplacement() {
  if (!state_->replacement) return;
  // A slot still holding the temporary file is closed first, its buffered
  // bytes written.
  const Text& temporary = state_->replacement->fullName();
  const auto first = state_->CloseSlots([&temporary](const State::Slot& s) {
    return s.file && s.fullName == temporary;
  });
  if (first.first != 0) {
    DiscardReplacement();
    state_->CheckClosed(first);
  }
  std::unique_ptr<platform::Replacement> replacement =
      std::move(state_->replacement);
  if (replacement->Commit() != DosReport::kOk) {
    const HostLookup& lookup = replacement->lookup();
    State::Fail(lookup.code, state_->replacementName, lookup);
  }
}

void FileServices::DiscardReplacement() {
  if (!state_->replacement) return;
  for (State::Slot& s : state_->slots) {
    if (s.file && s.fullName == state_->replacement->fullName()) {
      s.file->Abandon();
      s.file.reset();
      s.fullName.clear();
    }
  }
  state_->replacement.reset();  // removes the temporary file
}

}  // namespace morlaven::driver
