// A camera on the gripper (eye-in-hand) looking at a tag fixed on the table.
//
// The hand-eye calibration checked gives gripperFromCam; each image's robot
// row gives worldFromGripper_i, so the gripper carries the camera to
//
//   worldFromCam_i = worldFromGripper_i * gripperFromCam.
//
// The tag's centre in the world, X, is solved from every kept image by least
// squares on the tag centres' pixels: the counterpart of the camera pose
// that a camera beside the robot solves. The fit is fit/fit.h's with
// the camera held, read with the roles of world and gripper swapped. Each
// image is then judged as for a camera beside the robot, with its own camera
// pose and X as the centre the robot side puts the tag at. Lengths in the
// rig's unit.
#pragma once

#include <vector>

#include "check/outliers.h"
#include "check/pose.h"
#include "fit/fit.h"
#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "io/readers.h"
#include "measure/camera_tag.h"

// ROS's camera_link from the optical frame: optical z forward is link x,
// optical x right is link -y, optical y down is link -z. A hand-eye given
// for camera_link is gripperFromLink (or worldFromLink); the optical
// frame's is that times kLinkFromOptical.
const cv::Matx33d kLinkFromOptical(0, 0, 1, -1, 0, 0, 0, -1, 0);

// The camera pose of a fit's values with its correction in the camera's
// own frame (fit.h): Turn * camFromBase, then the shift.
Rigid3d correctedCamFromBase(const FitValues& values);

// The camera pose where the gripper of `row` carries it, with its height
// above the table plane at world z `tableZ`.
CameraPose carriedCameraPose(const RobotRow& row, const Rigid3d& gripperFromCam,
                             double tableZ);

struct TagSolve {
  bool solved = false;
  cv::Vec3d tagInWorld;        // the tag's centre, world
  cv::Vec3d sigma;             // per world axis; infinite where undetermined
  double reprojectionRms = 0;  // tag centres, px
  // Several tags on the table: the centres of places 1, 2, ...
  // (TagObservation::place), world, their sigmas, and whether each was
  // solved (seen in a used image, finite). One tag's lists are empty.
  std::vector<cv::Vec3d> otherPlaces, otherSigmas;
  std::vector<bool> otherSolved;

  const cv::Vec3d& placeInWorld(int place) const {
    return place == 0 ? tagInWorld : otherPlaces[place - 1];
  }
  const cv::Vec3d& sigmaOf(int place) const {
    return place == 0 ? sigma : otherSigmas[place - 1];
  }
  bool placeSolved(int place) const {
    return place == 0 ? solved : otherSolved[place - 1];
  }
};

// The kept images of an eye-in-hand run as the tag's solve takes them.
struct CarriedImages {
  FitData data;                     // gripperFromWorld per image
  std::vector<CameraPose> cameras;  // per image, where the gripper took it
  std::vector<TagObservation> observations;
  Rigid3d camFromGripper;
  Intrinsics camera;
  double tableZ = 0;
};

CarriedImages carryImages(const std::vector<TagObservation>& observations,
                          const std::vector<RobotRow>& rows,
                          const Rigid3d& gripperFromCam,
                          const Intrinsics& camera, double tableZ);

// The tag's centre from images `use` (indices into `images`): the fit of
// the pixels alone (the depths weighed away), from the median of the
// measured centres carried into the world. With `scaleNoise` the sigmas
// follow the pixels' scatter about the fit rather than the a priori
// kPixelSigma (a second fit). Several tags: each place from the images of
// it among `use`, in one fit (the camera held, the places are
// independent); `solved` is then place 0's, and a place none of `use`
// shows stays unsolved.
TagSolve solveTagInWorld(const CarriedImages& images,
                         const std::vector<int>& use, bool scaleNoise = false);

// The tag pairs of every image against its place in `solve`, in order.
std::vector<TagPair> pairsAgainst(const CarriedImages& images,
                                  const TagSolve& solve);

// The outlier search's solve: the tag's centre from some images, and each
// image's error by `measure` and its noise figures against it.
SolveFrom tagSolveFrom(const CarriedImages& images, ErrorMeasure measure);
