/*
 * Checks the statistics, the outlier rule and the thread helper on small inputs whose answers can
 * be worked out by hand, empty ones included.
 */
#include "report/analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

TEST(Statistics, MedianAndNearestRankPercentile) {
  EXPECT_EQ(median({}), 0);
  EXPECT_EQ(median({3}), 3);
  EXPECT_EQ(median({4, 1, 3}), 3);
  // An even count averages the middle two: (2 + 3) / 2.
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  std::vector<double> hundred;
  // Filled in descending order, so the percentile has to order its input; rank 0.95 * 100 = 95
  // then holds the value 95.
  for (int k = 100; k >= 1; --k) hundred.push_back(k);
  EXPECT_EQ(percentile(hundred, 0.95), 95);
  EXPECT_EQ(percentile({1, 2, 3}, 0.95), 3);
  EXPECT_EQ(percentile({7}, 0.95), 7);
  EXPECT_EQ(percentile({}, 0.95), 0);
}

TEST(Outliers, FlagOnlyWhatStandsFarAboveTheRest) {
  // Spread like real leave-one-out errors (a Rayleigh-like tail), no flag.
  std::vector<double> clean;
  // The half step keeps the logarithm's argument above 0; the values fall from about 3.2e-4, with
  // a median near 1.2e-4.
  for (int k = 0; k < 80; ++k)
    clean.push_back(1e-4 * std::sqrt(-2 * std::log((k + 0.5) / 80)));
  for (const bool flag : flagOutliers(clean)) EXPECT_FALSE(flag);

  std::vector<double> one = clean;
  one[17] = 10 * median(clean);
  const std::vector<bool> flags = flagOutliers(one);
  for (size_t k = 0; k < flags.size(); ++k) EXPECT_EQ(flags[k], k == 17) << k;

  // All equal: the MAD is 0, and twice the median still guards.
  for (const bool flag : flagOutliers(std::vector<double>(10, 1e-4)))
    EXPECT_FALSE(flag);
  EXPECT_TRUE(flagOutliers({}).empty());
}

TEST(ParallelFor, RunsEveryIndexOnceOnAnyNumberOfThreads) {
  // 64 threads are more than the 37 indices, so some have nothing to run.
  for (const int threads : {1, 3, 8, 64}) {
    std::vector<std::atomic<int>> runs(37);
    parallelFor(37, threads, [&](int k) { ++runs[k]; });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << threads;
  }
  parallelFor(0, 4, [](int) { FAIL(); });
}

}  // namespace
