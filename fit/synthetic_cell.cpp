#include "fit/synthetic_cell.h"

#include <opencv2/calib3d.hpp>

#include "geometry/rotation.h"

namespace {

std::vector<cv::Point2d> project(const SyntheticCell& cell,
                                 const std::vector<cv::Point3d>& inWorld) {
  const cv::Vec3d rvec = rotationVectorFromRotation(cell.camFromWorld.rotation);
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(inWorld, rvec, cell.camFromWorld.translation,
                    cv::Mat(cell.camera.cameraMatrix), cell.camera.distCoeffs(),
                    pixels);
  return pixels;
}

}  // namespace

SyntheticCell makeSyntheticCell(int images) {
  SyntheticCell cell;
  const cv::Mat K =
      (cv::Mat_<double>(3, 3) << 1800, 0, 647.3, 0, 1800.9, 474.9, 0, 0, 1);
  const cv::Mat dist =
      (cv::Mat_<double>(1, 5) << -0.12, 0.09, 0.0008, -0.0005, -0.02);
  intrinsicsFromMats(K, dist, cell.camera);
  // Looking down from 2 m (cam z = world -z), turned about the vertical.
  const cv::Matx33d worldFromCamRotation =
      rotationFromEulerZyx(0.35, 0.04, -0.03) *
      cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
  const cv::Vec3d cameraCentreInWorld(0.04, -0.03, 2.0);
  cell.camFromWorld =
      inverse(Rigid3d{worldFromCamRotation, cameraCentreInWorld});
  cv::RNG rng(29);
  for (int i = 0; i < images; ++i) {
    // The gripper's z axis up, towards the camera, tilted up to 0.4 rad
    // and turned freely about it.
    // Each draw in its own statement: the order of a call's arguments is
    // the compiler's, and the cell must be the same under every one.
    const double tiltAxis = rng.uniform(0.0, 2 * CV_PI);
    const double turn = rng.uniform(-CV_PI, CV_PI);
    const double tilt = rng.uniform(0.0, 0.4);
    const cv::Matx33d rotation =
        rotationFromRotationVector(
            tilt * cv::Vec3d(std::cos(tiltAxis), std::sin(tiltAxis), 0)) *
        rotationFromEulerZyx(turn, 0, 0);
    const double z = rng.uniform(0.66, 0.95);
    const double y = rng.uniform(-0.25, 0.25);
    const double x = rng.uniform(-0.35, 0.35);
    const cv::Vec3d position(x, y, z);
    cell.worldFromGripper.push_back({rotation, position});
  }
  return cell;
}

cv::Vec3d tagInCamOf(const SyntheticCell& cell, int i) {
  return cell.camFromWorld * (cell.worldFromGripper[i] * cell.tagInGripper);
}

cv::Point2d tagPixelOf(const SyntheticCell& cell, int i) {
  return project(
      cell, {cv::Point3d(cell.worldFromGripper[i] * cell.tagInGripper)})[0];
}

std::vector<cv::Point2f> tagCornersOf(const SyntheticCell& cell, int i) {
  const double h = cell.markerSide / 2;
  // The detector's order, in the tag's own frame (x right, y up, z towards
  // the camera): top left, top right, bottom right, bottom left.
  const cv::Vec3d inTag[4] = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Point3d> inWorld;
  for (const cv::Vec3d& corner : inTag)
    inWorld.emplace_back(cell.worldFromGripper[i] *
                         (cell.tagInGripper + corner));
  std::vector<cv::Point2f> corners;
  for (const cv::Point2d& p : project(cell, inWorld)) corners.emplace_back(p);
  return corners;
}
