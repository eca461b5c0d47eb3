// Robot side of the tag: where the gripper pose the robot reports puts the
// tag centre in the world (frames: geometry/rigid.h).
#pragma once

#include <Eigen/Geometry>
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

// 4 x 4 doubles: worldFromGripper of a robot row as a matrix, rotation
// block R(q)^T (R(q) of the quaternion divided by its norm; a zero
// quaternion gives NaN) and translation `position`.
void getTransformationMatrix(cv::Mat& transform,
                             const Eigen::Quaterniond& quaternion,
                             cv::Point3f position);

// Copies a 3 x 3 Eigen matrix into `target`, which is 3 x 3 doubles.
void eig2cvMatrix(const Eigen::Matrix3d& source, cv::Mat& target);
