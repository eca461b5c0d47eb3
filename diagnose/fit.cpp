#include "diagnose/fit.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <glog/logging.h>

#include <cmath>
#include <limits>

namespace {

// One image's residuals: the tag centre's pixel (x, y) in units of
// kPixelSigma, and its cam-frame depth in units of kDepthSigmaRel times the
// measured depth (fit.h).
struct CentreResidual {
  CentreResidual(const Intrinsics& k, const Rigid3d& worldFromGripper,
                 const cv::Point2d& pixel, double depth)
      : k(k),
        M(worldFromGripper.rotation),
        p(worldFromGripper.translation),
        pixel(pixel),
        depth(depth) {}

  template <typename T>
  bool operator()(const T* pose, const T* offset, const T* focal,
                  const T* principal, T* residual) const {
    T world[3];
    for (int r = 0; r < 3; ++r) {
      world[r] = T(p[r]) + T(M(r, 0)) * offset[0] + T(M(r, 1)) * offset[1] +
                 T(M(r, 2)) * offset[2];
    }
    T cam[3];
    ceres::AngleAxisRotatePoint(pose, world, cam);
    for (int r = 0; r < 3; ++r) cam[r] += pose[3 + r];
    const T x = cam[0] / cam[2], y = cam[1] / cam[2];
    T xd, yd;
    distortNormalised(k.distortion.val, x, y, xd, yd);
    const T u = k.fx() * focal[0] * xd + k.cx() + principal[0];
    const T v = k.fy() * focal[0] * yd + k.cy() + principal[1];
    residual[0] = (u - pixel.x) / kPixelSigma;
    residual[1] = (v - pixel.y) / kPixelSigma;
    // A wrong focal length scales the measured depth with it.
    residual[2] = (cam[2] - depth * focal[0]) / (kDepthSigmaRel * depth);
    return true;
  }

  Intrinsics k;
  cv::Matx33d M;
  cv::Vec3d p;
  cv::Point2d pixel;
  double depth;
};

// sqrt of the diagonal of a block's covariance, or infinity.
template <int N>
void sigmasOf(const ceres::Covariance& covariance, bool computed,
              const double* block, double scale, double* sigma) {
  double c[N * N];
  if (!computed || !covariance.GetCovarianceBlock(block, block, c)) {
    for (int i = 0; i < N; ++i)
      sigma[i] = std::numeric_limits<double>::infinity();
    return;
  }
  for (int i = 0; i < N; ++i)
    sigma[i] = c[i * N + i] >= 0 ? std::sqrt(c[i * N + i] * scale)
                                 : std::numeric_limits<double>::infinity();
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

FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const cv::Vec3d& offset,
                    const FitFree& free, const cv::Vec3d& rvec,
                    const cv::Vec3d& tvec) {
  silenceSolverLog();
  const Intrinsics& k = camera;
  double pose[6] = {rvec[0], rvec[1], rvec[2], tvec[0], tvec[1], tvec[2]};
  double off[3] = {offset[0], offset[1], offset[2]};
  double focal[1] = {1};
  double principal[2] = {0, 0};

  ceres::Problem problem;
  for (const int i : use) {
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<CentreResidual, 3, 6, 3, 1, 2>(
            new CentreResidual(k, data.worldFromGripper[i], data.pixel[i],
                               data.depth[i])),
        nullptr, pose, off, focal, principal);
  }
  if (!free.offset) problem.SetParameterBlockConstant(off);
  if (!free.focal) problem.SetParameterBlockConstant(focal);
  if (!free.principal) problem.SetParameterBlockConstant(principal);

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
  result.rvec = {pose[0], pose[1], pose[2]};
  result.tvec = {pose[3], pose[4], pose[5]};
  result.offset = {off[0], off[1], off[2]};
  result.focalScale = focal[0];
  result.principalShift = {principal[0], principal[1]};

  double pixelSquares = 0;
  for (const int i : use) {
    double r[3];
    CentreResidual(k, data.worldFromGripper[i], data.pixel[i], data.depth[i])(
        pose, off, focal, principal, r);
    pixelSquares += (r[0] * r[0] + r[1] * r[1]) * kPixelSigma * kPixelSigma;
  }
  result.reprojectionRms =
      use.empty() ? 0 : std::sqrt(pixelSquares / use.size());

  // The covariance of the free parameters, rescaled by the residual
  // variance: the a priori sigmas set only the weights.
  std::vector<std::pair<const double*, const double*>> blocks;
  if (free.offset) blocks.emplace_back(off, off);
  if (free.focal) blocks.emplace_back(focal, focal);
  if (free.principal) blocks.emplace_back(principal, principal);
  const int parameters = 6 + 3 * free.offset + free.focal + 2 * free.principal;
  const int residuals = 3 * static_cast<int>(use.size());
  const double variance =
      residuals > parameters ? 2 * summary.final_cost / (residuals - parameters)
                             : std::numeric_limits<double>::infinity();
  ceres::Covariance::Options covarianceOptions;
  covarianceOptions.algorithm_type = ceres::DENSE_SVD;
  covarianceOptions.null_space_rank = 0;
  covarianceOptions.min_reciprocal_condition_number = 1e-14;
  ceres::Covariance covariance(covarianceOptions);
  const bool computed =
      !blocks.empty() && result.solved && covariance.Compute(blocks, &problem);
  if (free.offset)
    sigmasOf<3>(covariance, computed, off, variance, result.offsetSigma.val);
  if (free.focal)
    sigmasOf<1>(covariance, computed, focal, variance, &result.focalScaleSigma);
  if (free.principal)
    sigmasOf<2>(covariance, computed, principal, variance,
                result.principalSigma.val);
  return result;
}
