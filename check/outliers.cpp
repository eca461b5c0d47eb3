#include "check/outliers.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "check/evaluate.h"
#include "check/parallel.h"
#include "check/robust.h"

namespace {

// A pose solved from some of the kept images.
struct SolvedPose {
  bool finite = false;
  cv::Mat tvec, rotMatrix, tvecRob;
  double height = 0;
};

// The pose solved (EPnP) from the kept images `from` (indices into run's
// per-image lists).
SolvedPose poseFrom(const RunData& run, const std::vector<int>& from,
                    double tableZ) {
  std::vector<cv::Point3f> world;
  std::vector<cv::Point2f> pixels;
  for (const int j : from) {
    world.push_back(run.tagPointsRob[j]);
    pixels.push_back(run.tagPixels[j]);
  }
  SolvedPose pose;
  cv::Mat rvec;
  pose.finite = solvePose(world, pixels, run.cameraMatrix, run.distCoeffs, rvec,
                          pose.tvec);
  if (pose.finite)
    derivePose(rvec, pose.tvec, pose.rotMatrix, pose.tvecRob, pose.height,
               tableZ);
  return pose;
}

// Error of kept image k against `pose`; NaN when the pose is not finite.
double errorOf(const RunData& run, const SolvedPose& pose, int k) {
  if (!pose.finite) return NAN;
  cv::Point2d robPlane, camPlane;
  double error = NAN;
  evaluateImage(run.tagPointsCam[k], run.tagPointsRob[k], pose.rotMatrix,
                pose.tvec, pose.tvecRob, pose.height, robPlane, camPlane,
                error);
  return error;
}

double errorAgainst(const RunData& run, const std::vector<int>& from, int k,
                    double tableZ) {
  return errorOf(run, poseFrom(run, from, tableZ), k);
}

// The least-median start: of `trials` poses, each solved from a random
// 6-image sample (a fixed seed: every run draws the same samples), the one
// whose median error over all images is least; returned are the images at
// or below that median. Up to half the images may be wrong.
std::vector<int> leastMedianHalf(const RunData& run, int threads, int trials,
                                 double tableZ) {
  const int kept = static_cast<int>(run.tagPointsRob.size());
  cv::RNG rng(0x5eed);
  std::vector<std::vector<int>> samples(trials);
  for (std::vector<int>& sample : samples) {
    while (static_cast<int>(sample.size()) < kMinLooImages) {
      const int k = rng.uniform(0, kept);
      if (std::find(sample.begin(), sample.end(), k) == sample.end())
        sample.push_back(k);
    }
  }
  std::vector<std::vector<double>> errors(trials, std::vector<double>(kept));
  std::vector<double> medians(trials, INFINITY);
  parallelFor(trials, threads, [&](int t) {
    const SolvedPose pose = poseFrom(run, samples[t], tableZ);
    if (!pose.finite) return;
    for (int k = 0; k < kept; ++k) errors[t][k] = errorOf(run, pose, k);
    std::vector<double> finite;
    for (const double e : errors[t])
      finite.push_back(std::isfinite(e) ? e : INFINITY);
    medians[t] = median(finite);
  });
  const int best = static_cast<int>(
      std::min_element(medians.begin(), medians.end()) - medians.begin());
  std::vector<int> half;
  for (int k = 0; k < kept; ++k)
    if (errors[best][k] <= medians[best]) half.push_back(k);
  return half;
}

}  // namespace

std::vector<double> looErrors(const RunData& run, const std::vector<int>& set,
                              int threads, double tableZ) {
  std::vector<double> errors(set.size(), NAN);
  parallelFor(static_cast<int>(set.size()), threads, [&](int n) {
    std::vector<int> others = set;
    others.erase(others.begin() + n);
    errors[n] = errorAgainst(run, others, set[n], tableZ);
  });
  return errors;
}

std::vector<int> findOutliers(const RunData& run, int threads, double tableZ) {
  const int kept = static_cast<int>(run.tagPointsRob.size());
  std::vector<int> all(kept);
  for (int k = 0; k < kept; ++k) all[k] = k;
  // Start from the least-median half: one wrong correspondence pulls every
  // pose it takes part in, so with several of them a plain leave-one-out
  // pass lets each hide the others.
  std::vector<int> inliers = leastMedianHalf(run, threads, 300, tableZ);
  if (static_cast<int>(inliers.size()) < kMinLooImages) inliers = all;

  // Then: each inlier against the pose of the other inliers, every other
  // image against the pose of all inliers; the inliers are those within the
  // outlier limit of these errors. Repeat until the set settles.
  for (int round = 0; round < 20; ++round) {
    std::vector<double> errors(kept);
    parallelFor(kept, threads, [&](int k) {
      std::vector<int> from = inliers;
      from.erase(std::remove(from.begin(), from.end(), k), from.end());
      errors[k] = errorAgainst(run, from, k, tableZ);
    });
    std::vector<double> finite;
    for (const double e : errors)
      if (std::isfinite(e)) finite.push_back(e);
    const double limit = outlierLimit(finite);
    std::vector<int> next;
    for (int k = 0; k < kept; ++k)
      if (errors[k] <= limit) next.push_back(k);
    if (next == inliers || static_cast<int>(next.size()) < kMinLooImages) break;
    inliers = next;
  }
  std::vector<int> outliers;
  std::set_difference(all.begin(), all.end(), inliers.begin(), inliers.end(),
                      std::back_inserter(outliers));
  return outliers;
}