#pragma once
// Host files opened on descriptors, one path component at a time, so that
// nothing swapped in between a look and a use gets through, and each step
// made with the rights of whoever could have put what it meets there
// (fs_identity.h): what lies in, or is reached through, a directory that
// another user can write is looked up, opened and made with that user's
// rights, and the kernel checks them. A symlink is followed only when the
// run's effective user, root, or the owner of the directory that holds it
// owns it (the rule the kernel applies to links in sticky directories,
// applied to every directory); root's and the run's user's own links are
// followed with the rights the directory was reached with, the directory
// owner's with that owner's. A file to be used is checked for its type on a
// path descriptor before it is opened, and opened without blocking.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs_identity.h"

namespace morlaven::platform {

// Why a path was refused (with EACCES).
struct OpenRefusal {
  enum class Why : uint8_t {
    kNone,
    kLink,          // a link whose owner the rule does not trust
    kDanglingLink,  // a link to a missing file, which is never created
    kNotAFile,      // a FIFO, device, socket or directory where a file is used
    kNoIdentity,    // the rights it must be used with cannot be taken
  };
  Why why = Why::kNone;
  uid_t linkOwner = 0;  // kLink
  mode_t type = 0;      // kNotAFile: the S_IFMT bits of what is there
  FsIdentity who;       // kNoIdentity: the identity that could not be taken
  // Set by Open when a failure came from a look on the way (an entry or a
  // directory that could not be looked at), not from the open itself.
  bool looking = false;
};

// The note of a refusal for the standard-error line ("a link owned by
// USER, not followed"); empty for none.
std::string RefusalNote(const OpenRefusal& refusal);

// A directory open for reading, reached by the rule, with the identities
// its entries are used with.
struct HeldDirectory {
  int fd = -1;               // O_RDONLY | O_DIRECTORY, close-on-exec
  std::string name;          // the entry's name in it (may be missing)
  bool throughLink = false;  // the last component was a link
  FsIdentity dirWho;         // what is made, renamed and removed there
  FsIdentity entryWho;       // what the entry `name` is used with
};

class TrustedPaths {
 public:
  TrustedPaths() = default;

  // From now on every directory an absolute path reaches without a link is
  // held open, and later walks start from the deepest one held: the board
  // is resolved once, and a directory swapped on the way afterwards is not
  // followed. Copies share what is held.
  void HoldDirectories();

  // Opens `path` with `flags` (open(2)'s, O_CREAT with `mode`): with
  // `plainOnly` only a regular file. The descriptor is close-on-exec and
  // blocking unless `flags` asks otherwise. -1 with errno set on failure;
  // EACCES with `refusal` set when a link, a file's type or the identity
  // it needs is refused. `opened`, where given, gets the descriptor's stat.
  int Open(const std::string& path, int flags, mode_t mode, bool plainOnly,
           OpenRefusal& refusal, struct stat* opened = nullptr) const;

  // The directory holding the entry `path` ends at once its links are
  // followed (with `followLast` false, the last component's own), and the
  // entry's name in it. A link to a missing entry is refused. 0, or -1
  // with errno set on failure.
  int OpenHolder(const std::string& path, HeldDirectory& held,
                 OpenRefusal& refusal, bool followLast = true) const;

  // stat(2) of `path` with its links followed by the rule: 0, or -1 with
  // errno set (EACCES with `refusal` for a refused link).
  int Stat(const std::string& path, struct stat& st,
           OpenRefusal& refusal) const;

  // The names in the directory `path` ("." and ".." left out), read on a
  // descriptor opened by the rule. A held directory's names are kept and
  // given again while its change and modification times stay as they were
  // when they were read (one fstat tells): every entry made, renamed or
  // removed there, by this run or another, moves them. 0, or -1 with errno
  // set (EACCES with `refusal` as Open); `reading` tells that the
  // directory was open and reading it failed.
  int List(const std::string& path, std::vector<std::string>& names,
           OpenRefusal& refusal, bool& reading) const;

  // The names of the directory open as `dirFd`, read from the kernel in
  // large pieces ("." and ".." left out): 0, or -1 with errno set.
  static int ReadNames(int dirFd, std::vector<std::string>& names);

  // The host path of an open descriptor (from /proc/self/fd); empty when
  // it cannot be told.
  static std::string PathOf(int fd);

 private:
  struct Walked;
  struct HeldDir;
  // The directories held, by their absolute path as walked.
  std::shared_ptr<std::map<std::string, HeldDir>> held_;
  // Starts `walked` at the deepest held directory of `parts` (the path's
  // components), dropping those from `todo`: the components it covers,
  // 0 where none is held.
  // The held directory of the absolute `path` as written; nullptr where it
  // is not held.
  HeldDir* HeldAt(const std::string& path) const;
  std::size_t StartHeld(const std::vector<std::string>& parts,
                        std::vector<std::string>& todo, Walked& walked) const;
  // Holds the directory open as `fd` by `key`: true when the held
  // directories took the descriptor over (the caller then only borrows it).
  bool Hold(const std::string& key, int fd, const struct stat& st,
            const FsIdentity& reached) const;
  int Walk(const std::string& path, Walked& walked, OpenRefusal& refusal,
           bool followLast = true) const;
};

}  // namespace morlaven::platform
