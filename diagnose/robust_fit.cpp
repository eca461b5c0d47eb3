#include "diagnose/robust_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

#include "fit/statistics.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The k-th smallest (from 0) of `values`, NaN counted as infinite.
double orderStatistic(std::vector<double> values, size_t k) {
  for (double& v : values)
    if (!std::isfinite(v)) v = kInfinity;
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

// Every m-subset of `use` when there are at most `limit`, else `limit`
// draws from a fixed seed (the draw by plain modulo, the same on every
// standard library).
std::vector<std::vector<int>> subsetsOf(const std::vector<int>& use, int m,
                                        int limit) {
  const int n = static_cast<int>(use.size());
  double count = 1;
  for (int k = 0; k < m; ++k) count = count * (n - k) / (k + 1);
  std::vector<std::vector<int>> subsets;
  if (count <= limit) {
    std::vector<int> pick(m);
    for (int k = 0; k < m; ++k) pick[k] = k;
    while (true) {
      std::vector<int> subset;
      for (const int k : pick) subset.push_back(use[k]);
      subsets.push_back(subset);
      int k = m - 1;
      while (k >= 0 && pick[k] == n - m + k) --k;
      if (k < 0) break;
      ++pick[k];
      for (int j = k + 1; j < m; ++j) pick[j] = pick[j - 1] + 1;
    }
    return subsets;
  }
  std::mt19937 draw(1);
  std::vector<int> order = use;
  for (int s = 0; s < limit; ++s) {
    for (int k = 0; k < m; ++k) {
      const int j = k + static_cast<int>(draw() % static_cast<uint32_t>(n - k));
      std::swap(order[k], order[j]);
    }
    std::vector<int> subset(order.begin(), order.begin() + m);
    std::sort(subset.begin(), subset.end());
    subsets.push_back(subset);
  }
  return subsets;
}

// The h images of `use` with the least d^2 at `values`, ascending.
std::vector<int> nearest(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& values,
                         const NoiseScale& noise, int h) {
  const std::vector<double> squares =
      imageChiSquares(data, use, camera, values, noise);
  std::vector<size_t> order(use.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const double x = std::isfinite(squares[a]) ? squares[a] : kInfinity;
    const double y = std::isfinite(squares[b]) ? squares[b] : kInfinity;
    return x < y;
  });
  std::vector<int> kept;
  for (int k = 0; k < h; ++k) kept.push_back(use[order[k]]);
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Least median of squares (Rousseeuw, "Least median of squares
// regression", JASA 79, 1984), its median the h-th square: the least over
// the subsets of m images and the fit of all, in a priori sigmas. It
// assumes at least h of the images follow the model. False when no fit
// solves.
bool leastMedianFit(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const FitFree& free, int m, int h,
                    FitValues& best) {
  const NoiseScale noise;
  std::vector<std::vector<int>> subsets = subsetsOf(use, m, kRobustSubsets);
  subsets.push_back(use);
  const FitValues start = best;
  double least = kInfinity;
  for (const std::vector<int>& subset : subsets) {
    const FitResult fit = fitCamera(data, subset, camera, start, free, noise);
    if (!fit.solved) continue;
    const double square = orderStatistic(
        imageChiSquares(data, use, camera, fit.value, noise), h - 1);
    if (square < least) {
      least = square;
      best = fit.value;
    }
  }
  return std::isfinite(least);
}

// Concentration: the h images nearest the fit, refitted, until they
// settle. Empty when a fit fails.
std::vector<int> concentrate(const FitData& data, const std::vector<int>& use,
                             const Intrinsics& camera, const FitFree& free,
                             int h, FitValues& best) {
  const NoiseScale noise;
  std::vector<int> kept = nearest(data, use, camera, best, noise, h);
  for (int pass = 0; pass < 10; ++pass) {
    const FitResult fit = fitCamera(data, kept, camera, best, free, noise);
    if (!fit.solved) return {};
    best = fit.value;
    const std::vector<int> next = nearest(data, use, camera, best, noise, h);
    if (next == kept) break;
    kept = next;
  }
  return kept;
}

// Whether image j agrees with the kept images' fit `fit` by the mean-shift
// test: its own 3 residuals freed, the F test of the nested fits with and
// without it, F(3, dof), which counts the image's leverage. None when the
// refit fails or leaves no degrees of freedom.
std::optional<bool> agrees(const FitData& data, const std::vector<int>& kept,
                           int j, const Intrinsics& camera, const FitFree& free,
                           const NoiseScale& noise, const FitResult& fit) {
  // One of the pair is the kept images' fit: without j when it is not
  // kept, with it when it is.
  std::vector<int> other;
  for (const int k : kept)
    if (k != j) other.push_back(k);
  const bool isKept = other.size() < kept.size();
  if (!isKept) other.insert(std::upper_bound(other.begin(), other.end(), j), j);
  const FitResult refit =
      fitCamera(data, other, camera, fit.value, free, noise);
  const FitResult& withIt = isKept ? fit : refit;
  const FitResult& without = isKept ? refit : fit;
  const int dof = without.residuals - without.parameters;
  if (!refit.solved || dof <= 0) return std::nullopt;
  const double f = nestedF(withIt.chiSquare, without.chiSquare, 3, dof);
  return !(f > fisherQuantile(1 - kImageOutlierLevel, 3, dof));
}

}  // namespace

std::vector<int> agreeingImages(const FitData& data,
                                const std::vector<int>& use,
                                const Intrinsics& camera,
                                const FitValues& start, const FitFree& free) {
  const int parameters = 6 * free.pose + 3 * free.offset + free.focal +
                         2 * free.principal + free.side + 3 * free.cameraTurn +
                         3 * free.cameraShift;
  const int n = static_cast<int>(use.size());
  const int m = (parameters + 2) / 3 + 1;
  const int h = (n + m + 1) / 2;
  if (n < m + 3) return {};
  FitValues best = start;
  if (!leastMedianFit(data, use, camera, free, m, h, best)) return {};
  std::vector<int> kept = concentrate(data, use, camera, free, h, best);
  if (kept.empty()) return {};

  // Reweighting: each image judged against the plain fit of the other kept
  // images under the kept images' noise (variance components); those that
  // agree are the next kept images, until the set settles.
  for (int pass = 0; pass < 5; ++pass) {
    if (static_cast<int>(kept.size()) < h) return {};
    const NoiseScale noise = estimateNoise(data, kept, camera, best, free);
    const FitResult fit = fitCamera(data, kept, camera, best, free, noise);
    if (!fit.solved) return {};
    best = fit.value;
    std::vector<int> next;
    for (const int j : use) {
      const std::optional<bool> agreeing =
          agrees(data, kept, j, camera, free, noise, fit);
      if (!agreeing) return {};
      if (*agreeing) next.push_back(j);
    }
    if (next == kept) break;
    kept = next;
  }
  if (static_cast<int>(kept.size()) < h) return {};
  return kept;
}
