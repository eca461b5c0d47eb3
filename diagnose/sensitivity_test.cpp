#include "diagnose/sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "diagnose/diagnosis.h"

namespace {

cv::Mat scalar(double information) {
  return cv::Mat(1, 1, CV_64F, cv::Scalar(information));
}

// Four times the information halves the size the test needs; a focal
// length's or a side's tolerance keeps it from shrinking below kSigmas of
// the tolerance, however many images; too few degrees of freedom find
// nothing.
TEST(DetectableSizes, ShrinkWithInformationDownToTheTolerance) {
  const double one = detectableSizes(scalar(1e4), scalar(1e4), {}, 200, 130)[0];
  const double four =
      detectableSizes(scalar(4e4), scalar(4e4), {}, 200, 130)[0];
  EXPECT_NEAR(four, one / 2, 1e-12 * one);
  const double tolerated =
      detectableSizes(scalar(1e12), scalar(1e12), {}, 200, 130, 0.005)[0];
  EXPECT_NEAR(tolerated, kSigmas * 0.005, 1e-6);
  EXPECT_TRUE(std::isinf(
      detectableSizes(scalar(1e4), scalar(1e4), {}, kMinCureDof - 1, 5)[0]));
}

// A rival that explains most of a fault bounds the size from below only
// where it would itself pass its test; one the fault lends nothing to
// bounds nothing.
TEST(DetectableSizes, ARivalBoundsOnlyWhereItStands) {
  const cv::Mat tested = scalar(1e4);
  const double alone = detectableSizes(tested, tested, {}, 200, 130)[0];
  RivalInformation mimic;
  mimic.causeGiven = scalar(1e2);  // the rival explains 99 % of it
  mimic.parameters = 1;
  const double named = detectableSizes(tested, tested, {mimic}, 200, 130)[0];
  EXPECT_GT(named, 3 * alone);
  RivalInformation unrelated;
  unrelated.causeGiven = tested;  // lent nothing
  unrelated.parameters = 3;
  EXPECT_EQ(detectableSizes(tested, tested, {unrelated}, 200, 130)[0], alone);
  // A scalar rival with a wide tolerance of its own never stands at the
  // sizes where it would beat the cause.
  RivalInformation tolerant = mimic;
  tolerant.own = 1e4;
  tolerant.tolerance = 1;
  EXPECT_EQ(detectableSizes(tested, tested, {tolerant}, 200, 130)[0], alone);
}

}  // namespace
