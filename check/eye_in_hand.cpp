#include "check/eye_in_hand.h"

#include <algorithm>
#include <cmath>

#include "cell/robot_pose.h"
#include "check/evaluate.h"
#include "check/robust.h"
#include "geometry/rotation.h"

Rigid3d correctedCamFromBase(const FitValues& values) {
  const Rigid3d camFromBase = rigidFromRvecTvec(values.rvec, values.tvec);
  const cv::Matx33d turn = rotationFromRotationVector(values.cameraTurn);
  return {turn * camFromBase.rotation,
          turn * camFromBase.translation + values.cameraShift};
}

CameraPose carriedCameraPose(const RobotRow& row, const Rigid3d& gripperFromCam,
                             double tableZ) {
  return cameraPoseOfWorldFromCam(worldFromGripper(row) * gripperFromCam,
                                  tableZ);
}

CarriedImages carryImages(const std::vector<TagObservation>& observations,
                          const std::vector<RobotRow>& rows,
                          const Rigid3d& gripperFromCam,
                          const Intrinsics& camera, double tableZ) {
  CarriedImages images;
  images.data = eyeInHandFitDataFor(observations, rows);
  images.observations = observations;
  images.camFromGripper = inverse(gripperFromCam);
  images.camera = camera;
  images.tableZ = tableZ;
  for (const TagObservation& tag : observations)
    images.cameras.push_back(
        carriedCameraPose(rows[tag.image], gripperFromCam, tableZ));
  return images;
}

TagSolve solveTagInWorld(const CarriedImages& images,
                         const std::vector<int>& use, bool scaleNoise) {
  TagSolve solve;
  if (use.empty()) return solve;
  // Start: the measured centres carried into the world, their median per
  // axis (a wrong image or two does not move it).
  std::vector<double> axes[3];
  for (const int k : use) {
    const cv::Point3f& m = images.observations[k].tagInCam;
    const cv::Vec3d inWorld =
        inverse(images.cameras[k].camFromWorld) * cv::Vec3d(m.x, m.y, m.z);
    for (int a = 0; a < 3; ++a) axes[a].push_back(inWorld[a]);
  }
  FitValues start;
  start.rvec = rotationVectorFromRotation(images.camFromGripper.rotation);
  start.tvec = images.camFromGripper.translation;
  for (int a = 0; a < 3; ++a) start.offset[a] = median(axes[a]);
  FitFree free;
  free.pose = false;
  free.offset = true;
  // The pixels alone, as the camera pose of a camera beside the robot is
  // solved: the depths, weighed away, would pull the centre along each line
  // of sight by the side's error.
  NoiseScale noise;
  weighDepthsAway(noise);
  FitResult fit =
      fitCamera(images.data, use, images.camera, start, free, noise);
  const int pixelDof = 2 * static_cast<int>(use.size()) - 3;
  if (scaleNoise && fit.solved && pixelDof > 0) {
    // The sigmas by the pixels' own scatter about the fit (with its floor
    // for exact data), as for the camera pose compared with a given one.
    noise.pixel = std::max(std::sqrt(fit.pixelChiSquare / pixelDof), 1e-3);
    fit = fitCamera(images.data, use, images.camera, fit.value, free, noise);
  }
  if (!fit.solved) return solve;
  solve.tagInWorld = fit.value.offset;
  // The pixels' own sigmas; the 3 free parameters are the centre's.
  const double dofScale =
      std::sqrt(pixelsOnlyVarianceFactor(static_cast<int>(use.size()), 3));
  solve.sigma = fit.offsetSigma * dofScale;
  // Fewer pixels than the centre's 3 parameters leave no scatter to scale
  // by, and the centre free along a line of sight.
  for (int a = 0; a < 3; ++a)
    if (pixelDof <= 0 || std::isnan(solve.sigma[a])) solve.sigma[a] = INFINITY;
  solve.reprojectionRms = fit.reprojectionRms;
  solve.solved = std::isfinite(solve.tagInWorld[0]) &&
                 std::isfinite(solve.tagInWorld[1]) &&
                 std::isfinite(solve.tagInWorld[2]);
  return solve;
}

std::vector<TagPair> pairsAgainst(const CarriedImages& images,
                                  const cv::Vec3d& tagInWorld) {
  std::vector<TagPair> pairs;
  const cv::Point3f centre(static_cast<float>(tagInWorld[0]),
                           static_cast<float>(tagInWorld[1]),
                           static_cast<float>(tagInWorld[2]));
  for (const TagObservation& tag : images.observations)
    pairs.push_back({centre, tag.tagInCam, tag.tagPixel});
  return pairs;
}

SolveFrom tagSolveFrom(const CarriedImages& images, ErrorMeasure measure) {
  const double focalPx = std::sqrt(images.camera.fx() * images.camera.fy());
  return [&images, measure, focalPx](const std::vector<int>& from) {
    const TagSolve solve = solveTagInWorld(images, from);
    return ImageErrors([&images, measure, solve, focalPx](int k) {
      if (!solve.solved) return ImageError();
      const cv::Vec3d& x = solve.tagInWorld;
      const TagObservation& tag = images.observations[k];
      const TagPair pair{
          cv::Point3f(static_cast<float>(x[0]), static_cast<float>(x[1]),
                      static_cast<float>(x[2])),
          tag.tagInCam, tag.tagPixel};
      return imageErrorBy(measure, pair, images.cameras[k], focalPx);
    });
  };
}
