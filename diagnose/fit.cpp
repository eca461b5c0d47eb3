#include "diagnose/fit.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <glog/logging.h>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>

#include "diagnose/statistics.h"
#include "geometry/rotation.h"
#include "measure/robot_pose.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kMinRedundancy = 0.5;

// One image's residuals (fit.h): the tag centre's pixel (x, y) and its
// cam-frame depth, each in units of its sigma.
struct CentreResidual {
  CentreResidual(const Intrinsics& k, const Rigid3d& baseFromTagFrame,
                 const cv::Point2d& pixel, double depth, double sidePixels,
                 const NoiseScale& noise, bool resolution)
      : k(k),
        M(baseFromTagFrame.rotation),
        p(baseFromTagFrame.translation),
        pixel(pixel),
        depth(depth),
        pixelSigma(kPixelSigma * noise.pixel),
        depthSigma(kDepthSigmaAtOnePixel / std::max(sidePixels, 1.0) * depth *
                   noise.depth),
        resolution(resolution) {}

  template <typename T>
  bool operator()(const T* pose, const T* offset, const T* focal,
                  const T* principal, const T* side, const T* turn,
                  const T* shift, T* residual) const {
    T base[3];
    for (int r = 0; r < 3; ++r) {
      base[r] = T(p[r]) + T(M(r, 0)) * offset[0] + T(M(r, 1)) * offset[1] +
                T(M(r, 2)) * offset[2];
    }
    T posed[3], cam[3];
    ceres::AngleAxisRotatePoint(pose, base, posed);
    for (int r = 0; r < 3; ++r) posed[r] += pose[3 + r];
    ceres::AngleAxisRotatePoint(turn, posed, cam);
    for (int r = 0; r < 3; ++r) cam[r] += shift[r];
    const T x = cam[0] / cam[2], y = cam[1] / cam[2];
    T xd, yd;
    distortNormalised(k.distortion.val, x, y, xd, yd);
    const T r = resolution ? focal[0] : T(1);
    const T u = k.fx() * focal[0] * xd + r * k.cx() + principal[0];
    const T v = k.fy() * focal[0] * yd + r * k.cy() + principal[1];
    residual[0] = (u - pixel.x) / pixelSigma;
    residual[1] = (v - pixel.y) / pixelSigma;
    residual[2] = (cam[2] - depth * focal[0] * side[0]) / depthSigma;
    return true;
  }

  Intrinsics k;
  cv::Matx33d M;
  cv::Vec3d p;
  cv::Point2d pixel;
  double depth, pixelSigma, depthSigma;
  bool resolution;  // the principal point scales with the focal length
};

// sqrt of the diagonal of a block's covariance, or infinity.
template <int N>
void sigmasOf(const ceres::Covariance& covariance, bool computed,
              const double* block, double scale, double* sigma) {
  double c[N * N];
  if (!computed || !covariance.GetCovarianceBlock(block, block, c)) {
    for (int i = 0; i < N; ++i) sigma[i] = kInfinity;
    return;
  }
  for (int i = 0; i < N; ++i)
    sigma[i] = c[i * N + i] >= 0 ? std::sqrt(c[i * N + i] * scale) : kInfinity;
}

// A 3-block's covariance, scaled; infinite where it was not computed.
void covarianceOf(const ceres::Covariance& covariance, bool computed,
                  const double* block, double scale, cv::Matx33d& out) {
  if (!computed || !covariance.GetCovarianceBlock(block, block, out.val)) {
    out = cv::Matx33d::eye() * kInfinity;
    return;
  }
  out *= scale;
}

// The redundancy numbers of the fit's pixels and depths: r_i = 1 - h_ii,
// h_ii the diagonal of the hat matrix J (JᵀJ)⁺ Jᵀ of the whitened
// residuals' Jacobian over the free blocks (Förstner, "Ein Verfahren zur
// Schätzung von Varianz- und Kovarianzkomponenten", AVN 1979). Their sums
// are each kind's share of the degrees of freedom, which the residual
// counts alone misstate with few images: a tag offset's three parameters
// come almost wholly from the pixels.
void addRedundancy(ceres::Problem& problem, std::vector<double*> freeBlocks,
                   FitResult& result) {
  if (freeBlocks.empty()) {
    result.pixelRedundancy = 2.0 * result.residuals / 3;
    result.depthRedundancy = result.residuals / 3.0;
    return;
  }
  ceres::Problem::EvaluateOptions options;
  options.parameter_blocks = std::move(freeBlocks);
  ceres::CRSMatrix crs;
  if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &crs)) return;
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(crs.num_rows, crs.num_cols);
  for (int row = 0; row < crs.num_rows; ++row)
    for (int k = crs.rows[row]; k < crs.rows[row + 1]; ++k)
      jacobian(row, crs.cols[k]) = crs.values[k];
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(jacobian, Eigen::ComputeThinU);
  const Eigen::VectorXd& singular = svd.singularValues();
  const double floor = singular.size() > 0 ? singular[0] * 1e-9 : 0;
  for (int row = 0; row < crs.num_rows; ++row) {
    double leverage = 0;
    for (int k = 0; k < singular.size(); ++k)
      if (singular[k] > floor)
        leverage += svd.matrixU()(row, k) * svd.matrixU()(row, k);
    (row % 3 == 2 ? result.depthRedundancy : result.pixelRedundancy) +=
        1 - leverage;
  }
}

// Ceres logs through glog to standard error, which this tool keeps for its
// own progress line; an undetermined parameter is a finding (an infinite
// sigma), not an error to print.
void silenceSolverLog() {
  static const bool silenced = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return true;
  }();
  (void)silenced;
}

}  // namespace

FitData fitDataFor(const std::vector<TagObservation>& observations,
                   const std::vector<RobotRow>& rows) {
  FitData data;
  for (const TagObservation& tag : observations) {
    const RobotRow& row = rows[tag.image];
    data.baseFromTagFrame.push_back(worldFromGripper(row));
    data.pixel.push_back(tag.tagPixel);
    data.depth.push_back(tag.tagInCam.z);
    data.sidePixels.push_back(tag.markerSidePixels);
  }
  return data;
}

double pixelsOnlyVarianceFactor(int images, int parameters) {
  const double n = images, p = parameters;
  return (3 * n - p) / std::max(1.0, 2 * n - p);
}

FitData eyeInHandFitDataFor(const std::vector<TagObservation>& observations,
                            const std::vector<RobotRow>& rows) {
  FitData data = fitDataFor(observations, rows);
  for (Rigid3d& pose : data.baseFromTagFrame) pose = inverse(pose);
  return data;
}

FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const FitValues& start,
                    const FitFree& free, const NoiseScale& noise,
                    bool withPoseCovariance) {
  silenceSolverLog();
  double pose[6] = {start.rvec[0], start.rvec[1], start.rvec[2],
                    start.tvec[0], start.tvec[1], start.tvec[2]};
  double off[3] = {start.offset[0], start.offset[1], start.offset[2]};
  double focal[1] = {start.focalScale};
  double principal[2] = {start.principalShift[0], start.principalShift[1]};
  double side[1] = {start.sideScale};
  double turn[3] = {start.cameraTurn[0], start.cameraTurn[1],
                    start.cameraTurn[2]};
  double shift[3] = {start.cameraShift[0], start.cameraShift[1],
                     start.cameraShift[2]};

  ceres::Problem problem;
  std::vector<CentreResidual> residuals;
  for (const int i : use) {
    residuals.emplace_back(camera, data.baseFromTagFrame[i], data.pixel[i],
                           data.depth[i], data.sidePixels[i], noise,
                           free.resolution);
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<CentreResidual, 3, 6, 3, 1, 2, 1, 3, 3>(
            new CentreResidual(residuals.back())),
        nullptr, pose, off, focal, principal, side, turn, shift);
  }
  if (use.empty()) return {};
  if (!free.pose) problem.SetParameterBlockConstant(pose);
  if (!free.cameraTurn) problem.SetParameterBlockConstant(turn);
  if (!free.cameraShift) problem.SetParameterBlockConstant(shift);
  if (!free.offset) problem.SetParameterBlockConstant(off);
  const bool focalFree = free.focal || free.resolution;
  if (!focalFree) problem.SetParameterBlockConstant(focal);
  if (!free.principal) problem.SetParameterBlockConstant(principal);
  if (!free.side) problem.SetParameterBlockConstant(side);

  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 200;
  options.logging_type = ceres::SILENT;
  options.num_threads = 1;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);

  FitResult result;
  result.solved =
      summary.IsSolutionUsable() && std::isfinite(summary.final_cost);
  FitValues& value = result.value;
  value.rvec = {pose[0], pose[1], pose[2]};
  value.tvec = {pose[3], pose[4], pose[5]};
  value.offset = {off[0], off[1], off[2]};
  value.focalScale = focal[0];
  value.principalShift = {principal[0], principal[1]};
  value.sideScale = side[0];
  value.cameraTurn = {turn[0], turn[1], turn[2]};
  value.cameraShift = {shift[0], shift[1], shift[2]};

  double pixelSquares = 0;
  for (const CentreResidual& residual : residuals) {
    double r[3];
    residual(pose, off, focal, principal, side, turn, shift, r);
    result.pixelChiSquare += r[0] * r[0] + r[1] * r[1];
    result.depthChiSquare += r[2] * r[2];
    pixelSquares +=
        (r[0] * r[0] + r[1] * r[1]) * residual.pixelSigma * residual.pixelSigma;
  }
  result.chiSquare = result.pixelChiSquare + result.depthChiSquare;
  result.reprojectionRms =
      use.empty() ? 0 : std::sqrt(pixelSquares / use.size());
  result.residuals = 3 * static_cast<int>(use.size());
  result.parameters = 6 * free.pose + 3 * free.offset + focalFree +
                      2 * free.principal + free.side + 3 * free.cameraTurn +
                      3 * free.cameraShift;

  std::vector<double*> freeBlocks;
  for (const auto& [block, isFree] :
       std::vector<std::pair<double*, bool>>{{pose, free.pose},
                                             {off, free.offset},
                                             {focal, focalFree},
                                             {principal, free.principal},
                                             {side, free.side},
                                             {turn, free.cameraTurn},
                                             {shift, free.cameraShift}})
    if (isFree) freeBlocks.push_back(block);
  addRedundancy(problem, freeBlocks, result);

  // The covariance of the free parameters, rescaled by the residual
  // variance where the noise model understates it.
  std::vector<std::pair<const double*, const double*>> blocks;
  if (withPoseCovariance && free.pose) blocks.emplace_back(pose, pose);
  if (free.offset) blocks.emplace_back(off, off);
  if (focalFree) blocks.emplace_back(focal, focal);
  if (free.principal) blocks.emplace_back(principal, principal);
  if (free.side) blocks.emplace_back(side, side);
  if (free.cameraTurn) blocks.emplace_back(turn, turn);
  if (free.cameraShift) blocks.emplace_back(shift, shift);
  // With few images the variance is itself uncertain: the sigmas are
  // widened so that 3 of them cover what Student's t would (the square of
  // t being F(1, dof)), 99.73 %, at the degrees of freedom of the kind of
  // residual that has fewer (the pixels, which carry most parameters).
  const int dof = result.residuals - result.parameters;
  const double tDof =
      std::max(1.0, std::min(result.pixelRedundancy, result.depthRedundancy));
  const double variance = dof > 0 ? std::max(1.0, result.chiSquare / dof) *
                                        fisherQuantile(0.9973, 1, tDof) / 9
                                  : kInfinity;
  ceres::Covariance::Options covarianceOptions;
  covarianceOptions.algorithm_type = ceres::DENSE_SVD;
  covarianceOptions.null_space_rank = 0;
  covarianceOptions.min_reciprocal_condition_number = 1e-14;
  ceres::Covariance covariance(covarianceOptions);
  const bool computed =
      !blocks.empty() && result.solved && covariance.Compute(blocks, &problem);
  double poseBlock[36];
  if (withPoseCovariance && free.pose && computed && std::isfinite(variance) &&
      covariance.GetCovarianceBlock(pose, pose, poseBlock)) {
    for (int k = 0; k < 36; ++k)
      result.poseCovariance.val[k] = poseBlock[k] * variance;
  }
  if (free.offset)
    sigmasOf<3>(covariance, computed, off, variance, result.offsetSigma.val);
  if (focalFree)
    sigmasOf<1>(covariance, computed, focal, variance, &result.focalScaleSigma);
  if (free.principal)
    sigmasOf<2>(covariance, computed, principal, variance,
                result.principalSigma.val);
  if (free.side)
    sigmasOf<1>(covariance, computed, side, variance, &result.sideScaleSigma);
  if (free.cameraTurn)
    covarianceOf(covariance, computed, turn, variance,
                 result.cameraTurnCovariance);
  if (free.cameraShift)
    covarianceOf(covariance, computed, shift, variance,
                 result.cameraShiftCovariance);
  return result;
}

NoiseScale estimateNoise(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& start,
                         const FitFree& free) {
  NoiseScale noise;
  FitValues from = start;
  for (int pass = 0; pass < 3; ++pass) {
    const FitResult fit = fitCamera(data, use, camera, from, free, noise);
    if (!fit.solved || fit.residuals <= fit.parameters) break;
    from = fit.value;
    // Each kind's variance component over its own redundancy; a kind
    // the fit leaves (almost) no redundancy says nothing of its noise.
    // A floor keeps exact data (rounding only) from weights without end.
    if (fit.pixelRedundancy >= kMinRedundancy)
      noise.pixel = std::max(
          noise.pixel * std::sqrt(fit.pixelChiSquare / fit.pixelRedundancy),
          1e-3);
    if (fit.depthRedundancy >= kMinRedundancy)
      noise.depth = std::max(
          noise.depth * std::sqrt(fit.depthChiSquare / fit.depthRedundancy),
          1e-3);
  }
  return noise;
}

std::vector<double> imageChiSquares(const FitData& data,
                                    const std::vector<int>& use,
                                    const Intrinsics& camera,
                                    const FitValues& v,
                                    const NoiseScale& noise) {
  const double pose[6] = {v.rvec[0], v.rvec[1], v.rvec[2],
                          v.tvec[0], v.tvec[1], v.tvec[2]};
  const double focal[1] = {v.focalScale}, side[1] = {v.sideScale};
  std::vector<double> squares;
  for (const int i : use) {
    // The search for agreeing images frees the focal length and the
    // principal point apart, never as one resolution.
    const CentreResidual residual(camera, data.baseFromTagFrame[i],
                                  data.pixel[i], data.depth[i],
                                  data.sidePixels[i], noise, false);
    double r[3];
    residual(pose, v.offset.val, focal, v.principalShift.val, side,
             v.cameraTurn.val, v.cameraShift.val, r);
    squares.push_back(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  }
  return squares;
}
