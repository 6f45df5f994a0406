#pragma once
// The DOS date service.

#include <cstdint>

namespace morlaven::platform {

struct SystemDate {
  uint16_t year;    // 1980-2099
  uint8_t month;    // 1-12
  uint8_t day;      // 1-31
  uint8_t weekday;  // 0 = Sunday .. 6 = Saturday
};

class DateService {
 public:
  virtual ~DateService() = default;
  virtual SystemDate Today() = 0;
};

// The host's local date.
class HostDateService final : public DateService {
 public:
  SystemDate Today() override;
};

// A fixed date, for tests.
class FixedDateService final : public DateService {
 public:
  explicit FixedDateService(SystemDate date) : date_(date) {}
  SystemDate Today() override { return date_; }

 private:
  SystemDate date_;
};

}  // namespace morlaven::platform
