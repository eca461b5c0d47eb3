#include "fit/fit.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <glog/logging.h>

#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "cell/robot_pose.h"
#include "fit/statistics.h"
#include "geometry/rotation.h"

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
  int place = 0;    // which of Blocks::offsets is the image's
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
    Rigid3d baseFromTagFrame = worldFromGripper(row);
    // One of several tags: its frame is the gripper's moved by its shift,
    // so that the fit's one offset places every tag.
    if (tag.shiftOnGripper != cv::Vec3d::all(0))
      baseFromTagFrame.translation +=
          baseFromTagFrame.rotation * tag.shiftOnGripper;
    data.baseFromTagFrame.push_back(baseFromTagFrame);
    data.pixel.push_back(tag.tagPixel);
    data.depth.push_back(tag.tagInCam.z);
    data.sidePixels.push_back(tag.markerSidePixels);
    data.place.push_back(tag.place);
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

namespace {

// The fit's parameter blocks, in CentreResidual's order (fit.h):
//   pose[6]       camFromBase: rvec (angle axis, rad), then tvec (the
//                 robot's unit)
//   offset[3]     the tag centre in the tag frame (the gripper's beside the
//                 robot, the world's for a camera on the gripper), unit;
//                 one per place (FitData::place), offsets[0] FitValues'
//                 offset
//   focal[1]      the focal scale s (with a resolution: cx and cy's too)
//   principal[2]  the principal point's shift (dcx, dcy), px
//   side[1]       the marker side's scale k
//   turn[3]       the camera's turn about its origin, angle axis, rad
//   shift[3]      the camera's shift after the turn, cam frame, unit
struct Blocks {
  explicit Blocks(const FitValues& v)
      : pose{v.rvec[0], v.rvec[1], v.rvec[2], v.tvec[0], v.tvec[1], v.tvec[2]},
        offsets{{v.offset[0], v.offset[1], v.offset[2]}},
        focal{v.focalScale},
        principal{v.principalShift[0], v.principalShift[1]},
        side{v.sideScale},
        turn{v.cameraTurn[0], v.cameraTurn[1], v.cameraTurn[2]},
        shift{v.cameraShift[0], v.cameraShift[1], v.cameraShift[2]} {
    for (const cv::Vec3d& place : v.otherPlaces)
      offsets.push_back({place[0], place[1], place[2]});
  }

  FitValues values() const {
    FitValues v;
    v.rvec = {pose[0], pose[1], pose[2]};
    v.tvec = {pose[3], pose[4], pose[5]};
    v.offset = {offsets[0][0], offsets[0][1], offsets[0][2]};
    for (size_t p = 1; p < offsets.size(); ++p)
      v.otherPlaces.emplace_back(offsets[p][0], offsets[p][1], offsets[p][2]);
    v.focalScale = focal[0];
    v.principalShift = {principal[0], principal[1]};
    v.sideScale = side[0];
    v.cameraTurn = {turn[0], turn[1], turn[2]};
    v.cameraShift = {shift[0], shift[1], shift[2]};
    return v;
  }

  double pose[6];
  std::vector<std::array<double, 3>> offsets;
  double focal[1], principal[2], side[1], turn[3], shift[3];
};

struct Block {
  double* values;
  int size;
  bool free;
};

// Every block, in order, with whether `free` frees it: the one place that
// says which flag frees which block. The places' offsets come last.
std::vector<Block> blockTable(Blocks& b, const FitFree& free) {
  std::vector<Block> table = {{b.pose, 6, free.pose},
                              {b.offsets[0].data(), 3, free.offset},
                              {b.focal, 1, free.focal || free.resolution},
                              {b.principal, 2, free.principal},
                              {b.side, 1, free.side},
                              {b.turn, 3, free.cameraTurn},
                              {b.shift, 3, free.cameraShift}};
  for (size_t p = 1; p < b.offsets.size(); ++p)
    table.push_back({b.offsets[p].data(), 3, free.offset});
  return table;
}

// Image i's place, checked against the places there are.
int placeOf(const FitData& data, int i, size_t places) {
  const int place = data.place.empty() ? 0 : data.place[i];
  CHECK(place >= 0 && static_cast<size_t>(place) < places)
      << "an image's place beyond the fit's values";
  return place;
}

// One residual block per used image, on every parameter block.
std::vector<CentreResidual> addResiduals(ceres::Problem& problem,
                                         const FitData& data,
                                         const std::vector<int>& use,
                                         const Intrinsics& camera,
                                         const NoiseScale& noise,
                                         bool resolution, Blocks& b) {
  std::vector<CentreResidual> residuals;
  for (const int i : use) {
    residuals.emplace_back(camera, data.baseFromTagFrame[i], data.pixel[i],
                           data.depth[i], data.sidePixels[i], noise,
                           resolution);
    residuals.back().place = placeOf(data, i, b.offsets.size());
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<CentreResidual, 3, 6, 3, 1, 2, 1, 3, 3>(
            new CentreResidual(residuals.back())),
        nullptr, b.pose, b.offsets[residuals.back().place].data(), b.focal,
        b.principal, b.side, b.turn, b.shift);
  }
  return residuals;
}

bool solve(ceres::Problem& problem) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 200;
  options.logging_type = ceres::SILENT;
  options.num_threads = 1;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return summary.IsSolutionUsable() && std::isfinite(summary.final_cost);
}

// The squared residuals at the fitted values, per kind, and the tag
// centres' RMS reprojection.
void sumSquares(const std::vector<CentreResidual>& residuals, const Blocks& b,
                FitResult& result) {
  double pixelSquares = 0;
  for (const CentreResidual& residual : residuals) {
    double r[3];
    residual(b.pose, b.offsets[residual.place].data(), b.focal, b.principal,
             b.side, b.turn, b.shift, r);
    result.pixelChiSquare += r[0] * r[0] + r[1] * r[1];
    result.depthChiSquare += r[2] * r[2];
    pixelSquares +=
        (r[0] * r[0] + r[1] * r[1]) * residual.pixelSigma * residual.pixelSigma;
  }
  result.chiSquare = result.pixelChiSquare + result.depthChiSquare;
  result.reprojectionRms =
      residuals.empty() ? 0 : std::sqrt(pixelSquares / residuals.size());
}

// What the covariance is scaled by: the residual variance where the noise
// model understates it, and, as the variance is itself uncertain with few
// images, widened so that 3 sigmas cover what Student's t would (the
// square of t being F(1, dof)), 99.73 %, at the degrees of freedom of the
// kind of residual that carries most of the parameters (the larger
// leverage sum: the pixels, unless the depths decide the fit); a kind
// weighed away carries none. Infinite without degrees of freedom.
double covarianceScale(const FitResult& result) {
  const int dof = result.residuals - result.parameters;
  const double pixelLeverage =
      2.0 * result.residuals / 3 - result.pixelRedundancy;
  const double depthLeverage = result.residuals / 3.0 - result.depthRedundancy;
  const double tDof =
      std::max(1.0, pixelLeverage >= depthLeverage ? result.pixelRedundancy
                                                   : result.depthRedundancy);
  return dof > 0 ? std::max(1.0, result.chiSquare / dof) *
                       fisherQuantile(0.9973, 1, tDof) / 9
                 : kInfinity;
}

// The free blocks' sigmas and covariances (fit.h), the pose's with
// `withPoseCovariance`.
void addCovariances(ceres::Problem& problem, const std::vector<Block>& table,
                    Blocks& b, bool withPoseCovariance, FitResult& result) {
  std::vector<std::pair<const double*, const double*>> blocks;
  for (const Block& block : table)
    if (block.free && (block.values != b.pose || withPoseCovariance))
      blocks.emplace_back(block.values, block.values);
  const double variance = covarianceScale(result);
  ceres::Covariance::Options covarianceOptions;
  covarianceOptions.algorithm_type = ceres::DENSE_SVD;
  covarianceOptions.null_space_rank = 0;
  covarianceOptions.min_reciprocal_condition_number = 1e-14;
  ceres::Covariance covariance(covarianceOptions);
  const bool computed =
      !blocks.empty() && result.solved && covariance.Compute(blocks, &problem);
  const auto isFree = [&](const double* values) {
    for (const Block& block : table)
      if (block.values == values) return block.free;
    return false;
  };
  double poseBlock[36];
  if (withPoseCovariance && isFree(b.pose) && computed &&
      std::isfinite(variance) &&
      covariance.GetCovarianceBlock(b.pose, b.pose, poseBlock)) {
    for (int k = 0; k < 36; ++k)
      result.poseCovariance.val[k] = poseBlock[k] * variance;
  }
  if (isFree(b.offsets[0].data()))
    sigmasOf<3>(covariance, computed, b.offsets[0].data(), variance,
                result.offsetSigma.val);
  for (size_t p = 1; p < b.offsets.size(); ++p) {
    result.otherPlaceSigmas.push_back(cv::Vec3d::all(kInfinity));
    if (isFree(b.offsets[p].data()))
      sigmasOf<3>(covariance, computed, b.offsets[p].data(), variance,
                  result.otherPlaceSigmas.back().val);
  }
  if (isFree(b.focal))
    sigmasOf<1>(covariance, computed, b.focal, variance,
                &result.focalScaleSigma);
  if (isFree(b.principal))
    sigmasOf<2>(covariance, computed, b.principal, variance,
                result.principalSigma.val);
  if (isFree(b.side))
    sigmasOf<1>(covariance, computed, b.side, variance, &result.sideScaleSigma);
  if (isFree(b.turn))
    covarianceOf(covariance, computed, b.turn, variance,
                 result.cameraTurnCovariance);
  if (isFree(b.shift))
    covarianceOf(covariance, computed, b.shift, variance,
                 result.cameraShiftCovariance);
}

}  // namespace

FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const FitValues& start,
                    const FitFree& free, const NoiseScale& noise,
                    bool withPoseCovariance) {
  silenceSolverLog();
  Blocks b(start);
  ceres::Problem problem;
  const std::vector<CentreResidual> residuals =
      addResiduals(problem, data, use, camera, noise, free.resolution, b);
  if (use.empty()) return {};
  // A place no used image shows is not in the problem: it stays as it
  // started, its sigma infinite.
  std::vector<Block> table;
  for (Block& block : blockTable(b, free)) {
    if (!problem.HasParameterBlock(block.values)) {
      if (block.free) block.free = false;
      continue;
    }
    table.push_back(block);
  }
  for (const Block& block : table)
    if (!block.free) problem.SetParameterBlockConstant(block.values);

  FitResult result;
  result.solved = solve(problem);
  result.value = b.values();
  sumSquares(residuals, b, result);
  result.residuals = 3 * static_cast<int>(use.size());
  std::vector<double*> freeBlocks;
  for (const Block& block : table) {
    if (!block.free) continue;
    result.parameters += block.size;
    freeBlocks.push_back(block.values);
  }
  addRedundancy(problem, freeBlocks, result);
  addCovariances(problem, table, b, withPoseCovariance, result);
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
    // Each kind's variance component over its own redundancy, iterated
    // (Förstner 1979, as for addRedundancy): it assumes the kinds'
    // residuals independent and each kind's a priori sigmas right up to
    // one factor. A kind the fit leaves (almost) no redundancy says
    // nothing of its noise.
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

namespace {

// The whitened residuals' Jacobian at `values` over the blocks `free` or
// `cause` frees (fit.h's order), 3 rows per image of `use`, and which of
// its columns are the cause's. False when the fit cannot be evaluated.
bool denseJacobian(const FitData& data, const std::vector<int>& use,
                   const Intrinsics& camera, const FitValues& values,
                   const FitFree& free, const FitFree& cause,
                   const NoiseScale& noise, Eigen::MatrixXd& jacobian,
                   std::vector<bool>& causeColumn) {
  silenceSolverLog();
  if (use.empty()) return false;
  Blocks b(values);
  ceres::Problem problem;
  addResiduals(problem, data, use, camera, noise, free.resolution, b);
  const std::vector<Block> inFree = blockTable(b, free);
  // The camera pose is the cell's, never a cause.
  FitFree causeOnly = cause;
  causeOnly.pose = false;
  const std::vector<Block> inCause = blockTable(b, causeOnly);
  ceres::Problem::EvaluateOptions options;
  causeColumn.clear();
  for (size_t k = 0; k < inFree.size(); ++k) {
    const bool ofCause = inCause[k].free;
    if (!(inFree[k].free || ofCause) ||
        !problem.HasParameterBlock(inFree[k].values))
      continue;
    options.parameter_blocks.push_back(inFree[k].values);
    causeColumn.insert(causeColumn.end(), inFree[k].size, ofCause);
  }
  ceres::CRSMatrix crs;
  if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &crs)) return false;
  jacobian = Eigen::MatrixXd::Zero(crs.num_rows, crs.num_cols);
  for (int row = 0; row < crs.num_rows; ++row)
    for (int k = crs.rows[row]; k < crs.rows[row + 1]; ++k)
      jacobian(row, crs.cols[k]) = crs.values[k];
  return true;
}

}  // namespace

cv::Mat causeInformation(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& values,
                         const FitFree& free, const FitFree& cause,
                         const NoiseScale& noise) {
  Eigen::MatrixXd jacobian;
  std::vector<bool> causeColumn;
  if (!denseJacobian(data, use, camera, values, free, cause, noise, jacobian,
                     causeColumn))
    return {};
  std::vector<int> c, n;
  for (size_t k = 0; k < causeColumn.size(); ++k)
    (causeColumn[k] ? c : n).push_back(static_cast<int>(k));
  if (c.empty()) return {};
  Eigen::MatrixXd jc(jacobian.rows(), c.size()), jn(jacobian.rows(), n.size());
  for (size_t k = 0; k < c.size(); ++k) jc.col(k) = jacobian.col(c[k]);
  for (size_t k = 0; k < n.size(); ++k) jn.col(k) = jacobian.col(n[k]);
  Eigen::MatrixXd schur = jc.transpose() * jc;
  if (!n.empty()) {
    const Eigen::MatrixXd cross = jn.transpose() * jc;
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> nuisance(
        jn.transpose() * jn);
    schur -= cross.transpose() * nuisance.solve(cross);
  }
  cv::Mat out(static_cast<int>(c.size()), static_cast<int>(c.size()), CV_64F);
  for (int r = 0; r < out.rows; ++r)
    for (int k = 0; k < out.cols; ++k) out.at<double>(r, k) = schur(r, k);
  return out;
}

ImageInformation imageInformation(const FitData& data,
                                  const std::vector<int>& use,
                                  const Intrinsics& camera,
                                  const FitValues& values, const FitFree& free,
                                  const FitFree& cause,
                                  const NoiseScale& noise) {
  ImageInformation out;
  Eigen::MatrixXd jacobian;
  if (!denseJacobian(data, use, camera, values, free, cause, noise, jacobian,
                     out.causeColumn))
    return out;
  const int columns = static_cast<int>(jacobian.cols());
  for (size_t i = 0; i < use.size(); ++i) {
    cv::Mat rows(3, columns, CV_64F);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < columns; ++k)
        rows.at<double>(r, k) = jacobian(3 * i + r, k);
    out.perImage.push_back(rows);
  }
  return out;
}

cv::Mat schurOnto(const cv::Mat& information,
                  const std::vector<bool>& causeColumn) {
  std::vector<int> c, n;
  for (size_t k = 0; k < causeColumn.size(); ++k)
    (causeColumn[k] ? c : n).push_back(static_cast<int>(k));
  if (c.empty() || information.rows != static_cast<int>(causeColumn.size()))
    return {};
  const auto block = [&](const std::vector<int>& rows,
                         const std::vector<int>& cols) {
    Eigen::MatrixXd m(rows.size(), cols.size());
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k = 0; k < cols.size(); ++k)
        m(r, k) = information.at<double>(rows[r], cols[k]);
    return m;
  };
  Eigen::MatrixXd schur = block(c, c);
  if (!n.empty()) {
    const Eigen::MatrixXd cross = block(n, c);
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> nuisance(
        block(n, n));
    schur -= cross.transpose() * nuisance.solve(cross);
  }
  cv::Mat out(static_cast<int>(c.size()), static_cast<int>(c.size()), CV_64F);
  for (int r = 0; r < out.rows; ++r)
    for (int k = 0; k < out.cols; ++k) out.at<double>(r, k) = schur(r, k);
  return out;
}

std::vector<double> imageChiSquares(const FitData& data,
                                    const std::vector<int>& use,
                                    const Intrinsics& camera,
                                    const FitValues& v, const NoiseScale& noise,
                                    bool resolution) {
  const double pose[6] = {v.rvec[0], v.rvec[1], v.rvec[2],
                          v.tvec[0], v.tvec[1], v.tvec[2]};
  const double focal[1] = {v.focalScale}, side[1] = {v.sideScale};
  std::vector<double> squares;
  for (const int i : use) {
    const CentreResidual residual(camera, data.baseFromTagFrame[i],
                                  data.pixel[i], data.depth[i],
                                  data.sidePixels[i], noise, resolution);
    const int place = placeOf(data, i, 1 + v.otherPlaces.size());
    const cv::Vec3d& offset = place == 0 ? v.offset : v.otherPlaces[place - 1];
    double r[3];
    residual(pose, offset.val, focal, v.principalShift.val, side,
             v.cameraTurn.val, v.cameraShift.val, r);
    squares.push_back(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  }
  return squares;
}
