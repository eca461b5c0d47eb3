#include "companion/hand_eye_check.h"

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "check/robust.h"
#include "diagnose/diagnosis.h"
#include "fit/fit.h"
#include "fit/statistics.h"
#include "geometry/rotation.h"
#include "io/rig.h"

namespace {

double degrees(double radians) { return radians * 180 / M_PI; }

// The rotation vector of aFromB's rotation relative to b's: log(Raᵀ Rb).
cv::Vec3d relativeRotation(const cv::Matx33d& a, const cv::Matx33d& b) {
  return rotationVectorFromRotation(a.t() * b);
}

// The rotation vector of a's rotation to b's when the two are close: the
// antisymmetric part of Raᵀ Rb, exact to the second order and free of the
// cancellation an arccosine of nearly 1 suffers.
cv::Vec3d smallTurn(const cv::Matx33d& a, const cv::Matx33d& b) {
  const cv::Matx33d m = a.t() * b;
  return {(m(2, 1) - m(1, 2)) / 2, (m(0, 2) - m(2, 0)) / 2,
          (m(1, 0) - m(0, 1)) / 2};
}

// sqrt(uᵀ Σ u) for a unit direction u, or the largest axis's sigma when
// there is no direction.
double sigmaAlong(const cv::Matx33d& covariance, const cv::Vec3d& difference) {
  const double length = cv::norm(difference);
  if (length > 0) {
    const cv::Vec3d u = difference / length;
    return std::sqrt(std::max(0.0, (u.t() * covariance * u)(0)));
  }
  cv::Vec3d eigenvalues;
  cv::eigen(covariance, eigenvalues);
  return std::sqrt(std::max(0.0, eigenvalues[0]));
}

// The kept images that are not outliers, as the fits take them.
struct Used {
  std::vector<TagObservation> observations;
  std::vector<int> use;
  std::vector<const ImageResult*> images;  // per observation
};

Used usedImages(const std::vector<ImageResult>& images) {
  Used u;
  for (const ImageResult& image : images) {
    if (!image.kept()) continue;
    if (!image.outlier)
      u.use.push_back(static_cast<int>(u.observations.size()));
    u.observations.push_back(image.tag);
    u.images.push_back(&image);
  }
  return u;
}

// The root mean square distance (px) of the used tag centres' pixels from
// their robot-placed centres projected with camFromWorld.
double pixelRms(const Used& u, const Rigid3d& camFromWorld,
                const Intrinsics& camera) {
  if (u.use.empty()) return INFINITY;
  std::vector<cv::Point3d> tags;
  for (const int k : u.use) tags.push_back(u.images[k]->tagInWorld);
  std::vector<cv::Point2d> projected;
  cv::projectPoints(tags, rotationVectorFromRotation(camFromWorld.rotation),
                    camFromWorld.translation, cv::Mat(camera.cameraMatrix),
                    camera.distCoeffs(), projected);
  double sum = 0;
  for (size_t j = 0; j < u.use.size(); ++j) {
    const cv::Point2f& seen = u.images[u.use[j]]->tag.tagPixel;
    const double dx = projected[j].x - seen.x, dy = projected[j].y - seen.y;
    sum += dx * dx + dy * dy;
  }
  const double rms = std::sqrt(sum / static_cast<double>(u.use.size()));
  return std::isfinite(rms) ? rms : INFINITY;
}

}  // namespace

double pixelNoiseBound(const std::vector<TagObservation>& observations,
                       const Intrinsics& camera, const std::string& unit) {
  std::vector<double> depths;
  for (const TagObservation& o : observations)
    if (o.tagInCam.z > 0) depths.push_back(o.tagInCam.z);
  const double metres = metresPerUnit(unit);
  const double focal = (camera.fx() + camera.fy()) / 2;
  if (depths.empty() || !(metres > 0) || !(focal > 0)) return kMaxPixelNoise;
  const double robot = kMaxRobotNoise / metres * focal / median(depths);
  return std::hypot(kMaxPixelNoise, robot);
}

bool withinPixelNoise(double rms, int residuals, int parameters, double noise) {
  const int dof = residuals - parameters;
  if (!std::isfinite(rms)) return false;
  if (dof <= 0) return true;
  // chi2 / dof at the noise against its quantile: F(dof, infinity). rms
  // is of the 2-D distance: residuals / 2 points of squared length rms².
  const double chiSquare = residuals / 2.0 * rms * rms / (noise * noise);
  return chiSquare / dof <= fisherQuantile(1 - kFalseBlameLevel, dof, 1e9);
}

double tagPixelRms(const std::vector<ImageResult>& images,
                   const Rigid3d& camFromWorld, const Intrinsics& camera) {
  return pixelRms(usedImages(images), camFromWorld, camera);
}

bool readsAsBodyFrame(double asGivenRms, double turnedRms, int residuals,
                      int parameters, double noise) {
  return turnedRms < asGivenRms &&
         (withinPixelNoise(turnedRms, residuals, parameters, noise) ||
          10 * turnedRms < asGivenRms);
}

CameraPose givenCameraPose(const HandEye& handEye, double tableHeight) {
  return cameraPoseOf(inverse(handEye.parentFromCamera), tableHeight);
}

RefinedSolve refineSolve(const CameraPose& solved,
                         const std::vector<ImageResult>& images,
                         const Cell& cell) {
  RefinedSolve r;
  r.pose = solved;
  const Used u = usedImages(images);
  r.images = static_cast<int>(u.use.size());
  if (u.use.empty()) return r;
  const FitData data = fitDataFor(u.observations, cell.robotRows);
  FitValues start;
  start.rvec = solved.rvec;
  start.tvec = solved.camFromWorld.translation;
  start.offset = cell.rig.tagOffset;
  // The check's solve sees the pixels only; so does its covariance (the
  // depths, weighed away, would claim a distance the solve does not use).
  NoiseScale noise = estimateNoise(data, u.use, cell.camera, start, FitFree{});
  weighDepthsAway(noise);
  const FitResult fit =
      fitCamera(data, u.use, cell.camera, start, FitFree{}, noise, true);
  // The pixels' maximum-likelihood pose, which the check's EPnP start lies
  // farther from the truth than (twice as far on rendered scenes).
  if (fit.solved) {
    r.solved = true;
    r.pose = cameraPoseOf(rigidFromRvecTvec(fit.value.rvec, fit.value.tvec),
                          cell.rig.tableHeight, fit.value.rvec);
    // The pixels' own covariance of the 6 pose parameters.
    r.covariance = fit.poseCovariance * pixelsOnlyVarianceFactor(r.images, 6);
  }
  r.reprojectionRms = pixelRms(u, r.pose.camFromWorld, cell.camera);
  r.explains = withinPixelNoise(
      r.reprojectionRms, 2 * r.images, 6,
      pixelNoiseBound(u.observations, cell.camera, cell.rig.unit));
  return r;
}

namespace {

// The difference of `given` from `solved` (camFromBase poses: base the
// world, or the gripper for a camera on it) with the sigmas of `solved`'s
// covariance (rvec then tvec) along it, when that fit explains the images.
PoseDifference weighDifference(const CameraPose& given,
                               const CameraPose& solved,
                               const cv::Matx66d& covariance, bool explains,
                               bool earlierSolve) {
  PoseDifference d;
  const cv::Vec3d difference = given.centreInWorld() - solved.centreInWorld();
  const cv::Vec3d turn = relativeRotation(solved.camFromWorld.rotation,
                                          given.camFromWorld.rotation);
  d.position = cv::norm(difference);
  d.angle = degrees(cv::norm(turn));
  d.positionSigma = d.angleSigma = INFINITY;
  if (explains && cv::norm(covariance, cv::NORM_INF) > 0) {
    // Propagate to the camera centre and the rotation, by central
    // differences of the pose's six parameters.
    cv::Matx<double, 3, 6> centreJacobian, rotationJacobian;
    const cv::Vec3d r0 = solved.rvec, t0 = solved.camFromWorld.translation;
    const Rigid3d base = rigidFromRvecTvec(r0, t0);
    for (int k = 0; k < 6; ++k) {
      const double h = 1e-6;
      cv::Vec3d r = r0, t = t0, r2 = r0, t2 = t0;
      (k < 3 ? r[k] : t[k - 3]) += h;
      (k < 3 ? r2[k] : t2[k - 3]) -= h;
      const Rigid3d plus = rigidFromRvecTvec(r, t);
      const Rigid3d minus = rigidFromRvecTvec(r2, t2);
      const cv::Vec3d dc =
          (inverse(plus).translation - inverse(minus).translation) / (2 * h);
      const cv::Vec3d dr = (smallTurn(base.rotation, plus.rotation) -
                            smallTurn(base.rotation, minus.rotation)) /
                           (2 * h);
      for (int row = 0; row < 3; ++row) {
        centreJacobian(row, k) = dc[row];
        rotationJacobian(row, k) = dr[row];
      }
    }
    const cv::Matx33d centreCovariance =
        centreJacobian * covariance * centreJacobian.t();
    const cv::Matx33d rotationCovariance =
        rotationJacobian * covariance * rotationJacobian.t();
    d.positionSigma = sigmaAlong(centreCovariance, difference);
    d.angleSigma = degrees(sigmaAlong(rotationCovariance, turn));
    // The weakest turn: the rotation covariance's largest eigenvalue.
    cv::Matx31d turnVariances;
    cv::eigen(rotationCovariance, turnVariances);
    for (int a = 0; a < 3; ++a)
      d.detectable[a] =
          kMovedSigmas * std::sqrt(std::max(0.0, centreCovariance(a, a)));
    d.detectable[3] =
        kMovedSigmas * degrees(std::sqrt(std::max(0.0, turnVariances(0))));
    // An earlier run's pose is a solve too, of a capture like this one:
    // the difference of two has sqrt(2) times one's sigma.
    if (earlierSolve) {
      d.positionSigma *= std::sqrt(2.0);
      d.angleSigma *= std::sqrt(2.0);
      d.detectable *= std::sqrt(2.0);
    }
  }
  d.moved = d.position > kMovedSigmas * d.positionSigma ||
            d.angle > kMovedSigmas * d.angleSigma;
  return d;
}

}  // namespace

PoseDifference compareWithSolved(const CameraPose& given,
                                 const RefinedSolve& refined,
                                 const std::vector<ImageResult>& images,
                                 const Cell& cell, bool earlierSolve) {
  PoseDifference d = weighDifference(given, refined.pose, refined.covariance,
                                     refined.explains, earlierSolve);
  // Does the given pose explain the images at all? A difference of metres
  // is never within an uncertainty: the fit it would come from fails.
  const Used u = usedImages(images);
  const int residuals = 2 * static_cast<int>(u.use.size());
  const double noise =
      pixelNoiseBound(u.observations, cell.camera, cell.rig.unit);
  d.givenRms = pixelRms(u, given.camFromWorld, cell.camera);
  // A pose beyond the noise is one that moved, which the sigmas weigh; one
  // the sigmas call unmoved yet beyond the noise, or any pose when no pose
  // explains the images, is a misfit they cannot weigh.
  d.fits = refined.explains &&
           (d.moved || withinPixelNoise(d.givenRms, residuals, 0, noise));
  {
    if (!refined.explains) {
      // No camera beside the robot fits these images.
      d.misfit = Misfit::otherMount;
    } else if (!withinPixelNoise(d.givenRms, residuals, 0, noise)) {
      // Lengths in another unit: the camera centre scaled fits.
      const Rigid3d worldFromCam = inverse(given.camFromWorld);
      for (const double factor :
           {1000.0, 0.001, 100.0, 0.01, 1 / 0.0254, 0.0254, 10.0, 0.1}) {
        Rigid3d scaled = worldFromCam;
        scaled.translation *= factor;
        if (withinPixelNoise(pixelRms(u, inverse(scaled), cell.camera),
                             residuals, 0, noise)) {
          d.fits = false;
          d.misfit = Misfit::unit;
          d.unitFactor = factor;
          break;
        }
      }
    }
  }
  if (!d.fits) {
    d.moved = true;
    d.positionSigma = d.angleSigma = INFINITY;
    d.detectable = cv::Vec4d::all(INFINITY);
  }
  return d;
}

HandEyeSolve solveHandEye(const CarriedImages& images,
                          const std::vector<int>& use, const TagSolve& tag,
                          double pixelNoise) {
  HandEyeSolve h;
  if (use.empty()) return h;
  FitValues start;
  start.rvec = rotationVectorFromRotation(images.camFromGripper.rotation);
  start.tvec = images.camFromGripper.translation;
  start.offset = tag.tagInWorld;
  start.otherPlaces = tag.otherPlaces;
  FitFree free;
  free.offset = true;
  NoiseScale noise =
      estimateNoise(images.data, use, images.camera, start, free);
  weighDepthsAway(noise);
  const FitResult fit =
      fitCamera(images.data, use, images.camera, start, free, noise, true);
  if (!fit.solved) return h;
  h.solved = true;
  h.camFromGripper = cameraPoseOf(
      rigidFromRvecTvec(fit.value.rvec, fit.value.tvec), 0, fit.value.rvec);
  // The pixels' own covariance: 6 pose parameters and each place's 3.
  const int parameters = 6 + 3 * (1 + static_cast<int>(tag.otherPlaces.size()));
  h.covariance =
      fit.poseCovariance *
      pixelsOnlyVarianceFactor(static_cast<int>(use.size()), parameters);
  h.reprojectionRms = fit.reprojectionRms;
  h.explains =
      withinPixelNoise(h.reprojectionRms, 2 * static_cast<int>(use.size()),
                       parameters, pixelNoise);
  return h;
}

PoseDifference compareHandEye(const Rigid3d& gripperFromCam,
                              const HandEyeSolve& solve, bool givenFits) {
  const CameraPose given = cameraPoseOf(inverse(gripperFromCam), 0);
  PoseDifference d = weighDifference(given, solve.camFromGripper,
                                     solve.covariance, solve.explains, false);
  d.givenRms = NAN;
  d.fits = solve.explains && (d.moved || givenFits);
  if (!solve.explains) d.misfit = Misfit::otherMount;
  if (!d.fits) {
    d.moved = true;
    d.positionSigma = d.angleSigma = INFINITY;
    d.detectable = cv::Vec4d::all(INFINITY);
  }
  return d;
}
