#include "report/hand_eye_check.h"

#include <cmath>

#include "diagnose/fit.h"
#include "geometry/rotation.h"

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

}  // namespace

CameraPose givenCameraPose(const HandEye& handEye, double tableHeight) {
  CameraPose pose;
  pose.camFromWorld = inverse(handEye.parentFromCamera);
  pose.rvec = rotationVectorFromRotation(pose.camFromWorld.rotation);
  pose.cameraCentreInWorld = handEye.parentFromCamera.translation;
  pose.cameraHeight = pose.cameraCentreInWorld[2] - tableHeight;
  return pose;
}

PoseDifference compareWithSolved(const CameraPose& given, CameraPose& solved,
                                 const std::vector<ImageResult>& images,
                                 const Cell& cell, bool earlierSolve) {
  PoseDifference d;

  // The solve's covariance, from the camera pose fitted to the inliers.
  std::vector<TagObservation> observations;
  std::vector<int> use;
  for (const ImageResult& image : images) {
    if (!image.kept()) continue;
    if (!image.outlier) use.push_back(static_cast<int>(observations.size()));
    observations.push_back(image.tag);
  }
  const FitData data = fitDataFor(observations, cell.robotRows);
  FitValues start;
  start.rvec = solved.rvec;
  start.tvec = solved.camFromWorld.translation;
  start.offset = cell.rig.tagOffset;
  // The check's solve sees the pixels only; so does its covariance (the
  // depths, weighed away, would claim a distance the solve does not use).
  NoiseScale noise = estimateNoise(data, use, cell.camera, start, FitFree{});
  noise.depth = 1e6;
  const FitResult fit =
      fitCamera(data, use, cell.camera, start, FitFree{}, noise, true);
  // The pose compared is this fit's: the maximum-likelihood pose of the
  // pixels, which the check's EPnP start lies farther from the truth than
  // (twice as far on rendered scenes), and whose covariance the sigmas are.
  if (fit.solved) {
    solved.rvec = fit.value.rvec;
    solved.camFromWorld = rigidFromRvecTvec(fit.value.rvec, fit.value.tvec);
    solved.cameraCentreInWorld = inverse(solved.camFromWorld).translation;
    solved.cameraHeight = solved.cameraCentreInWorld[2] - cell.rig.tableHeight;
  }
  const cv::Vec3d difference =
      given.cameraCentreInWorld - solved.cameraCentreInWorld;
  const cv::Vec3d turn = relativeRotation(solved.camFromWorld.rotation,
                                          given.camFromWorld.rotation);
  d.position = cv::norm(difference);
  d.angle = degrees(cv::norm(turn));
  d.positionSigma = d.angleSigma = INFINITY;
  if (fit.solved && cv::norm(fit.poseCovariance, cv::NORM_INF) > 0) {
    // Propagate to the camera centre and the rotation, by central
    // differences of the pose's six parameters.
    cv::Matx<double, 3, 6> centreJacobian, rotationJacobian;
    const cv::Vec3d r0 = fit.value.rvec, t0 = fit.value.tvec;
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
    // The fit's variance divides the pixels' squares by 3 residuals an
    // image; only its 2 pixels carry them here.
    const double n = static_cast<double>(use.size());
    const cv::Matx66d covariance =
        fit.poseCovariance * ((3 * n - 6) / std::max(1.0, 2 * n - 6));
    const cv::Matx33d centreCovariance =
        centreJacobian * covariance * centreJacobian.t();
    const cv::Matx33d rotationCovariance =
        rotationJacobian * covariance * rotationJacobian.t();
    d.positionSigma = sigmaAlong(centreCovariance, difference);
    d.angleSigma = degrees(sigmaAlong(rotationCovariance, turn));
    // An earlier run's pose is a solve too, of a capture like this one:
    // the difference of two has sqrt(2) times one's sigma.
    if (earlierSolve) {
      d.positionSigma *= std::sqrt(2.0);
      d.angleSigma *= std::sqrt(2.0);
    }
  }
  d.moved = d.position > kMovedSigmas * d.positionSigma ||
            d.angle > kMovedSigmas * d.angleSigma;
  // A common slip: the transform to camera_link given for the optical
  // frame. The given worldFromCam is then worldFromLink.
  const cv::Matx33d worldFromGiven = given.camFromWorld.rotation.t();
  const cv::Matx33d worldFromOptical = worldFromGiven * kLinkFromOptical;
  const double optical = degrees(cv::norm(
      relativeRotation(solved.camFromWorld.rotation.t(), worldFromOptical)));
  d.cameraLink = d.angle > kMovedSigmas * d.angleSigma &&
                 optical <= std::max(kMovedSigmas * d.angleSigma, 1.0);
  d.opticalAngle = optical;
  return d;
}
