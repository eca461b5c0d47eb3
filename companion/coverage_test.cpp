#include "companion/coverage.h"

#include <gtest/gtest.h>

#include "geometry/rotation.h"

namespace {

cv::Matx33d about(const cv::Vec3d& axis, double degrees) {
  return rotationFromRotationVector(axis * (degrees * M_PI / 180));
}

// Kept images whose grippers point down, turned `turns` about the world's
// z and tilted `tilts` about their own x; one skipped image between.
struct Capture {
  std::vector<ImageResult> images;
  std::vector<RobotRow> rows;
};

Capture captureOf(const std::vector<double>& turns,
                  const std::vector<double>& tilts) {
  Capture c;
  const cv::Matx33d down = about({1, 0, 0}, 180);
  for (size_t k = 0; k < turns.size(); ++k) {
    const cv::Matx33d worldFromGripper =
        about({0, 0, 1}, turns[k]) * down * about({1, 0, 0}, tilts[k]);
    c.rows.push_back({cv::Vec3d(0.4, 0.1 * k, 0.3),
                      quaternionFromRotation(worldFromGripper.t())});
    ImageResult image;
    image.status = ImageStatus::kept;
    image.tag.image = static_cast<int>(c.images.size());
    image.tag.tagPixel = cv::Point2f(100.0f * k, 50);
    image.tag.tagInCam.z = 0.5f + 0.1f * k;
    image.imageSize = cv::Size(1280, 960);
    c.images.push_back(image);
    ImageResult skipped;
    skipped.status = ImageStatus::noTag;
    c.images.push_back(skipped);
    c.rows.push_back(c.rows.back());
  }
  return c;
}

// Turns about the mean axis and tilts from it, the turns' spread measured
// on the circle, the depths' range, skipped images left out.
TEST(Coverage, MeasuresTurnsOnTheCircleAndTiltsFromTheMeanAxis) {
  struct Case {
    const char* name;
    std::vector<double> turns, tilts;
    double spread, maxTilt;
  };
  for (const Case& c :
       {Case{"turns apart", {-30, 0, 30}, {0, 0, 0}, 60, 0},
        Case{"across the wrap", {-170, 175, 170}, {0, 0, 0}, 20, 0},
        Case{"tilted both ways", {0, 0}, {-20, 20}, 0, 20}}) {
    const Capture capture = captureOf(c.turns, c.tilts);
    const Coverage coverage = coverageOf(capture.images, capture.rows);
    ASSERT_EQ(coverage.points.size(), c.turns.size()) << c.name;
    EXPECT_NEAR(coverage.turnSpread, c.spread, 1e-6) << c.name;
    EXPECT_NEAR(coverage.maxTilt, c.maxTilt, 1e-6) << c.name;
    EXPECT_NEAR(coverage.minDepth, 0.5, 1e-6) << c.name;
    EXPECT_EQ(coverage.imageSize, cv::Size(1280, 960)) << c.name;
  }
}

}  // namespace
