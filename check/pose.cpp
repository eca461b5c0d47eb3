/*
 * Solves a camera pose from robot-placed tag centres and the pixels they were seen at, and tells
 * whether the centres can fix one. The solves from pairs, or from some of them, reduce to point
 * and pixel vectors in matching order and end in the same EPnP call, whose result cameraPoseOf
 * completes with the table height and the camera centre. None of them runs poseGeometryProblem, so
 * a caller who wants degenerate centres refused with a reason calls it first. No state is kept
 * between calls.
 */
#include "check/pose.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>

#include "check/robust.h"
#include "geometry/rotation.h"

bool solvePose(const std::vector<cv::Point3f>& tagsInWorld,
               const std::vector<cv::Point2f>& tagPixels,
               const Intrinsics& camera, double tableZ, CameraPose& pose) {
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::solvePnP(tagsInWorld, tagPixels, cv::Mat(camera.cameraMatrix),
               camera.distCoeffs(), rvec, tvec, false, cv::SOLVEPNP_EPNP);
  // NaN or infinity in either vector ends here, before `pose` is written, so on false the caller's
  // pose keeps its old value.
  if (!cv::checkRange(rvec) || !cv::checkRange(tvec)) return false;
  pose = cameraPoseOf(rigidFromRvecTvec(cv::Vec3d(rvec), cv::Vec3d(tvec)),
                      tableZ, cv::Vec3d(rvec));
  return true;
}

CameraPose cameraPoseOf(const Rigid3d& camFromWorld, double tableZ,
                        const std::optional<cv::Vec3d>& solvedRvec) {
  CameraPose pose;
  pose.rvec = solvedRvec ? *solvedRvec
                         : rotationVectorFromRotation(camFromWorld.rotation);
  pose.camFromWorld = camFromWorld;
  pose.tableZ = tableZ;
  pose.centreInWorld_ = inverse(camFromWorld).translation;
  return pose;
}

CameraPose cameraPoseOfWorldFromCam(const Rigid3d& worldFromCam,
                                    double tableZ) {
  CameraPose pose = cameraPoseOf(inverse(worldFromCam), tableZ);
  pose.centreInWorld_ = worldFromCam.translation;
  return pose;
}

std::vector<cv::Point3f> tagsInWorldOf(const std::vector<TagPair>& pairs) {
  std::vector<cv::Point3f> tagsInWorld;
  for (const TagPair& pair : pairs) tagsInWorld.push_back(pair.tagInWorld);
  return tagsInWorld;
}

std::vector<cv::Point2f> tagPixelsOf(const std::vector<TagPair>& pairs) {
  std::vector<cv::Point2f> tagPixels;
  for (const TagPair& pair : pairs) tagPixels.push_back(pair.tagPixel);
  return tagPixels;
}

bool solvePose(const std::vector<TagPair>& pairs, const Intrinsics& camera,
               double tableZ, CameraPose& pose) {
  return solvePose(tagsInWorldOf(pairs), tagPixelsOf(pairs), camera, tableZ,
                   pose);
}

bool solvePoseFrom(const std::vector<TagPair>& pairs,
                   const std::vector<int>& from, const Intrinsics& camera,
                   double tableZ, CameraPose& pose) {
  std::vector<TagPair> some;
  // Indices are not range-checked, and one listed twice enters the solve twice, with double
  // weight.
  for (const int k : from) some.push_back(pairs[k]);
  return solvePose(some, camera, tableZ, pose);
}

std::string poseGeometryProblem(const std::vector<cv::Point3f>& tagsInWorld) {
  for (const cv::Point3f& p : tagsInWorld) {
    // This has to come before the search for distinct centres: NaN equals nothing, itself
    // included, so each such row would count as a new centre.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return "a tag centre placed from the robot pose is not finite";
  }
  // A row listed twice places its tag at the very same point.
  std::vector<cv::Point3f> distinct;
  for (const cv::Point3f& p : tagsInWorld) {
    if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
      distinct.push_back(p);
    if (distinct.size() >= 4) break;
  }
  if (distinct.size() < 4) {
    return "only " + std::to_string(distinct.size()) + " distinct tag " +
           (distinct.size() == 1 ? "centre" : "centres") +
           ", at least 4 are needed";
  }
  // Doubles, because the PCA squares the coordinates: one of 1e30 gives 1e60, beyond the range of
  // a float.
  cv::Mat points(static_cast<int>(tagsInWorld.size()), 3, CV_64F);
  for (int i = 0; i < points.rows; ++i) {
    points.at<double>(i, 0) = tagsInWorld[i].x;
    points.at<double>(i, 1) = tagsInWorld[i].y;
    points.at<double>(i, 2) = tagsInWorld[i].z;
  }
  // The spread along the cloud's two main axes as median distances from
  // the median, so that one absurd row cannot make the rest look like a
  // line.
  const cv::PCA scatter(points, cv::noArray(), cv::PCA::DATA_AS_ROW);
  // Columns come in order of falling variance, so column 0 runs along the main line and column 1
  // across it.
  const cv::Mat along = scatter.project(points);
  double spread[2];
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> v(along.rows);
    for (int i = 0; i < along.rows; ++i) v[i] = along.at<double>(i, axis);
    const double middle = median(v);
    for (double& x : v) x = std::abs(x - middle);
    spread[axis] = median(v);
  }
  // Centres evenly spread over 0.5 m have a median distance of about 0.125 m, so the spread across
  // must reach about 0.00125 m. Written as a negated >= so that a NaN spread is refused too.
  if (!(spread[1] >= kMinLineSpread * spread[0])) {
    return "the tag centres lie on one line";
  }
  return "";
}
