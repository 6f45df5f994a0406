// Date and weekday services and the delimited field lookup.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "calendar/dates.h"
#include "calendar/fields.h"
#include "platform/date.h"
#include "platform/error.h"
#include "tests/error_code.h"

namespace morlaven::calendar {
namespace {

using platform::FixedDateService;
using platform::SystemDate;

// Checks the date services and the field lookup against fixed inputs, so no result depends on the
// day the tests run. A FixedDateService supplies the date for the weekday number and the date
// text, and that text is also fed back through SplitDate. The lookup tests share a case table type
// and a helper that compares the 1-based start and the length. Many expected values record 8-bit
// or 16-bit wrapping, and odd-looking numbers in the tables are deliberate results of it.
TEST(WeekdayNumber, CountsFromSundayAsOne) {
  // Sunday 7 July 1991 .. Saturday 13 July 1991.
  for (uint8_t dosWeekday = 0; dosWeekday <= 6; ++dosWeekday) {
    // Day and weekday advance together, from the 7th with 0 to the 13th with 6, so each date
    // carries its true weekday.
    FixedDateService date(
        SystemDate{1991, 7, static_cast<uint8_t>(7 + dosWeekday), dosWeekday});
    int16_t weekday = -99;
    WeekdayNumber(date, weekday);
    // The conversion to int makes the message print a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(weekday, dosWeekday + 1) << "DOS weekday " << int{dosWeekday};
  }
}

// The fourth number of each date is its weekday, which does not appear in the text. Single-digit
// months and days gain a leading zero, which keeps the length at the 10 that SplitDate needs for a
// four-digit year.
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

// The year comes back unchanged because the text has 10 characters and 2026 is above 1900, so
// nothing is added.
TEST(TodayDate, SplitsBackIntoTheSameDate) {
  FixedDateService date(SystemDate{2026, 12, 22, 2});
  int16_t month = 0, day = 0, year = 0;
  SplitDate(month, day, year, TodayDate(date));
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 22);
  EXPECT_EQ(year, 2026);
}

// A digit is the character code less 48, kept to 8 bits: a blank is 32 - 48 = -16, hence 240, and
// " 7" gives 240 * 10 + 7 = 2407. In a four-digit year the first three digits are also cut to 8
// bits before the last is added: "2600" gives 260, kept as 4, then 4 * 10 + 0 = 40, and 1900 is
// added because 40 is not above 1900.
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
  // A lone character counts as units, not tens, so the month is 1 rather than 10. The absent day
  // reads as 0, and the absent year as 0 plus 1900.
  SplitDate(month, day, year, "1");
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(year, 1900);
}

// The seven names and six commas take 56 characters, which puts the position just past the end at
// 57.
const std::string kWeekdays =
    "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday";

// One call and its expected result; start counts from 1, and length 0 stands for an empty field as
// well as a missing one.
struct FieldCase {
  std::string list;
  std::string delimiter;
  int16_t n;
  int16_t start, length;
};

// The starting -99 matches no expected value, so a result that is never written cannot pass by
// chance.
void ExpectFields(const FieldCase* first, const FieldCase* last) {
  for (const FieldCase* c = first; c != last; ++c) {
    int16_t start = -99, length = -99;
    FindField(c->list, c->delimiter, c->n, start, length);
    EXPECT_EQ(start, c->start) << '"' << c->list << "\" n " << c->n;
    EXPECT_EQ(length, c->length) << '"' << c->list << "\" n " << c->n;
  }
}

// n is reduced to its low 8 bits before it is compared: 257 becomes 1 and finds Sunday, while 256
// becomes 0 and finds nothing among seven fields.
TEST(FindField, NamesEveryWeekday) {
  const FieldCase cases[] = {
      {kWeekdays, ",", 1, 1, 6},     {kWeekdays, ",", 2, 8, 6},
      {kWeekdays, ",", 3, 15, 7},    {kWeekdays, ",", 4, 23, 9},
      {kWeekdays, ",", 5, 33, 8},    {kWeekdays, ",", 6, 42, 6},
      {kWeekdays, ",", 7, 49, 8},    {kWeekdays, ",", 8, 57, 0},
      {kWeekdays, ",", 0, 57, 0},    {kWeekdays, ",", -1, 57, 0},
      {kWeekdays, ",", 256, 57, 0},  {kWeekdays, ",", 257, 1, 6},
      {kWeekdays, ",", 263, 49, 8},  {kWeekdays, ",", -32768, 57, 0},
      {kWeekdays, ",", -249, 49, 8},  // low 8 bits 7
  };
  ExpectFields(std::begin(cases), std::end(cases));

  const std::string names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};
  for (int16_t n = 1; n <= 7; ++n) {
    int16_t start = 0, length = 0;
    FindField(kWeekdays, ",", n, start, length);
    // substr counts from 0 and start from 1, hence the subtraction.
    EXPECT_EQ(kWeekdays.substr(static_cast<size_t>(start - 1),
                               static_cast<size_t>(length)),
              names[n - 1]);
  }
}

// A trailing comma opens one more empty field: "a,b," has a third at 5, just past its 4
// characters. Asking for a fourth gives the same answer, so the result cannot tell the two apart.
TEST(FindField, EmptyFieldsAndMissingFields) {
  const FieldCase cases[] = {
      {"a,,b", ",", 2, 3, 0},
      {"a,,b", ",", 3, 4, 1},
      {"a,,b", ",", 4, 5, 0},
      {"abc", ",", 1, 1, 3},
      {"abc", ",", 2, 4, 0},
      {"a,b,", ",", 2, 3, 1},
      {"a,b,", ",", 3, 5, 0},
      {"a,b,", ",", 4, 5, 0},
      {",a", ",", 1, 1, 0},
      {",a", ",", 2, 2, 1},
      {",", ",", 1, 1, 0},
      {",", ",", 2, 2, 0},
      {"", ",", 1, 1, 0},
      {"", ",", 0, 1, 0},
      {"", ",", -5, 1, 0},
      // only the delimiter's first character separates
      {"a;b,c", ";,", 2, 3, 3},
      {"a;b,c", ";,", 1, 1, 1},
  };
  ExpectFields(std::begin(cases), std::end(cases));
}

// The odd starting values show which result is written: start keeps 1234, while length changes
// from 55 to -1.
TEST(FindField, EmptyDelimiterLeavesStartUntouched) {
  for (const std::string list : {"", "a,b", "Sunday,Monday"}) {
    int16_t start = 1234, length = 55;
    FindField(list, "", 1, start, length);
    EXPECT_EQ(start, 1234) << '"' << list << '"';
    EXPECT_EQ(length, -1) << '"' << list << '"';
  }
}

TEST(FindField, FieldCounterWrapsAfter255) {
  // 300 fields "f1,f2,...": n 0 and 256 find the 256th, n 1 still the first.
  std::string list;
  for (int i = 1; i <= 300; ++i) {
    if (i > 1) list += ',';
    list += 'f' + std::to_string(i);
  }
  // Returns the field's text rather than its position, so the checks below can name the field that
  // was found.
  auto field = [&](int16_t n) {
    int16_t start = 0, length = 0;
    FindField(list, ",", n, start, length);
    return list.substr(static_cast<size_t>(start - 1),
                       static_cast<size_t>(length));
  };
  EXPECT_EQ(field(0), "f256");
  EXPECT_EQ(field(256), "f256");
  EXPECT_EQ(field(255), "f255");
  EXPECT_EQ(field(1), "f1");
  EXPECT_EQ(field(257), "f1");
  EXPECT_EQ(field(44), "f44");  // 300 is 44 in 8 bits: the first match wins
}

// Start must fit in an int16_t, whose largest value is 32767. Asking for a missing field 2 puts
// start one past the end: 32766 characters still fit, 32767 raise the overflow error.
TEST(FindField, PositionsBeyond16BitsOverflow) {
  // The longest list whose end still has a 16-bit position, and one more.
  const std::string fits(32766, 'x');
  int16_t start = 0, length = 0;
  FindField(fits, ",", 2, start, length);
  EXPECT_EQ(start, 32767);
  EXPECT_EQ(length, 0);

  const std::string longer(32767, 'x');
  // Clearing both results keeps values from the previous call from passing for this one's.
  start = 0;
  length = 0;
  FindField(longer + ",tail", ",", 1, start, length);  // field 1 still fits
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 32767);
  EXPECT_EQ(test::CodeOf([&] { FindField(longer, ",", 2, start, length); }),
            err::kOverflow);
}

}  // namespace
}  // namespace morlaven::calendar
