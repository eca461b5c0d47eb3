#include "measure/robot_pose.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "app/run_data.h"
#include "measure/robot_tag.h"

namespace {

// One gripper pose in the world (M: gripper into world, p), written in each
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
    RunData run;
    RobotPose pose;
    pose.rotation = ways[k].rotation;
    pose.position = ways[k].position;
    robotRowsFromPoses({pose}, ways[k].direction, ways[k].inverted,
                       run.robotPositions, run.robotQuaternions);
    run.tagOffset =
        (cv::Mat_<double>(4, 1) << offset[0], offset[1], offset[2], 1);
    cv::Point3f gripper, tag;
    placeTagFromRobot(run, 0, gripper, tag);
    EXPECT_LT(cv::norm(cv::Vec3d(tag.x, tag.y, tag.z) - expected), 1e-6) << k;
    EXPECT_LT(cv::norm(cv::Vec3d(gripper.x, gripper.y, gripper.z) - p), 1e-6)
        << k;
  }
}

}  // namespace
