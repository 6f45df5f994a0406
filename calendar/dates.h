#pragma once
// Date and weekday services, from the DOS date service.

#include <cstdint>

#include "platform/date.h"
#include "platform/text.h"

namespace morlaven::calendar {

// 1 = Sunday .. 7 = Saturday.
void WeekdayNumber(platform::DateService& date, int16_t& weekday);
// MM-DD-YYYY.
Text TodayDate(platform::DateService& date);
void SplitDate(int16_t& month, int16_t& day, int16_t& year,
               const Text& dateText);

}  // namespace morlaven::calendar
