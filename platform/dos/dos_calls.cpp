/*
 * Asks the installed hook about a host operation and raises its non-zero answer; without a hook,
 * nothing happens.
 */
#include "platform/dos/dos_calls.h"

#include "platform/error.h"

namespace morlaven::platform {

void FaultSeam::CheckFault(DosOperation operation,
                           const std::string& hostPath) const {
  if (!hook_) return;
  const int16_t code = hook_(operation, hostPath);
  if (code != 0) Raise(code);
}

}  // namespace morlaven::platform
