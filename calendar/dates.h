#pragma once
// Date and weekday services, from the DOS date service.
// The system's own: 16-bit arguments taken by reference (a routine reads
// and writes its caller's variables), kept as they are (ARCHITECTURE.md).

#include <cstdint>

#include "platform/pc/date.h"
#include "platform/text.h"

namespace morlaven::calendar {

// 1 = Sunday .. 7 = Saturday.
void WeekdayNumber(platform::DateService& date, int16_t& weekday);
// MM-DD-YYYY.
Text TodayDate(platform::DateService& date);
// Month from characters 1-2, day from 4-5, year from 7-10 when dateText is
// exactly 10 characters long, else from 7-8; a year of 1900 or less has 1900
// added. Each character counts its code minus 48 in 8 bits, on a value cut
// to 8 bits before each step, so nothing is rejected.
// Callers pass at least 8 characters; characters missing from a shorter
// text are not read.
void SplitDate(int16_t& month, int16_t& day, int16_t& year,
               const Text& dateText);

}  // namespace morlaven::calendar
