// The router's counters as totals that never go back: resets, gaps and bad readings.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "status/figure_count.h"

namespace {

constexpr int64_t kNone = kFigureNone;

struct TotalsCase {
  const char* what;
  std::vector<int64_t> readings;   // the CRC down counter at each step
  uint64_t total;                  // the total after them
  bool seen;
};
void PrintTo(const TotalsCase& c, std::ostream* os) { *os << c.what; }

class Totals : public ::testing::TestWithParam<TotalsCase> {};

// The total of one counter after a sequence of readings; the other counters and
// the gauges beside it stay untouched.
TEST_P(Totals, AfterReadings) {
  FigureTotals t;
  FigureTotalsInit(&t);
  uint64_t before = 0;
  for (int64_t r : GetParam().readings) {
    LineFigures f;
    LineFiguresClear(&f);
    f.value[static_cast<int>(Figure::kCrcDown)] = r;
    f.value[static_cast<int>(Figure::kSnrMarginDown)] = 61;   // a gauge: no total
    FigureTotalsStep(&t, f);
    const uint64_t now = t.total[static_cast<int>(Figure::kCrcDown)];
    EXPECT_GE(now, before) << "the total went back";
    before = now;
  }
  EXPECT_EQ(t.total[static_cast<int>(Figure::kCrcDown)], GetParam().total);
  EXPECT_EQ(FigureTotalsSeen(t, Figure::kCrcDown), GetParam().seen);
  EXPECT_FALSE(FigureTotalsSeen(t, Figure::kSnrMarginDown));
  EXPECT_FALSE(FigureTotalsSeen(t, Figure::kCrcUp));
  EXPECT_EQ(t.total[static_cast<int>(Figure::kCrcUp)], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Totals,
    ::testing::Values(TotalsCase{"never shown", {kNone, kNone}, 0, false},
                      TotalsCase{"first reading as it stands", {40}, 40, true},
                      TotalsCase{"increases added", {40, 45, 45, 52}, 52, true},
                      TotalsCase{"a reset starts again from 0", {40, 52, 3, 10}, 62, true},
                      TotalsCase{"a reset to 0", {40, 0, 0, 7}, 47, true},
                      TotalsCase{"not shown for a while holds", {40, kNone, kNone, 44}, 44, true},
                      TotalsCase{"a reset while not shown", {40, kNone, 5}, 45, true},
                      TotalsCase{"a negative reading is no reading", {40, -3, 41}, 41, true},
                      TotalsCase{"held at the top", {INT64_MAX, 0, INT64_MAX, 0, INT64_MAX}, UINT64_MAX, true}));

struct IncreaseCase {
  int64_t last, value, increase;
};

TEST(FigureIncrease, Table) {
  const IncreaseCase cases[] = {
      {kNone, 5, 0}, {5, kNone, 0}, {5, 9, 4}, {9, 9, 0}, {9, 2, 2}, {9, 0, 0},
      {-1, 5, 0},    {5, -1, 0},    {0, INT64_MAX, INT64_MAX}, {INT64_MAX, 1, 1},
  };
  for (const IncreaseCase& c : cases) {
    EXPECT_EQ(FigureIncrease(c.last, c.value), c.increase) << c.last << " then " << c.value;
  }
}

}  // namespace
