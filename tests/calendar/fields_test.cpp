// The delimited field lookup.

#include "calendar/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "tests/support/error_code.h"

namespace morlaven::calendar {
namespace {

// Checks FindField, which reports where the n-th delimited field of a list lies, as a 1-based
// start and a length. Tables of lists and expected positions run through one shared helper;
// separate tests cover the empty delimiter, the 8-bit field counter and the 16-bit limit on
// positions. This list has 56 characters, so a field that is not found starts at 57 with length 0.
const std::string kWeekdays =
    "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday";

struct FieldCase {
  std::string list;
  std::string delimiter;
  int16_t n;
  int16_t start, length;
};

// Both results start at -99, which no table expects, so a value the call leaves unwritten fails
// the check. The pointer pair lets tables of different sizes share the loop.
void ExpectFields(const FieldCase* first, const FieldCase* last) {
  for (const FieldCase* c = first; c != last; ++c) {
    int16_t start = -99, length = -99;
    FindField(c->list, c->delimiter, c->n, start, length);
    EXPECT_EQ(start, c->start) << '"' << c->list << "\" n " << c->n;
    EXPECT_EQ(length, c->length) << '"' << c->list << "\" n " << c->n;
  }
}

// Only the low 8 bits of n select the field: 263 is 256 + 7 and -249 is 7 - 256, so both find
// Saturday at 49. 256 and -32768 reduce to 0 and -1 to 255, which seven fields never reach.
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
    EXPECT_EQ(kWeekdays.substr(static_cast<size_t>(start - 1),
                               static_cast<size_t>(length)),
              names[n - 1]);
  }
}

// An empty last field and a missing one look alike: in "a,b," both field 3 and field 4 give start
// 5, length 0.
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

// Length -1 is the only sign of this case, so a caller must look at it before using start.
TEST(FindField, EmptyDelimiterLeavesStartUntouched) {
  for (const std::string list : {"", "a,b", "Sunday,Monday"}) {
    int16_t start = 1234, length = 55;
    FindField(list, "", 1, start, length);
    EXPECT_EQ(start, 1234) << '"' << list << '"';
    EXPECT_EQ(length, -1) << '"' << list << '"';
  }
}

// With 300 fields the counter passes 255 and comes round to 0 at field 256, which is why n 0 finds
// something here but not in the short lists.
TEST(FindField, FieldCounterWrapsAfter255) {
  // 300 fields "f1,f2,...": n 0 and 256 find the 256th, n 1 still the first.
  std::string list;
  for (int i = 1; i <= 300; ++i) {
    if (i > 1) list += ',';
    list += 'f' + std::to_string(i);
  }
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

TEST(FindField, PositionsBeyond16BitsOverflow) {
  // The longest list whose end still has a 16-bit position, and one more.
  const std::string fits(32766, 'x');
  // The end position is the length plus one: 32766 characters give 32767, the largest int16_t, and
  // one more character would need 32768.
  int16_t start = 0, length = 0;
  FindField(fits, ",", 2, start, length);
  EXPECT_EQ(start, 32767);
  EXPECT_EQ(length, 0);

  const std::string longer(32767, 'x');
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
