// The least-squares fit behind the diagnosis: the camera's pose in the
// world together with some of the cell's parameters (the tag offset, the
// focal length, the principal point), from every used image's tag centre.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

// What each kept image says, for one reading of the robot file.
struct FitData {
  std::vector<cv::Matx33d> gripperToWorld;  // rotation, gripper into world
  std::vector<cv::Vec3d> position;          // gripper position, world
  std::vector<cv::Point2d> pixel;  // where the camera saw the tag centre, px
  std::vector<double> depth;       // measured tag centre z, camera frame
};

// Which parameters move with the camera pose.
struct FitFree {
  bool offset = false;
  bool focal = false;      // fx and fy scaled together
  bool principal = false;  // cx and cy
};

struct FitResult {
  bool solved = false;
  cv::Vec3d rvec, tvec;  // world -> camera
  cv::Vec3d offset;      // tag centre, gripper frame
  double focalScale = 1;
  cv::Vec2d principalShift;  // px
  // Standard deviations of the free parameters, from the fit's covariance
  // scaled by its residual variance; infinite where the images cannot
  // determine a parameter.
  cv::Vec3d offsetSigma;
  double focalScaleSigma = 0;
  cv::Vec2d principalSigma;
  double reprojectionRms = 0;  // tag centres, px
};

// A priori noise of the two kinds of residual; the covariance is rescaled by
// the fit's own residual variance, so only their ratio matters.
constexpr double kPixelSigma = 0.5;       // px
constexpr double kDepthSigmaRel = 0.002;  // of the depth

// Fits over the images `use` (indices into `data`), starting from the pose
// (rvec, tvec) and the input `offset`: each image's tag centre, p + M *
// offset, projected through the camera (cameraMatrix, distCoeffs, scaled
// and shifted as fitted) against its pixel, and its depth in the camera
// frame against the depth measured from the tag's side (which alone fixes
// the scale of the world). Distortion as OpenCV models it, up to its thin
// prism terms.
FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
                    const cv::Vec3d& offset, const FitFree& free,
                    const cv::Vec3d& rvec, const cv::Vec3d& tvec);
