#include "calendar/dates.h"

#include <cstddef>

namespace morlaven::calendar {

namespace {

// Reads `count` characters from position `first` (counted from 0) the way
// the date routine always has: the value so far is cut to its low 8 bits
// before it is multiplied by 10, and each character adds its code minus 48,
// also cut to 8 bits. Nothing is rejected: "/" adds 255, a blank 240.
// Characters beyond the end of the text are not read.
int16_t ReadDateNumber(const Text& text, size_t first, size_t count) {
  int16_t value = 0;
  for (size_t i = first; i < first + count && i < text.size(); ++i) {
    const auto low = static_cast<uint8_t>(value);
    const auto digit =
        static_cast<uint8_t>(static_cast<unsigned char>(text[i]) - 48u);
    value = static_cast<int16_t>(low * 10 + digit);
  }
  return value;
}

// Two decimal digits, with a leading zero below 10.
Text TwoDigits(unsigned value) {
  return {static_cast<char>('0' + value / 10u % 10u),
          static_cast<char>('0' + value % 10u)};
}

}  // namespace

void WeekdayNumber(platform::DateService& date, int16_t& weekday) {
  weekday = static_cast<int16_t>(date.Today().weekday + 1);
}

Text TodayDate(platform::DateService& date) {
  const platform::SystemDate today = date.Today();
  // The century is written out from the year's range, then its last two
  // digits: the date service reports 1980-2099 only.
  const unsigned century = today.year < 2000 ? 19u : 20u;
  const unsigned yearOfCentury = today.year % 100u;
  return TwoDigits(today.month) + "-" + TwoDigits(today.day) + "-" +
         TwoDigits(century) + TwoDigits(yearOfCentury);
}

void SplitDate(int16_t& month, int16_t& day, int16_t& year,
               const Text& dateText) {
  month = ReadDateNumber(dateText, 0, 2);
  day = ReadDateNumber(dateText, 3, 2);
  // Only a text of exactly 10 characters has a four-digit year; one that is
  // longer is read as MM-DD-YY.
  int16_t value = ReadDateNumber(dateText, 6, dateText.size() == 10 ? 4 : 2);
  if (value <= 1900) value = static_cast<int16_t>(value + 1900);
  year = value;
}

}  // namespace morlaven::calendar
