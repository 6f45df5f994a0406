/*
 * Gives the host's local date in the ranges SystemDate uses.
 */
#include "platform/pc/date.h"

#include <ctime>

namespace morlaven::platform {

SystemDate HostDateService::Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 1 mean February 2024.
  return SystemDate{static_cast<uint16_t>(local.tm_year + 1900),
                    static_cast<uint8_t>(local.tm_mon + 1),
                    static_cast<uint8_t>(local.tm_mday),
                    static_cast<uint8_t>(local.tm_wday)};
}

}  // namespace morlaven::platform
