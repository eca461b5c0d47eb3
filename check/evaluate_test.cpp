#include "check/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "check/camera_check.h"
#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

// A solved pose: camera centre `centre` (world), camFromWorld's rotation
// `rotation`, over a table at world z `tableZ`.
CameraPose poseAt(const cv::Matx33d& rotation, const cv::Vec3d& centre,
                  double tableZ) {
  return cameraPoseOf({rotation, -(rotation * centre)}, tableZ);
}

// The camera-measured centre of a point given in the world.
cv::Point3f inCam(const CameraPose& pose, const cv::Vec3d& inWorld) {
  const cv::Vec3d c = pose.camFromWorld * inWorld;
  return {static_cast<float>(c[0]), static_cast<float>(c[1]),
          static_cast<float>(c[2])};
}

TEST(EvaluateImage, OffsetsCarryTheSignOfXOverZ) {
  // Binary fractions, so that the round trip through the camera frame in
  // single precision is exact.
  const CameraPose pose = poseAt(cv::Matx33d::eye(), {0, 0, 2}, 0.61);
  const cv::Point3f tag(0.125f, 0.25f, 0.75f);
  const PlaneError e =
      evaluateImage(inCam(pose, {0.125, 0.25, 0.75}), tag, pose);
  EXPECT_DOUBLE_EQ(e.robPlane.x, -0.139);
  EXPECT_DOUBLE_EQ(e.robPlane.y, -0.278);
  EXPECT_EQ(e.camPlane, e.robPlane);
  EXPECT_EQ(e.error, 0);
}

TEST(EvaluateImage, CentresOnOneLineOfSightAgreeWhateverTheirDepth) {
  // The camera-measured centre lies 1.5 times as far along the same line of
  // sight: depth disagreement does not show on the table plane. A step
  // across it does.
  const double s = std::sqrt(0.5);
  const CameraPose pose =
      poseAt(cv::Matx33d(s, s, 0, s, -s, 0, 0, 0, -1), {0.04, -0.03, 2}, 0.61);
  const cv::Vec3d robot(0.2f, 0.1f, 0.8f);
  const cv::Vec3d farther =
      pose.centreInWorld() + 1.5 * (robot - pose.centreInWorld());
  const cv::Point3f tag(0.2f, 0.1f, 0.8f);
  EXPECT_LT(evaluateImage(inCam(pose, farther), tag, pose).error, 1e-6);
  EXPECT_GT(
      evaluateImage(inCam(pose, farther + cv::Vec3d(0.01, 0, 0)), tag, pose)
          .error,
      1e-3);
}

// A robot-placed centre `along` farther than the measured one on its line
// of sight and `across` off it, for a camera of rotation camFromWorld.
struct AtTheTagCase {
  std::string name;
  cv::Matx33d camFromWorldRotation;
  cv::Vec3d tagInCam;  // binary fractions: exact in single precision
  double along, across;
  double sightAngle;  // degrees below the horizontal
};

void PrintTo(const AtTheTagCase& c, std::ostream* out) { *out << c.name; }

class MeasureAtTheTag : public testing::TestWithParam<AtTheTagCase> {};

TEST_P(MeasureAtTheTag, SplitsTheDisagreementAlongAndAcrossTheLineOfSight) {
  const AtTheTagCase& c = GetParam();
  const CameraPose pose =
      poseAt(c.camFromWorldRotation, {0.5, -0.25, 1.5}, 0.5);
  const cv::Vec3d u = c.tagInCam / cv::norm(c.tagInCam);
  cv::Vec3d side = u.cross(cv::Vec3d(0.6, 0.8, 0));
  if (cv::norm(side) < 0.1) side = u.cross(cv::Vec3d(0, 0, 1));
  side /= cv::norm(side);
  const cv::Vec3d robotInCam = c.tagInCam + c.along * u + c.across * side;
  const cv::Vec3d tagInWorld = inverse(pose.camFromWorld) * robotInCam;
  const SightError e =
      measureAtTheTag(cv::Point3f(cv::Vec3f(c.tagInCam)),
                      cv::Point3f(cv::Vec3f(tagInWorld)), pose);
  // Single precision of the robot-placed centre: 1e-7 of 2 m.
  EXPECT_NEAR(e.sightError, std::abs(c.across), 1e-6);
  EXPECT_NEAR(e.depthError, -c.along, 1e-6);
  EXPECT_NEAR(e.tagError, std::hypot(c.along, c.across), 1e-6);
  EXPECT_NEAR(e.sightAngle, c.sightAngle, 1e-4);
}

// Rows: the cam frame's axes in the world. Looking down: x, -y, -z.
const cv::Matx33d kDown(1, 0, 0, 0, -1, 0, 0, 0, -1);
// Looking along world x: cam x = -world y, cam y = -world z.
const cv::Matx33d kAcross(0, -1, 0, 0, 0, -1, 1, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureAtTheTag,
    testing::Values(
        AtTheTagCase{"coincidentStraightBelow", kDown, {0, 0, 1.25}, 0, 0, 90},
        AtTheTagCase{"robotFartherOnTheLine", kDown, {0, 0, 1.25}, 0.2, 0, 90},
        AtTheTagCase{"robotNearerAndAside",
                     kDown,
                     {0.25, 0.125, 1},
                     -0.003,
                     0.004,
                     90 - std::atan(std::hypot(0.25, 0.125)) * 180 / CV_PI},
        AtTheTagCase{"acrossTheCellLevel", kAcross, {0, 0, 2}, 0.01, 0.002, 0},
        AtTheTagCase{"acrossTheCellRising",
                     kAcross,
                     {0, -0.5, 2},
                     0,
                     0.001,
                     -std::atan(0.25) * 180 / CV_PI}),
    testutil::byName);

TEST(SummarizeErrors, MaxAndRootMeanSquareWithoutNaNAsMaximum) {
  const ErrorSummary two = summarizeErrors({3, 4});
  EXPECT_EQ(two.maxError, 4);
  EXPECT_DOUBLE_EQ(two.rmsError, std::sqrt(12.5));
  EXPECT_EQ(summarizeErrors({0.25}).rmsError, 0.25);
  const ErrorSummary withNaN = summarizeErrors({NAN, 2});
  EXPECT_EQ(withNaN.maxError, 2);
  EXPECT_TRUE(std::isnan(withNaN.rmsError));
  EXPECT_EQ(summarizeErrors({0, 0}).maxError, 0);
}

// A tag at the camera's own height has a horizontal line of sight: its
// offsets divide by zero. Such an error, or a height that is not finite,
// must stop the run rather than be skipped by the maximum.
TEST(EvaluationProblem, NamesTheFirstImageWhoseErrorIsNotFinite) {
  CameraPose pose = poseAt(cv::Matx33d::eye(), {0, 0, 2}, 1);
  std::vector<TagPair> pairs = {{{0, 0, 1}, inCam(pose, {0.01, 0, 1}), {}},
                                {{0.5f, 0, 2}, inCam(pose, {0.5, 0, 2}), {}}};
  const std::vector<std::string> names = {"a.png", "level.png"};
  EXPECT_EQ(evaluationProblem(pose, evaluateImages({pairs[0]}, pose), names),
            "");
  EXPECT_EQ(evaluationProblem(pose, evaluateImages(pairs, pose), names),
            "the error of level.png is not finite");
  pose.tableZ = NAN;
  EXPECT_EQ(evaluationProblem(pose, {}, names),
            "the camera height is not finite");
}

TEST(CheckCameraPose, RefusesTooFewImagesWithCalibchecksLine) {
  const std::vector<TagPair> four(4);
  EXPECT_EQ(
      checkCameraPose(four, {"a", "b", "c", "d"}, Intrinsics(), 0.61).refusal,
      "CANNOT solve camera pose: 4 images with a detected tag, at least "
      "5 are needed");
}

}  // namespace
