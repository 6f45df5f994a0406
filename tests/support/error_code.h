#pragma once
// The error code an action raises, for tests of what the code raises.

#include <functional>

#include "platform/error.h"

namespace morlaven::test {

// The error code an action raises, 0 when it raises none.
inline int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ErrorCode& error) {
    return error.code();
  }
  return 0;
}

}  // namespace morlaven::test
