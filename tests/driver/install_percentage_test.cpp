// The progress percentage: extended-precision rounding, computed exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "driver/install.h"
#include "platform/error.h"
#include "tests/support/error_code.h"

namespace morlaven::driver {
namespace {

struct Case {
  int32_t copied;
  int32_t total;
  int16_t expected;
};

TEST(Percentage, RoundsTheQuotientBeforeMultiplying) {
  const Case cases[] = {
      {795, 1500, 52},  // 0.53 rounds below its value: 52, not 53
      {570, 1000, 57},  // a 53-bit mantissa would give 56
      {15, 16, 93},    {16, 16, 100},
      {1, 1, 100},     {0, 16, 0},
      {1, 3, 33},      {2, 3, 66},
      {1, 2, 50},      {99, 100, 99},
      {7, 100, 7},     {2147483646, 2147483647, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Percentage(c.copied, c.total), c.expected)
        << c.copied << " of " << c.total;
  }
}

TEST(Percentage, ZeroOfZeroIsAnInvalidOperation) {
  EXPECT_EQ(test::CodeOf([] { Percentage(0, 0); }), 6);
}

TEST(Percentage, SequenceOfTheCopies) {
  // What a copy in 15-byte blocks shows after each block.
  auto shown = [](int32_t total) {
    std::vector<int16_t> seen;
    int32_t copied = 0;
    do {
      copied += std::min<int32_t>(15, total - copied);
      seen.push_back(Percentage(copied, total));
    } while (copied < total);
    return seen;
  };
  EXPECT_EQ(shown(16), (std::vector<int16_t>{93, 100}));
  EXPECT_EQ(shown(1), (std::vector<int16_t>{100}));
  const std::vector<int16_t> of1500 = shown(1500);
  ASSERT_EQ(of1500.size(), 100u);
  EXPECT_EQ(of1500[52], 52);  // after the 53rd block, 795 bytes
}

#if LDBL_MANT_DIG == 64
// Where long double is the 64-bit-mantissa format, it must agree with the
// integer computation everywhere.
TEST(Percentage, AgreesWithExtendedPrecisionHardware) {
  for (int32_t total : {1, 7, 16, 100, 999, 1000, 1500, 4096, 65537, 3000000}) {
    for (int32_t copied = 0; copied <= total;
         copied += std::max<int32_t>(1, total / 5000)) {
      volatile long double q = static_cast<long double>(copied) / total;
      volatile long double p = q * 100.0L;
      ASSERT_EQ(Percentage(copied, total), static_cast<int16_t>(std::floor(p)))
          << copied << " of " << total;
    }
  }
}
#endif

}  // namespace
}  // namespace morlaven::driver
