#include "diagnose/robust_fit.h"

#include <gtest/gtest.h>

#include <string>

#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

// Robot rows moved on a synthetic cell with noisy measurements, and the
// images the robust search must keep: all but the moved rows, or all when
// the move is within the noise.
struct RobustCase {
  std::string name;
  std::vector<int> moved;          // rows moved, list index
  cv::Vec3d move{0.01, 0, 0};      // by this in the world, m
  cv::Vec3d offsetError{0, 0, 0};  // the rig's offset minus the true one, m
  int images = 16;
  bool judged = true;  // false: too few images to judge, nothing returned
  bool cut = true;     // the moved rows are outliers
};

void PrintTo(const RobustCase& c, std::ostream* out) { *out << c.name; }

class AgreeingImages : public testing::TestWithParam<RobustCase> {};

// Pixels with 0.3 px of noise and depths with 0.1 % (the a priori sigmas
// are 0.5 px and 0.25 % at 60 px), from a fixed seed; the offset, the pose
// and the side free, from the rig's offset and a start 1 cm off. A clean
// cell of 16 images loses a row at the search's level in 3 of 300 seeds;
// this seed is none of them.
TEST_P(AgreeingImages, KeepsEveryRowButTheMovedOnes) {
  const RobustCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(c.images);
  cv::RNG rng(1);
  FitData data;
  std::vector<int> use, expected;
  for (int i = 0; i < c.images; ++i) {
    Rigid3d worldFromGripper = cell.worldFromGripper[i];
    const bool moved =
        std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
    if (moved) worldFromGripper.translation += c.move;
    data.baseFromTagFrame.push_back(worldFromGripper);
    const cv::Point2d pixel = tagPixelOf(cell, i);
    data.pixel.push_back(
        {pixel.x + rng.gaussian(0.3), pixel.y + rng.gaussian(0.3)});
    data.depth.push_back(tagInCamOf(cell, i)[2] * (1 + rng.gaussian(0.001)));
    data.sidePixels.push_back(60);
    use.push_back(i);
    if (!moved || !c.cut) expected.push_back(i);
  }
  FitValues start;
  start.rvec = rotationVectorFromRotation(cell.camFromWorld.rotation);
  start.tvec = cell.camFromWorld.translation + cv::Vec3d(0.01, 0, 0);
  start.offset = cell.tagInGripper + c.offsetError;
  FitFree free;
  free.offset = free.side = true;
  const std::vector<int> agreeing =
      agreeingImages(data, use, cell.camera, start, free);
  if (!c.judged) {
    EXPECT_TRUE(agreeing.empty());
    return;
  }
  EXPECT_EQ(agreeing, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AgreeingImages,
    testing::Values(
        RobustCase{"Clean", {}}, RobustCase{"OneRowMovedTenMillimetres", {5}},
        RobustCase{
            "OneRowMovedWithTheOffsetWrong", {5}, {0.01, 0, 0}, {0.003, 0, 0}},
        RobustCase{"OneRowMovedAlongTheLineOfSight", {9}, {0, 0, 0.02}},
        RobustCase{"TwoRowsMoved", {3, 11}, {0, 0.01, 0}},
        // 0.3 mm is 0.27 px at 2 m: noise, not an outlier.
        RobustCase{"ARowMovedWithinTheNoise",
                   {5},
                   {0.0003, 0, 0},
                   {0, 0, 0},
                   16,
                   true,
                   false},
        RobustCase{"TwelveImages", {5}, {0.01, 0, 0}, {0.003, 0, 0}, 12},
        // 10 parameters: subsets of 5 images, too many for 7.
        RobustCase{"TooFewToJudge", {2}, {0.01, 0, 0}, {0, 0, 0}, 7, false}),
    testutil::byName);

}  // namespace
