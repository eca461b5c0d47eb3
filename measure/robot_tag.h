// Robot side of the tag: where the gripper pose the robot reports puts the
// tag centre in world coordinates.
#pragma once

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "app/run_data.h"

// Tag centre in the gripper frame, homogeneous, in robot length units.
cv::Mat makeTagOffset();

// 4 x 4 doubles: rotation block R(q)^T, where R(q) is the rotation of the
// quaternion divided by its norm (a zero quaternion gives NaN), and
// translation `position`.
void getTransformationMatrix(cv::Mat& transform,
                             const Eigen::Quaterniond& quaternion,
                             cv::Point3f position);

// Copies a 3 x 3 Eigen matrix into `target`, which is 3 x 3 doubles.
void eig2cvMatrix(const Eigen::Matrix3d& source, cv::Mat& target);

// Gripper position of robot row i and the tag centre its pose places, both
// in world coordinates and single precision.
void placeTagFromRobot(const RunData& run, int i, cv::Point3f& position,
                       cv::Point3f& tagPoint);

// Places image i's tag from robot row i, appends it to tagPointsRob and
// prints the image's robot-side block.
void locateTagFromRobot(RunData& run, int i);
