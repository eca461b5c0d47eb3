#include "check/eye_in_hand.h"

#include <algorithm>
#include <array>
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

namespace {

bool finite(const cv::Vec3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Per place, the median per world axis of its measured centres carried into
// the world, from images `use`, or from every image for a place none of
// `use` shows (a wrong image or two does not move it).
std::vector<cv::Vec3d> medianPlaces(const CarriedImages& images,
                                    const std::vector<int>& use, int places) {
  std::vector<std::array<std::vector<double>, 3>> used(places), every(places);
  for (size_t k = 0; k < images.observations.size(); ++k) {
    const TagObservation& tag = images.observations[k];
    const cv::Point3f& m = tag.tagInCam;
    const cv::Vec3d inWorld =
        inverse(images.cameras[k].camFromWorld) * cv::Vec3d(m.x, m.y, m.z);
    for (int a = 0; a < 3; ++a) every[tag.place][a].push_back(inWorld[a]);
  }
  for (const int k : use) {
    const TagObservation& tag = images.observations[k];
    const cv::Point3f& m = tag.tagInCam;
    const cv::Vec3d inWorld =
        inverse(images.cameras[k].camFromWorld) * cv::Vec3d(m.x, m.y, m.z);
    for (int a = 0; a < 3; ++a) used[tag.place][a].push_back(inWorld[a]);
  }
  std::vector<cv::Vec3d> medians(places);
  for (int p = 0; p < places; ++p) {
    const auto& from = used[p][0].empty() ? every[p] : used[p];
    for (int a = 0; a < 3; ++a) medians[p][a] = median(from[a]);
  }
  return medians;
}

int placeCount(const CarriedImages& images) {
  int places = 1;
  for (const TagObservation& tag : images.observations)
    places = std::max(places, tag.place + 1);
  return places;
}

}  // namespace

TagSolve solveTagInWorld(const CarriedImages& images,
                         const std::vector<int>& use, bool scaleNoise) {
  TagSolve solve;
  if (use.empty()) return solve;
  const int places = placeCount(images);
  const std::vector<cv::Vec3d> starts = medianPlaces(images, use, places);
  FitValues start;
  start.rvec = rotationVectorFromRotation(images.camFromGripper.rotation);
  start.tvec = images.camFromGripper.translation;
  start.offset = starts[0];
  start.otherPlaces.assign(starts.begin() + 1, starts.end());
  std::vector<int> seenIn(places, 0);
  for (const int k : use) ++seenIn[images.observations[k].place];
  int seenPlaces = 0;
  for (const int count : seenIn) seenPlaces += count > 0;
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
  const int parameters = 3 * seenPlaces;
  const int pixelDof = 2 * static_cast<int>(use.size()) - parameters;
  if (scaleNoise && fit.solved && pixelDof > 0) {
    // The sigmas by the pixels' own scatter about the fit (with its floor
    // for exact data), as for the camera pose compared with a given one.
    noise.pixel = std::max(std::sqrt(fit.pixelChiSquare / pixelDof), 1e-3);
    fit = fitCamera(images.data, use, images.camera, fit.value, free, noise);
  }
  if (!fit.solved) return solve;
  // The pixels' own sigmas; the free parameters are the places' 3 each.
  const double dofScale = std::sqrt(
      pixelsOnlyVarianceFactor(static_cast<int>(use.size()), parameters));
  // Fewer pixels than the places' parameters leave no scatter to scale
  // by, and a place free along a line of sight.
  const auto scaled = [&](cv::Vec3d sigma) {
    sigma *= dofScale;
    for (int a = 0; a < 3; ++a)
      if (pixelDof <= 0 || std::isnan(sigma[a])) sigma[a] = INFINITY;
    return sigma;
  };
  solve.tagInWorld = fit.value.offset;
  solve.sigma = scaled(fit.offsetSigma);
  solve.reprojectionRms = fit.reprojectionRms;
  solve.solved = seenIn[0] > 0 && finite(solve.tagInWorld);
  for (int p = 1; p < places; ++p) {
    solve.otherPlaces.push_back(fit.value.otherPlaces[p - 1]);
    solve.otherSigmas.push_back(scaled(fit.otherPlaceSigmas[p - 1]));
    solve.otherSolved.push_back(seenIn[p] > 0 &&
                                finite(solve.otherPlaces.back()));
  }
  return solve;
}

std::vector<TagPair> pairsAgainst(const CarriedImages& images,
                                  const TagSolve& solve) {
  std::vector<TagPair> pairs;
  for (const TagObservation& tag : images.observations) {
    const cv::Vec3d& x = solve.placeInWorld(tag.place);
    pairs.push_back(
        {cv::Point3f(static_cast<float>(x[0]), static_cast<float>(x[1]),
                     static_cast<float>(x[2])),
         tag.tagInCam, tag.tagPixel});
  }
  return pairs;
}

SolveFrom tagSolveFrom(const CarriedImages& images, ErrorMeasure measure) {
  const double focalPx = std::sqrt(images.camera.fx() * images.camera.fy());
  return [&images, measure, focalPx](const std::vector<int>& from) {
    const TagSolve solve = solveTagInWorld(images, from);
    return ImageErrors([&images, measure, solve, focalPx](int k) {
      const TagObservation& tag = images.observations[k];
      if (!solve.placeSolved(tag.place)) return ImageError();
      const cv::Vec3d& x = solve.placeInWorld(tag.place);
      const TagPair pair{
          cv::Point3f(static_cast<float>(x[0]), static_cast<float>(x[1]),
                      static_cast<float>(x[2])),
          tag.tagInCam, tag.tagPixel};
      return imageErrorBy(measure, pair, images.cameras[k], focalPx);
    });
  };
}
