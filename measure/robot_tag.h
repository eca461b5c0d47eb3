// Robot side of the tag: where the gripper pose the robot reports puts the
// tag centre in the world (frames: geometry/rigid.h).
#pragma once

#include <opencv2/core.hpp>

#include "geometry/rigid.h"
#include "io/readers.h"

// One image's robot side.
struct RobotTag {
  // Rotation R(q)^T of the row's quaternion q, translation the row's
  // position narrowed to single precision, as calibcheck uses it.
  Rigid3d worldFromGripper;
  cv::Point3f gripperInWorld;  // the narrowed position
  cv::Point3f tagInWorld;      // worldFromGripper * tagInGripper, narrowed
};

// The robot side of one row of calibcheck's robot file, for a tag centre
// `tagInGripper` (robot length units). Single precision where calibcheck
// stores points, so that both programs place the very same tag.
RobotTag placeTagFromRobot(const RobotRow& row, const cv::Vec3d& tagInGripper);

// calibcheck's tag centre in the gripper frame, homogeneous (4 x 1 doubles).
cv::Mat makeTagOffset();
