#include "fit/statistics.h"

#include <gtest/gtest.h>

namespace {

// Quantiles from the published tables of the F distribution (and, for
// d1 = 1, the square of Student's t: t(0.9975, 1000) = 2.8133).
TEST(Fisher, QuantilesMatchTheTables) {
  struct Row {
    double probability, d1, d2, quantile;
  };
  for (const Row& r : {Row{0.95, 1, 10, 4.9646}, Row{0.99, 3, 20, 4.9382},
                       Row{0.999, 2, 15, 11.339}, Row{0.95, 30, 30, 1.8409},
                       Row{0.995, 1, 1000, 7.9147}}) {
    const double q = fisherQuantile(r.probability, r.d1, r.d2);
    EXPECT_NEAR(q, r.quantile, 2e-4 * r.quantile)
        << r.probability << " " << r.d1 << " " << r.d2;
    EXPECT_NEAR(fisherCdf(q, r.d1, r.d2), r.probability, 1e-9);
  }
  EXPECT_EQ(fisherCdf(0, 3, 4), 0);
  EXPECT_EQ(fisherCdf(-1, 3, 4), 0);
}

}  // namespace
