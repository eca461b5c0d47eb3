// Robot poses in any of the conventions controllers use, turned into
// calibcheck's robot rows (position, and a quaternion w x y z whose
// rotation R maps world into gripper coordinates: tag centre =
// p + R^T * offset), so that every input places the tag through the same
// robot-side step.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "io/pose_file.h"
#include "io/rig.h"

// The robot matrices' first `count` rows as poses, rotation R(q) as read.
std::vector<RobotPose> posesFromRobotRows(const cv::Mat& positions,
                                          const cv::Mat& quaternions,
                                          int count);

// `poses` with their quaternion fields read in the other component order
// (when `swapQuaternionOrder`, for rows that have them) and their positions
// times `positionScale`.
std::vector<RobotPose> reinterpretPoses(const std::vector<RobotPose>& poses,
                                        bool swapQuaternionOrder,
                                        double positionScale);

// Whether the rig's quaternion_order reads the quaternion fields of
// `poses` in the other order than their format gives.
bool swapsQuaternionOrder(const Rig& rig, const std::vector<RobotPose>& poses);

// calibcheck's robot rows for `poses` read with `rotation` and, when
// `inverted`, as the world's pose in the gripper frame: the row, read with
// `rotation`, is then the transform from world into gripper coordinates,
// and its inverse is the gripper's pose.
void robotRowsFromPoses(const std::vector<RobotPose>& poses,
                        RotationDirection rotation, bool inverted,
                        cv::Mat& positions, cv::Mat& quaternions);
