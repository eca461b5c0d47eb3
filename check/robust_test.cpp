#include "check/robust.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "check/parallel.h"

namespace {

TEST(Statistics, MedianAndNearestRankPercentile) {
  EXPECT_EQ(median({}), 0);
  EXPECT_EQ(median({3}), 3);
  EXPECT_EQ(median({4, 1, 3}), 3);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  std::vector<double> hundred;
  for (int k = 100; k >= 1; --k) hundred.push_back(k);
  EXPECT_EQ(percentile(hundred, 0.95), 95);
  EXPECT_EQ(percentile({1, 2, 3}, 0.95), 3);
  EXPECT_EQ(percentile({7}, 0.95), 7);
  EXPECT_EQ(percentile({}, 0.95), 0);
}

// Indices of the errors above their set's outlier limit.
std::vector<size_t> aboveLimit(const std::vector<double>& errors) {
  const double limit = outlierLimit(errors);
  std::vector<size_t> above;
  for (size_t k = 0; k < errors.size(); ++k)
    if (errors[k] > limit) above.push_back(k);
  return above;
}

TEST(Outliers, LimitLeavesOnlyWhatStandsFarAboveTheRest) {
  // Spread like real leave-one-out errors (a Rayleigh-like tail), none above.
  std::vector<double> clean;
  for (int k = 0; k < 80; ++k)
    clean.push_back(1e-4 * std::sqrt(-2 * std::log((k + 0.5) / 80)));
  EXPECT_EQ(aboveLimit(clean), std::vector<size_t>{});

  std::vector<double> one = clean;
  one[17] = 10 * median(clean);
  EXPECT_EQ(aboveLimit(one), std::vector<size_t>{17});

  // All equal: the MAD is 0, and the multiple of the median still guards.
  EXPECT_EQ(aboveLimit(std::vector<double>(10, 1e-4)), std::vector<size_t>{});
  EXPECT_EQ(aboveLimit({}), std::vector<size_t>{});
}

TEST(ParallelFor, RunsEveryIndexOnceOnAnyNumberOfThreads) {
  for (const int threads : {1, 3, 8, 64}) {
    std::vector<std::atomic<int>> runs(37);
    parallelFor(37, threads, [&](int k) { ++runs[k]; });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << threads;
  }
  parallelFor(0, 4, [](int) { FAIL(); });
}

}  // namespace
