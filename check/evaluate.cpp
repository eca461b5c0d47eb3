/*
 * Turns a solved pose and tag pairs into errors, either on the table plane or at the tag itself,
 * and errorBy picks between the two. The first carries the camera's measurement into the world,
 * the second the robot's point into the camera frame. Values that are not finite pass through the
 * arithmetic, so evaluationProblem has to run before the maximum of summarizeErrors is relied on.
 */
#include "check/evaluate.h"

#include <algorithm>
#include <cmath>

namespace {

// plane(d) of a line of sight d (world), scaled to the camera's height.
cv::Point2d toPlane(const cv::Vec3d& d, double cameraHeight) {
  // With a height of 2, d = (0.3, 0.1, -1.5) gives about (-0.4, -0.133). A level line, d[2] = 0,
  // has no finite result.
  return {d[0] / d[2] * cameraHeight, d[1] / d[2] * cameraHeight};
}

}  // namespace

PlaneError evaluateImage(const cv::Point3f& tagInCam,
                         const cv::Point3f& tagInWorld,
                         const CameraPose& pose) {
  const cv::Vec3d& C = pose.centreInWorld();
  const Rigid3d& camFromWorld = pose.camFromWorld;
  // R^T (c - t) rather than worldFromCam * c: the same point, rounded as
  // calibcheck rounds it.
  const cv::Vec3d tagCamInWorld =
      camFromWorld.rotation.t() *
      (cv::Vec3d(tagInCam.x, tagInCam.y, tagInCam.z) -
       camFromWorld.translation);
  const cv::Vec3d r(tagInWorld.x - C[0], tagInWorld.y - C[1],
                    tagInWorld.z - C[2]);
  PlaneError e;
  e.robPlane = toPlane(r, pose.heightAboveTable());
  e.camPlane = toPlane(tagCamInWorld - C, pose.heightAboveTable());
  const double differenceX = e.camPlane.x - e.robPlane.x;
  const double differenceY = e.camPlane.y - e.robPlane.y;
  e.error = std::sqrt(differenceX * differenceX + differenceY * differenceY);
  return e;
}

SightError measureAtTheTag(const cv::Point3f& tagInCam,
                           const cv::Point3f& tagInWorld,
                           const CameraPose& pose) {
  const cv::Vec3d m(tagInCam.x, tagInCam.y, tagInCam.z);
  const cv::Vec3d r =
      pose.camFromWorld * cv::Vec3d(tagInWorld.x, tagInWorld.y, tagInWorld.z);
  const double measuredDistance = cv::norm(m);
  const cv::Vec3d u = m / measuredDistance;
  // For m = (0, 0, 2) and r = (0.03, 0, 1.96), u is the z axis and `along` 1.96, so sightError is
  // 0.03, depthError 0.04 and tagError 0.05.
  const double along = r.dot(u);
  SightError e;
  e.sightError = cv::norm(r - along * u);
  e.depthError = measuredDistance - along;
  e.tagError = cv::norm(m - r);
  const cv::Vec3d uInWorld = pose.camFromWorld.rotation.t() * u;
  // Rounding can push a unit vector's component just past 1, where asin would give NaN, hence the
  // clamp. The minus makes a line going down in world z positive.
  e.sightAngle =
      std::asin(std::max(-1.0, std::min(1.0, -uInWorld[2]))) * 180 / CV_PI;
  return e;
}

double errorBy(ErrorMeasure measure, const PlaneError& plane,
               const SightError& atTag) {
  switch (measure) {
    case ErrorMeasure::sight:
      return atTag.sightError;
    case ErrorMeasure::tag:
      return atTag.tagError;
    case ErrorMeasure::table:
      break;
  }
  return plane.error;
}

double errorBy(ErrorMeasure measure, const TagPair& pair,
               const CameraPose& pose) {
  // Only the figures the measure needs are computed: this runs for every
  // image of every pose the outlier search solves.
  if (measure == ErrorMeasure::table)
    return evaluateImage(pair.tagInCam, pair.tagInWorld, pose).error;
  // The empty PlaneError is never read, since the table measure has already returned.
  return errorBy(measure, PlaneError(),
                 measureAtTheTag(pair.tagInCam, pair.tagInWorld, pose));
}

std::vector<PlaneError> evaluateImages(const std::vector<TagPair>& pairs,
                                       const CameraPose& pose) {
  std::vector<PlaneError> errors;
  errors.reserve(pairs.size());
  for (const TagPair& pair : pairs)
    errors.push_back(evaluateImage(pair.tagInCam, pair.tagInWorld, pose));
  return errors;
}

ErrorSummary summarizeErrors(const std::vector<double>& errors) {
  ErrorSummary summary;
  double sumSquaredError = 0;
  double errorCount = 0;
  for (const double error : errors) {
    if (error > summary.maxError) summary.maxError = error;
    sumSquaredError += error * error;
    errorCount += 1;
  }
  // Errors 3 and 4 give sqrt(25 / 2), about 3.54. With no errors this is 0 / 0, so rmsError is NaN
  // while maxError stays 0.
  summary.rmsError = std::sqrt(sumSquaredError / errorCount);
  return summary;
}

std::string evaluationProblem(const CameraPose& pose,
                              const std::vector<PlaneError>& errors,
                              const std::vector<std::string>& names) {
  if (!std::isfinite(pose.heightAboveTable()))
    return "the camera height is not finite";
  // `names` runs parallel to `errors` and needs at least as many entries; the first bad image ends
  // the search.
  for (size_t k = 0; k < errors.size(); ++k) {
    if (!std::isfinite(errors[k].error))
      return "the error of " + names[k] + " is not finite";
  }
  return "";
}
