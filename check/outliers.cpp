#include "check/outliers.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "check/evaluate.h"
#include "check/parallel.h"
#include "check/robust.h"

SolveFrom cameraPoseSolve(const std::vector<TagPair>& pairs,
                          const Intrinsics& camera, double tableZ,
                          ErrorMeasure measure) {
  return [&pairs, &camera, tableZ, measure](const std::vector<int>& from) {
    CameraPose pose;
    const bool finite = solvePoseFrom(pairs, from, camera, tableZ, pose);
    return ImageErrors([&pairs, measure, finite, pose](int k) {
      return finite ? errorBy(measure, pairs[k], pose) : NAN;
    });
  };
}

namespace {

// The least-median start: of `trials` poses, each solved from a random
// 6-image sample (a fixed seed: every run draws the same samples), the one
// whose median error over all images is least; returned are the images at
// or below that median. Up to half the images may be wrong.
std::vector<int> leastMedianHalf(int kept, const SolveFrom& solve, int threads,
                                 int trials) {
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
    const ImageErrors errorOf = solve(samples[t]);
    for (int k = 0; k < kept; ++k) errors[t][k] = errorOf(k);
    std::vector<double> finite;
    for (const double e : errors[t])
      finite.push_back(std::isfinite(e) ? e : INFINITY);
    // A sample that solves nothing is no start.
    if (std::all_of(finite.begin(), finite.end(),
                    [](double e) { return std::isinf(e); }))
      return;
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

std::vector<double> looErrors(const SolveFrom& solve,
                              const std::vector<int>& set, int threads) {
  std::vector<double> errors(set.size(), NAN);
  parallelFor(static_cast<int>(set.size()), threads, [&](int n) {
    std::vector<int> others = set;
    others.erase(others.begin() + n);
    errors[n] = solve(others)(set[n]);
  });
  return errors;
}

std::vector<double> looErrors(const std::vector<TagPair>& pairs,
                              const Intrinsics& camera,
                              const std::vector<int>& set, int threads,
                              double tableZ, ErrorMeasure measure) {
  return looErrors(cameraPoseSolve(pairs, camera, tableZ, measure), set,
                   threads);
}

std::vector<int> findOutliers(const std::vector<TagPair>& pairs,
                              const Intrinsics& camera, int threads,
                              double tableZ, ErrorMeasure measure) {
  return findOutliers(static_cast<int>(pairs.size()),
                      cameraPoseSolve(pairs, camera, tableZ, measure), threads);
}

std::vector<int> findOutliers(int kept, const SolveFrom& solve, int threads) {
  std::vector<int> all(kept);
  for (int k = 0; k < kept; ++k) all[k] = k;
  // Start from the least-median half: one wrong correspondence pulls every
  // pose it takes part in, so with several of them a plain leave-one-out
  // pass lets each hide the others.
  std::vector<int> inliers = leastMedianHalf(kept, solve, threads, 300);
  if (static_cast<int>(inliers.size()) < kMinLooImages) inliers = all;

  // Then: each inlier against the pose of the other inliers, every other
  // image against the pose of all inliers; the inliers are those within the
  // outlier limit of these errors. Repeat until the set settles.
  for (int round = 0; round < 20; ++round) {
    std::vector<double> errors(kept);
    parallelFor(kept, threads, [&](int k) {
      std::vector<int> from = inliers;
      from.erase(std::remove(from.begin(), from.end(), k), from.end());
      errors[k] = solve(from)(k);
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