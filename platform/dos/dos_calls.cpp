/*
 * Asks the fault hook about a host operation and hands a non-zero code to Raise.
 */
#include "platform/dos/dos_calls.h"

#include "platform/error.h"

namespace morlaven::platform {

void FaultSeam::CheckFault(DosOperation operation,
                           const std::string& hostPath) const {
  const int16_t code = Fault(operation, hostPath);
  if (code != 0) Raise(code);
}

}  // namespace morlaven::platform
