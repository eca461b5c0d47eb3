// Rigid transforms between the cell's frames.
//
// One convention for every pose in this tool: a pose named bFromA maps
// coordinates in frame a to coordinates in frame b,
//
//   x_in_b = bFromA * x_in_a = bFromA.rotation * x_in_a + bFromA.translation,
//
// so poses compose as cFromA = cFromB * bFromA and invert as
// aFromB = inverse(bFromA). The translation of bFromA is a's origin in b:
// the camera centre in the world is inverse(camFromWorld).translation.
//
// Frames:
//   world    the robot's base; robot positions are given in it and the table
//            plane is world z = the rig's table height
//   gripper  the robot's tool flange, in which the tag offset is given
//   cam      the camera's optical frame, as OpenCV's: x right, y down,
//            z forward along the optical axis
// Lengths are in the run's one unit, that of the robot positions; angles in
// radians. Fixed-size OpenCV types throughout (cv::Matx33d, cv::Vec3d); a
// dynamic cv::Mat is checked where it enters (geometry/camera.h).
#pragma once

#include <opencv2/core.hpp>

struct Rigid3d {
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d translation{0, 0, 0};
};

// x_in_b = bFromA * x_in_a.
cv::Vec3d operator*(const Rigid3d& bFromA, const cv::Vec3d& xInA);

// cFromA = cFromB * bFromA.
Rigid3d operator*(const Rigid3d& cFromB, const Rigid3d& bFromA);

// aFromB of bFromA: rotation R^T, translation -R^T t.
Rigid3d inverse(const Rigid3d& bFromA);

// camFromWorld of OpenCV's (rvec, tvec) pair, as solvePnP returns it and
// projectPoints takes it: rotation vector (axis times angle) and the world
// origin in the camera frame.
Rigid3d rigidFromRvecTvec(const cv::Vec3d& rvec, const cv::Vec3d& tvec);
