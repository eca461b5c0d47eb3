#include "check/outliers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <memory>

#include "check/evaluate.h"
#include "check/parallel.h"
#include "check/robust.h"

ImageError imageErrorBy(ErrorMeasure measure, const TagPair& pair,
                        const CameraPose& pose, double focalPx) {
  const SightError atTag =
      measureAtTheTag(pair.tagInCam, pair.tagInWorld, pose);
  ImageError e;
  // Only the table measure needs the plane: this runs for every image of
  // every pose the outlier search solves.
  e.error = measure == ErrorMeasure::table
                ? evaluateImage(pair.tagInCam, pair.tagInWorld, pose).error
                : errorBy(measure, PlaneError(), atTag);
  e.sight = atTag.sightError;
  // Across the line of sight an offset of s at distance d is s * f / d px.
  const double distance =
      cv::norm(cv::Vec3d(pair.tagInCam.x, pair.tagInCam.y, pair.tagInCam.z));
  e.sightPx = atTag.sightError * focalPx / distance;
  e.depth = atTag.depthError;
  e.depthCounts = measure == ErrorMeasure::tag;
  return e;
}

SolveFrom cameraPoseSolve(const std::vector<TagPair>& pairs,
                          const Intrinsics& camera, double tableZ,
                          ErrorMeasure measure) {
  const double focalPx = std::sqrt(camera.fx() * camera.fy());
  return [&pairs, &camera, tableZ, measure,
          focalPx](const std::vector<int>& from) {
    CameraPose pose;
    const bool finite = solvePoseFrom(pairs, from, camera, tableZ, pose);
    return ImageErrors([&pairs, measure, finite, pose, focalPx](int k) {
      return finite ? imageErrorBy(measure, pairs[k], pose, focalPx)
                    : ImageError();
    });
  };
}

SolveFrom solveByImage(SolveFrom perPoint,
                       std::vector<std::vector<int>> pointsOfImage) {
  const auto groups = std::make_shared<const std::vector<std::vector<int>>>(
      std::move(pointsOfImage));
  return
      [perPoint = std::move(perPoint), groups](const std::vector<int>& from) {
        std::vector<int> points;
        for (const int k : from)
          points.insert(points.end(), (*groups)[k].begin(), (*groups)[k].end());
        const ImageErrors errors = perPoint(points);
        return ImageErrors([errors, groups](int k) {
          ImageError worst;
          bool first = true;
          for (const int p : (*groups)[k]) {
            const ImageError e = errors(p);
            // A point that cannot be judged (NaN) is the worst.
            if (first || !(e.error <= worst.error)) worst = e;
            first = false;
          }
          return worst;
        });
      };
}

ImageNoise estimateNoise(const std::vector<ImageError>& errors) {
  std::vector<double> px2, length2, depths, perPixel;
  for (const ImageError& e : errors) {
    if (!std::isfinite(e.sightPx) || !std::isfinite(e.sight)) continue;
    px2.push_back(e.sightPx * e.sightPx);
    length2.push_back(e.sight * e.sight);
    if (e.sightPx > 0) perPixel.push_back(e.sight / e.sightPx);
    if (std::isfinite(e.depth)) depths.push_back(e.depth);
  }
  ImageNoise noise;
  // Across the line of sight the disagreement has two normal components of
  // sigma each: its square over sigma^2 is chi-square of 2 degrees of
  // freedom, whose median is 2 ln 2.
  const double chi2Median = 2 * std::log(2.0);
  noise.pixelSigma =
      std::max(std::sqrt(median(px2) / chi2Median), kMinPixelSigma);
  // The pixel floor carried to the tag at the median image's distance.
  // (Never 0: a zero disagreement reads 0 by either reading.)
  noise.lengthSigma = std::max({std::sqrt(median(length2) / chi2Median),
                                kMinPixelSigma * median(perPixel), DBL_MIN});
  noise.depthCentre = median(depths);
  std::vector<double> deviations;
  for (const double d : depths)
    deviations.push_back(std::abs(d - noise.depthCentre));
  // Along the line of sight a tag's depth is never known better than
  // across it.
  noise.depthSigma = std::max(1.4826 * median(deviations), noise.lengthSigma);
  return noise;
}

double normalisedSquare(const ImageError& image, const ImageNoise& noise) {
  const double byPixel = image.sightPx / noise.pixelSigma;
  const double byLength = image.sight / noise.lengthSigma;
  double square = std::min(byPixel * byPixel, byLength * byLength);
  if (image.depthCounts) {
    const double along = (image.depth - noise.depthCentre) / noise.depthSigma;
    square += along * along;
  }
  return std::isfinite(square) ? square : NAN;
}

std::vector<bool> beyondNoise(const std::vector<ImageError>& errors) {
  const ImageNoise noise = estimateNoise(errors);
  std::vector<bool> beyond;
  for (const ImageError& e : errors) {
    const double limit = chiSquareLimit(e.depthCounts ? 3 : 2, kOutlierLevel);
    // NaN (an image that cannot be judged) is beyond too.
    beyond.push_back(!(normalisedSquare(e, noise) <= limit));
  }
  return beyond;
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
    for (int k = 0; k < kept; ++k) errors[t][k] = errorOf(k).error;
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
    errors[n] = solve(others)(set[n]).error;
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
  // image against the pose of all inliers; the inliers are those whose
  // disagreement the noise of this round explains. Repeat until the set
  // settles.
  for (int round = 0; round < 20; ++round) {
    std::vector<ImageError> errors(kept);
    parallelFor(kept, threads, [&](int k) {
      std::vector<int> from = inliers;
      from.erase(std::remove(from.begin(), from.end(), k), from.end());
      errors[k] = solve(from)(k);
    });
    const std::vector<bool> beyond = beyondNoise(errors);
    std::vector<int> next;
    for (int k = 0; k < kept; ++k)
      if (!beyond[k]) next.push_back(k);
    if (next == inliers || static_cast<int>(next.size()) < kMinLooImages) break;
    inliers = next;
  }
  std::vector<int> outliers;
  std::set_difference(all.begin(), all.end(), inliers.begin(), inliers.end(),
                      std::back_inserter(outliers));
  return outliers;
}