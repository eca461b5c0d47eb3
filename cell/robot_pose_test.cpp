#include "cell/robot_pose.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

namespace {

// One gripper pose in the world (worldFromGripper = [M p]), written in each
// of the four ways a rig can declare, places the tag at the same point.
TEST(RobotRowsFromPoses, EveryConventionOfOnePosePlacesTheSameTag) {
  cv::Mat rotation;
  cv::Rodrigues(cv::Vec3d(0.3, -1.1, 2.0), rotation);
  const cv::Matx33d M(rotation);
  const cv::Vec3d p(0.4, -0.2, 0.9);
  const cv::Vec3d inverse = -(M.t() * p);  // world origin, gripper frame
  struct Way {
    cv::Matx33d rotation;
    cv::Vec3d position;
    RotationDirection direction;
    bool inverted;
  };
  const Way ways[] = {
      {M, p, RotationDirection::gripperToWorld, false},
      {M.t(), p, RotationDirection::worldToGripper, false},
      {M.t(), inverse, RotationDirection::gripperToWorld, true},
      {M, inverse, RotationDirection::worldToGripper, true},
  };
  const cv::Vec3d offset(0.087, 0.032, 0.01);
  const cv::Vec3d expected = p + M * offset;
  for (size_t k = 0; k < std::size(ways); ++k) {
    RobotPose pose;
    pose.rotation = ways[k].rotation;
    pose.position = ways[k].position;
    const std::vector<RobotRow> rows =
        robotRowsFromPoses({pose}, ways[k].direction, ways[k].inverted);
    const Rigid3d worldFromGripperOfRow = worldFromGripper(rows[0]);
    EXPECT_LT(cv::norm(worldFromGripperOfRow * offset - expected), 1e-6) << k;
    EXPECT_LT(cv::norm(worldFromGripperOfRow.translation - p), 1e-6) << k;
    // worldFromGripper is the pose itself, whichever way it was written.
    EXPECT_LT(cv::norm(worldFromGripperOfRow.rotation - M, cv::NORM_INF), 1e-12)
        << k;
  }
}

}  // namespace
