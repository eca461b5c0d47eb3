#include "check/outliers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "check/robust.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

TEST(ChiSquare, LimitsMatchTheTables) {
  // Textbook quantiles (upper 5 % and 1e-6).
  EXPECT_NEAR(chiSquareLimit(1, 0.05), 3.8415, 1e-4);
  EXPECT_NEAR(chiSquareLimit(2, 0.05), 5.9915, 1e-4);
  EXPECT_NEAR(chiSquareLimit(3, 0.05), 7.8147, 1e-4);
  EXPECT_NEAR(chiSquareLimit(2, 1e-6), 27.631, 1e-3);
  EXPECT_NEAR(chiSquareLimit(3, 1e-6), 30.664, 1e-3);
  for (const int dof : {1, 2, 3}) {
    EXPECT_NEAR(chiSquareSurvival(chiSquareLimit(dof, 1e-3), dof), 1e-3, 1e-9);
    EXPECT_EQ(chiSquareSurvival(0, dof), 1);
  }
}

// An image's noise figures: `px` across the line of sight as the pixel sees
// it, at `perPixel` robot units per px, and `depth` along it.
ImageError imageWith(double px, double perPixel, double depth = 0,
                     bool depthCounts = false) {
  ImageError e;
  e.sightPx = px;
  e.sight = px * perPixel;
  e.error = e.sight;
  e.depth = depth;
  e.depthCounts = depthCounts;
  return e;
}

// Twenty images, their disagreements spread as normal data's radii are
// (the radius of a 2-D normal of sigma 1 at 20 evenly spaced levels).
std::vector<double> normalRadii() {
  std::vector<double> radii;
  for (int k = 0; k < 20; ++k)
    radii.push_back(std::sqrt(-2 * std::log((k + 0.5) / 20)));
  return radii;
}

struct NoiseCase {
  std::string name;
  std::vector<ImageError> images;
  std::vector<int> beyond;
};

// Pixel noise of 0.05 px seen at 0.6 to 2.5 m (f 1000 px), one image at 4 m
// with a 3-sigma disagreement: its length stands far above the others',
// its pixels do not.
NoiseCase farImageOfPixelNoise() {
  NoiseCase c{"FarImageOfPixelNoise", {}, {}};
  const std::vector<double> radii = normalRadii();
  for (int k = 0; k < 20; ++k)
    c.images.push_back(
        imageWith(0.05 * radii[(k * 7) % 20], (0.6 + 0.1 * k) / 1000));
  c.images[10] = imageWith(0.15, 4.0 / 1000);
  return c;
}

// Robot noise of 0.2 mm at the tag dominating: an image at 0.3 m shows it
// as 3.3 px per mm, over 3 times as many px as the others at about 1 m,
// and its 3-sigma disagreement is 10 times their pixel scatter.
NoiseCase nearImageOfRobotNoise() {
  NoiseCase c{"NearImageOfRobotNoise", {}, {}};
  const std::vector<double> radii = normalRadii();
  for (int k = 0; k < 20; ++k) {
    const double perPixel = (0.9 + 0.01 * k) / 1000;
    c.images.push_back(
        imageWith(2e-4 * radii[(k * 7) % 20] / perPixel, perPixel));
  }
  c.images[4] = imageWith(3 * 2e-4 / 3e-4, 3e-4);
  return c;
}

// Both readings see the moved image: 2 mm at 1 m where the others show
// 0.05 px of noise.
NoiseCase movedRow() {
  NoiseCase c = farImageOfPixelNoise();
  c.name = "MovedRow";
  c.images[6] = imageWith(2.0, 1.0 / 1000);
  c.beyond = {6};
  return c;
}

// The tag measure: 3 mm too deep where the others scatter by 0.3 mm along
// the line of sight; the same figures under the sight measure pass.
NoiseCase depthAlongTheSight(bool depthCounts) {
  NoiseCase c{depthCounts ? "DepthCountedByTheTagMeasure"
                          : "DepthUncountedByTheSightMeasure",
              {},
              {}};
  const std::vector<double> radii = normalRadii();
  for (int k = 0; k < 20; ++k)
    c.images.push_back(imageWith(0.05 * radii[(k * 7) % 20], 1.0 / 1000,
                                 3e-4 * (radii[k] - 1.2), depthCounts));
  c.images[13].depth = 0.003;
  if (depthCounts) c.beyond = {13};
  return c;
}

// Exact data: every disagreement 0 but one of 1 px; the pixel floor keeps
// the zeros in and the 1 px image out. And an image without figures.
NoiseCase exactData() {
  NoiseCase c{"ExactDataAndAnUnjudgedImage",
              std::vector<ImageError>(12, imageWith(0, 1.0 / 1000)),
              {3, 8}};
  c.images[3] = imageWith(1, 1.0 / 1000);
  c.images[8] = ImageError();
  return c;
}

// gtest prints a failing case by its name.
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class BeyondNoise : public testing::TestWithParam<NoiseCase> {};

TEST_P(BeyondNoise, FlagsOnlyWhatNeitherReadingExplains) {
  const NoiseCase& c = GetParam();
  const std::vector<bool> beyond = beyondNoise(c.images);
  ASSERT_EQ(beyond.size(), c.images.size());
  std::vector<int> flagged;
  for (size_t k = 0; k < beyond.size(); ++k)
    if (beyond[k]) flagged.push_back(static_cast<int>(k));
  EXPECT_EQ(flagged, c.beyond);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeyondNoise,
                         testing::Values(farImageOfPixelNoise(),
                                         nearImageOfRobotNoise(), movedRow(),
                                         depthAlongTheSight(true),
                                         depthAlongTheSight(false),
                                         exactData()),
                         testutil::byName);

TEST(EstimateNoise, ReadsTheScatterOfNormalData) {
  // The radii of a 2-D normal of sigma 0.05 px at 1 mm per px: both
  // readings give sigma within the median's coarseness at 20 images.
  std::vector<ImageError> images;
  for (const double r : normalRadii())
    images.push_back(imageWith(0.05 * r, 1e-3, 0));
  const ImageNoise noise = estimateNoise(images);
  EXPECT_NEAR(noise.pixelSigma, 0.05, 0.005);
  EXPECT_NEAR(noise.lengthSigma, 0.05e-3, 0.005e-3);
}

// A camera beside the robot looking along world x (f 1000 px, 1280 x 960,
// no distortion): 19 tag centres 0.9 to 1.3 m away and one at 4 m, each
// seen with 0.05 px of pixel noise and 0.3 % of depth noise, the robot
// exact. `moved` is a robot row moved by `move` (world) after the capture.
struct SideCell {
  Intrinsics camera;
  CameraPose pose;
  std::vector<TagPair> pairs;
};

SideCell sideCell(int moved, const cv::Vec3d& move) {
  SideCell cell;
  cell.camera.cameraMatrix = cv::Matx33d(1000, 0, 640, 0, 1000, 480, 0, 0, 1);
  // cam x = -world y, cam y = -world z, cam z = world x.
  const cv::Matx33d camFromWorld(0, -1, 0, 0, 0, -1, 1, 0, 0);
  const cv::Vec3d centre(-1.5, 0, 0.55);
  cell.pose.camFromWorld = {camFromWorld, -(camFromWorld * centre)};
  cv::RNG rng(7);
  for (int k = 0; k < 20; ++k) {
    const double distance = k == 10 ? 4.0 : 0.9 + 0.02 * k;
    // One draw a statement: a call's argument order is the compiler's.
    const double down = rng.uniform(-0.3, 0.3);
    const double across = rng.uniform(-0.4, 0.4);
    const cv::Vec3d inCam(across * distance, down * distance, distance);
    const cv::Vec3d inWorld =
        camFromWorld.t() * inCam + cv::Vec3d(centre[0], centre[1], centre[2]);
    // Image 10, the far one, 3 sigma off in y: its error across the line
    // of sight is many times the others' in length, not in px.
    cv::Vec2d noise(0, 0.15);
    if (k != 10) {
      const double v = rng.gaussian(0.05);
      noise = {rng.gaussian(0.05), v};
    }
    const cv::Point2f pixel(
        static_cast<float>(1000 * inCam[0] / inCam[2] + 640 + noise[0]),
        static_cast<float>(1000 * inCam[1] / inCam[2] + 480 + noise[1]));
    const cv::Vec3d ray((pixel.x - 640) / 1000.0, (pixel.y - 480) / 1000.0, 1);
    const cv::Vec3d measured =
        ray / cv::norm(ray) * cv::norm(inCam) * (1 + rng.gaussian(0.003));
    const cv::Vec3d placed = inWorld + (k == moved ? move : cv::Vec3d());
    cell.pairs.push_back({cv::Point3f(static_cast<float>(placed[0]),
                                      static_cast<float>(placed[1]),
                                      static_cast<float>(placed[2])),
                          cv::Point3f(static_cast<float>(measured[0]),
                                      static_cast<float>(measured[1]),
                                      static_cast<float>(measured[2])),
                          pixel});
  }
  return cell;
}

struct SideViewCase {
  const char* name;
  int moved;
  cv::Vec3d move;  // world, m
  std::vector<int> outliers;
};

void PrintTo(const SideViewCase& c, std::ostream* os) { *os << c.name; }

class SideView : public testing::TestWithParam<SideViewCase> {};

TEST_P(SideView, FlagsTheMovedRowAndNotTheFarImage) {
  const SideViewCase& c = GetParam();
  const SideCell cell = sideCell(c.moved, c.move);
  EXPECT_EQ(findOutliers(cell.pairs, cell.camera, 2, 0, ErrorMeasure::sight),
            c.outliers);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, SideView,
    testing::Values(SideViewCase{"Clean", -1, {0, 0, 0}, {}},
                    // Across the line of sight (world y and z).
                    SideViewCase{"Row7Moved5mm", 7, {0, 0.003, -0.004}, {7}},
                    SideViewCase{"Row3Moved1mm", 3, {0, 0.0006, -0.0008}, {3}},
                    // The far image itself moved: 5 mm at 4 m is still 1.25 px.
                    SideViewCase{
                        "FarRowMoved5mm", 10, {0, 0.003, -0.004}, {10}}),
    [](const testing::TestParamInfo<SideViewCase>& info) {
      return std::string(info.param.name);
    });

// The clean cell shows the fault the noise test mends: by the earlier rule
// (outlierLimit of the leave-one-out errors) its far image is an outlier.
TEST(SideView, TheFarImageStandsAboveTheMedianRule) {
  const SideCell cell = sideCell(-1, {0, 0, 0});
  std::vector<int> all;
  for (int k = 0; k < 20; ++k) all.push_back(k);
  const std::vector<double> loo =
      looErrors(cell.pairs, cell.camera, all, 2, 0, ErrorMeasure::sight);
  const double limit = outlierLimit(loo);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(loo[k] > limit, k == 10) << k;
}

}  // namespace
