#include "platform/error.h"

namespace morlaven {

ErrorCode::ErrorCode(int16_t code, FailureDetail detail)
    : code_(code),
      detail_(std::make_shared<const FailureDetail>(std::move(detail))) {}

const char* ErrorCode::what() const noexcept { return StandardMessage(code_); }

void Raise(int16_t code) { throw ErrorCode(code); }

void Raise(int16_t code, FailureDetail detail) {
  throw ErrorCode(code, std::move(detail));
}

void RaiseAbout(const ErrorCode& failure, const Text& dosName,
                const std::string& hostPart) {
  const FailureDetail* had = failure.detail();
  if (had != nullptr && !had->dosName.empty()) throw failure;
  FailureDetail detail;
  if (had != nullptr) detail = *had;
  detail.dosName = dosName;
  detail.hostPart = hostPart;
  throw ErrorCode(failure.code(), std::move(detail));
}

}  // namespace morlaven
