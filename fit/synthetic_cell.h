// An exact synthetic cell for the diagnosis's unit tests: a camera looking
// down on a table, a tag on the gripper and gripper poses spread through
// the working volume, with the pixels and depths the camera would measure.
#pragma once

#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"

struct SyntheticCell {
  Intrinsics camera;  // the true camera
  Rigid3d camFromWorld;
  cv::Vec3d tagInGripper{0.087, 0.032, 0.004};
  double markerSide = 0.05;
  std::vector<Rigid3d> worldFromGripper;  // one per image
};

// `images` poses from a fixed seed; the tag faces the camera in each.
SyntheticCell makeSyntheticCell(int images);

// The tag centre of image i in the cam frame, and its exact pixel by
// OpenCV's projection.
cv::Vec3d tagInCamOf(const SyntheticCell& cell, int i);
cv::Point2d tagPixelOf(const SyntheticCell& cell, int i);

// The tag's four corners in image i as the detector orders them, px.
std::vector<cv::Point2f> tagCornersOf(const SyntheticCell& cell, int i);
