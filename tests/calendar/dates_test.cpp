// Date and weekday services.

#include "calendar/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/pc/date.h"
#include "tests/support/error_code.h"

namespace morlaven::calendar {
namespace {

using platform::FixedDateService;
using platform::SystemDate;

TEST(WeekdayNumber, CountsFromSundayAsOne) {
  // Sunday 7 July 1991 .. Saturday 13 July 1991.
  for (uint8_t dosWeekday = 0; dosWeekday <= 6; ++dosWeekday) {
    FixedDateService date(
        SystemDate{1991, 7, static_cast<uint8_t>(7 + dosWeekday), dosWeekday});
    int16_t weekday = -99;
    WeekdayNumber(date, weekday);
    EXPECT_EQ(weekday, dosWeekday + 1) << "DOS weekday " << int{dosWeekday};
  }
}

TEST(TodayDate, WritesTenCharactersMonthDayYear) {
  struct Case {
    SystemDate date;
    const char* text;
  };
  const Case cases[] = {
      {{1991, 7, 4, 4}, "07-04-1991"},   {{2000, 1, 1, 6}, "01-01-2000"},
      {{1980, 1, 1, 2}, "01-01-1980"},   {{1999, 12, 31, 5}, "12-31-1999"},
      {{2099, 12, 31, 4}, "12-31-2099"}, {{2026, 10, 9, 5}, "10-09-2026"},
  };
  for (const Case& c : cases) {
    FixedDateService date(c.date);
    EXPECT_EQ(TodayDate(date), c.text);
  }
}

TEST(TodayDate, SplitsBackIntoTheSameDate) {
  FixedDateService date(SystemDate{2026, 12, 22, 2});
  int16_t month = 0, day = 0, year = 0;
  SplitDate(month, day, year, TodayDate(date));
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 22);
  EXPECT_EQ(year, 2026);
}

TEST(SplitDate, ReadsEachCharacterAsAnEightBitDigit) {
  struct Case {
    std::string text;
    int16_t month, day, year;
  };
  const Case cases[] = {
      {"12-25-1988", 12, 25, 1988},
      {"07-04-88", 7, 4, 1988},  // two-digit year, 1900 added
      {"01-01-00", 1, 1, 1900},
      {"01-01-2000", 1, 1, 2000},
      {"12/25/88", 12, 25, 1988},     // any separator is skipped
      {"12-25-1988 ", 12, 25, 1919},  // only length 10 reads four digits
      {"01-01-1900", 1, 1, 3800},     // 1900 or less: 1900 added
      {" 7-04-88", 2407, 4, 1988},    // a blank counts 240
      {"1/-0:-88", 265, 10, 1988},    // "/" counts 255, ":" 10
      {"12-25-2559", 12, 25, 2559},   // the last year read plainly
      {"12-25-2600", 12, 25, 1940},   // 260 keeps only 4 in 8 bits
      {"99-99-9999", 99, 99, 2319},   // 999 keeps 231: 2310 + 9
      {"12-25-88xx", 12, 25, 1912},   // "x" adds 72: 952 keeps 184
  };
  for (const Case& c : cases) {
    int16_t month = -1, day = -1, year = -1;
    SplitDate(month, day, year, c.text);
    EXPECT_EQ(month, c.month) << '"' << c.text << '"';
    EXPECT_EQ(day, c.day) << '"' << c.text << '"';
    EXPECT_EQ(year, c.year) << '"' << c.text << '"';
  }
}

TEST(SplitDate, ReadsOnlyTheCharactersThatAreThere) {
  // Shorter than the callers ever pass: what is missing is not read.
  int16_t month = -1, day = -1, year = -1;
  SplitDate(month, day, year, "1");
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(year, 1900);
}

}  // namespace
}  // namespace morlaven::calendar
