#pragma once
// The lock test of the file services: a conflicting flock(2) lock of
// another process.

#include <string>

namespace morlaven::platform {

// The lock test: a conflicting flock(2) lock of another process. Nothing
// is held afterwards, so the slots of this process never conflict.
bool LockedByOther(int fd, bool forWriting);

// The same for the file at a host path, opened for the test.
bool LockedByOther(const std::string& path);

}  // namespace morlaven::platform
