#include "plan/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <string>

#include "geometry/rotation.h"

namespace {

constexpr double kDegrees = M_PI / 180;

cv::Matx33d turn(const cv::Vec3d& axisTimesAngle) {
  cv::Matx33d r;
  cv::Rodrigues(axisTimesAngle, r);
  return r;
}

// The sample scene's cell: a 1280 x 960 camera 1.39 m above the table,
// looking down; on the gripper, the camera 0.11 m from its origin above a
// tag on the table.
PlanCell sampleCell(Mount mount) {
  PlanCell cell;
  cell.camera.cameraMatrix = {1800, 0, 646.8, 0, 1800.9, 474.4, 0, 0, 1};
  cell.camera.distortion[0] = -0.12;
  cell.camera.distortion[1] = 0.09;
  cell.camera.distortionCount = 5;
  cell.imageSize = {1280, 960};
  cell.rig = defaultRig();
  cell.rig.mount = mount;
  const cv::Matx33d down(1, 0, 0, 0, -1, 0, 0, 0, -1);
  cell.worldFromCam = {turn({0, 0, 0.35}) * down, {0.04, -0.03, 2.0}};
  cell.gripperFromCam = {turn({0, 0, 0.3}) * turn({0.05, 0, 0}),
                         {0.032, -0.058, 0.094}};
  cell.targetInWorld = {0.45, 0.12, 0.61};
  return cell;
}

PlanRequest sampleRequest(Mount mount, int count) {
  PlanRequest r;
  r.count = count;
  if (mount == Mount::eyeToHand) {
    r.boxMin = {-0.29, -0.31, 0.68};
    r.boxMax = {0.49, 0.24, 0.93};
  } else {
    r.boxMin = {0.14, -0.11, 1.0};
    r.boxMax = {1.02, 0.52, 1.3};
  }
  return r;
}

TEST(PlanRequest, EachBadValueNamesItsOption) {
  struct Case {
    const char* what;
    void (*spoil)(PlanRequest&);
    const char* starts;
  };
  const Case cases[] = {
      {"empty box", [](PlanRequest& r) { r.boxMax[1] = r.boxMin[1] - 0.01; },
       "--box: the box is empty: its ymin exceeds its ymax"},
      {"infinite box", [](PlanRequest& r) { r.boxMax[2] = INFINITY; },
       "--box: give six finite numbers"},
      {"tilt of 90", [](PlanRequest& r) { r.maxTilt = 90; }, "--max-tilt"},
      {"negative tilt", [](PlanRequest& r) { r.maxTilt = -1; }, "--max-tilt"},
      {"no poses", [](PlanRequest& r) { r.count = 0; }, "--count: give 6 to"},
      {"ten million", [](PlanRequest& r) { r.count = 10000000; }, "--count"},
      {"five", [](PlanRequest& r) { r.count = 5; }, "--count"},
  };
  for (const Case& c : cases) {
    PlanRequest r = sampleRequest(Mount::eyeToHand, 12);
    ASSERT_EQ(requestProblem(r), "");
    c.spoil(r);
    EXPECT_EQ(requestProblem(r).rfind(c.starts, 0), 0u)
        << c.what << ": " << requestProblem(r);
  }
  PlanRequest flat = sampleRequest(Mount::eyeToHand, 6);
  flat.boxMax[2] = flat.boxMin[2];  // a robot held at one height
  EXPECT_EQ(requestProblem(flat), "");
}

class PlannedPoses : public ::testing::TestWithParam<Mount> {};

// Every pose lies in the box, shows the whole target within the tilt
// asked, and together they see the weakest direction of the offset from
// a smaller size than as many random poses of the same box.
TEST_P(PlannedPoses, KeepTheTargetInViewAndSeeMoreThanRandomOnes) {
  const Mount mount = GetParam();
  const PlanCell cell = sampleCell(mount);
  const PlanRequest request = sampleRequest(mount, 12);
  Plan plan;
  std::string message;
  ASSERT_TRUE(planPoses(cell, request, plan, message)) << message;
  ASSERT_EQ(plan.poses.size(), 12u);
  for (size_t k = 0; k < plan.poses.size(); ++k) {
    const PlannedPose& pose = plan.poses[k];
    const cv::Vec3d& origin = pose.worldFromGripper.translation;
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(origin[a], request.boxMin[a]) << k;
      EXPECT_LE(origin[a], request.boxMax[a]) << k;
    }
    const Rigid3d worldFromCam =
        mount == Mount::eyeInHand ? pose.worldFromGripper * cell.gripperFromCam
                                  : cell.worldFromCam;
    // The target where the poses put it, seen within the image.
    const cv::Vec3d targetInWorld =
        mount == Mount::eyeInHand ? cell.targetInWorld
                                  : pose.worldFromGripper * cell.rig.tagOffset;
    const cv::Vec3d inCam = inverse(worldFromCam) * targetInWorld;
    EXPECT_LT(cv::norm(inCam - pose.camFromTarget.translation), 1e-9) << k;
    const cv::Point2d px = projectToPixel(cell.camera, inCam);
    EXPECT_GT(px.x, 0.04 * 1280) << k;
    EXPECT_LT(px.x, 0.96 * 1280) << k;
    EXPECT_GT(px.y, 0.04 * 1280) << k;
    EXPECT_LT(px.y, 960 - 0.04 * 1280) << k;
    // The tilt: of the target from facing the camera, or of the camera
    // from looking down.
    const cv::Vec3d normal = pose.camFromTarget.rotation * cv::Vec3d(0, 0, 1);
    const double tilt = mount == Mount::eyeInHand
                            ? std::acos(-worldFromCam.rotation(2, 2))
                            : std::acos(normal.dot(-inCam) / cv::norm(inCam));
    EXPECT_LE(tilt, request.maxTilt * kDegrees + 0.05) << k;
    for (size_t j = 0; j < k; ++j)
      EXPECT_GT(cv::norm(plan.poses[j].worldFromGripper.translation - origin) +
                    cv::norm(rotationVectorFromRotation(
                        plan.poses[j].worldFromGripper.rotation.t() *
                        pose.worldFromGripper.rotation)),
                0.01)
          << j << " and " << k << " are one pose";
  }
  const Cause offset =
      mount == Mount::eyeInHand ? Cause::cameraOffset : Cause::tagOffset;
  const auto weakest = [&](const std::vector<Sensitivity>& sizes) {
    for (const Sensitivity& s : sizes)
      if (s.cause == offset)
        return *std::max_element(s.detectable.begin(), s.detectable.end());
    return double(INFINITY);
  };
  const double planned = weakest(plan.expected);
  const double random = weakest(plan.randomExpected);
  ASSERT_TRUE(std::isfinite(planned));
  EXPECT_LT(planned, 0.8 * random) << planned << " against " << random;
}

INSTANTIATE_TEST_SUITE_P(Mounts, PlannedPoses,
                         ::testing::Values(Mount::eyeToHand, Mount::eyeInHand),
                         [](const auto& info) {
                           return info.param == Mount::eyeInHand
                                      ? "OnTheGripper"
                                      : "BesideTheRobot";
                         });

// A box the camera cannot see, or sees too little of, is refused saying
// what to change.
TEST(PlanPoses, ABoxOutOfViewIsRefusedSayingWhatToChange) {
  const PlanCell cell = sampleCell(Mount::eyeToHand);
  PlanRequest behind = sampleRequest(Mount::eyeToHand, 12);
  behind.boxMin = {0.0, 0.0, 2.2};  // above the camera, which looks down
  behind.boxMax = {0.2, 0.2, 2.4};
  Plan plan;
  std::string message;
  EXPECT_FALSE(planPoses(cell, behind, plan, message));
  EXPECT_EQ(message.rfind("no pose in the box keeps the target in view", 0), 0u)
      << message;
  // A box reaching far out of view: too few poses in it to choose from.
  PlanRequest sliver = sampleRequest(Mount::eyeToHand, 500);
  sliver.boxMin = {0.5, -0.3, 0.7};
  sliver.boxMax = {20.0, 0.3, 0.9};
  EXPECT_FALSE(planPoses(cell, sliver, plan, message));
  EXPECT_EQ(message.rfind("only ", 0), 0u) << message;
  EXPECT_NE(message.find("widen the box"), std::string::npos) << message;
}

}  // namespace
