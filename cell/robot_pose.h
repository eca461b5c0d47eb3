// Robot poses in any of the conventions controllers use, turned into
// calibcheck's robot rows (io/readers.h: the gripper's origin in the world
// and the quaternion of gripperFromWorld's rotation), so that every input
// places the tag through the same robot-side step.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "geometry/rigid.h"
#include "io/pose_file.h"
#include "io/readers.h"
#include "io/rig.h"

// The gripper's pose in the world of one of calibcheck's robot rows:
// rotation R(q)^T, where R(q) (gripperFromWorld's rotation) is the row's
// quaternion w x y z divided by its norm (a zero quaternion gives NaN), and
// translation the row's position. Every reading of a controller's
// convention (rotation direction, an inverted pose) is settled when the
// rows are made (robotRowsFromPoses), so this is the one place a row turns
// into a pose.
Rigid3d worldFromGripper(const RobotRow& row);

// calibcheck's robot rows as poses, rotation R(q) as read.
std::vector<RobotPose> posesFromRobotRows(const std::vector<RobotRow>& rows);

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
// `rotation`, is then gripperFromWorld, and its inverse the gripper's pose.
std::vector<RobotRow> robotRowsFromPoses(const std::vector<RobotPose>& poses,
                                         RotationDirection rotation,
                                         bool inverted);
