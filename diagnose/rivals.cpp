#include "diagnose/rivals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit/statistics.h"

namespace {

// Pairs that other rules decide: inverted rows are exactly the other
// mount's chain (the fitted places decide), and a camera file for another
// resolution is a focal length and a principal point moved together.
bool decidedApart(Cause a, Cause b) {
  const auto pair = [&](Cause x, Cause y) {
    return (a == x && b == y) || (a == y && b == x);
  };
  return pair(Cause::mount, Cause::poseInverted) ||
         pair(Cause::cameraResolution, Cause::focalLength) ||
         pair(Cause::cameraResolution, Cause::principalPoint);
}

// Vuong's statistic for `worse` against `better` fitted to the same images
// (Vuong, "Likelihood ratio tests for model selection and non-nested
// hypotheses", Econometrica 57, 1989): the images' differences d_i of
// squared residuals under one noise, their sum corrected for the
// parameter counts as Schwarz's criterion does, over its spread,
//
//   z = (sum d_i - (p_better - p_worse) ln n) / (sqrt(n) sd(d)),
//
// N(0, 1) when the two fit equally well. Pairing the images removes the
// noise both fits share, which the ratio of their variances counts twice.
double vuongStatistic(const Candidate& worse, const Candidate& better) {
  const std::vector<double>& a = worse.imageSquares;
  const std::vector<double>& b = better.imageSquares;
  const double n = static_cast<double>(a.size());
  double sum = 0, squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d;
    squares += d * d;
  }
  const double spread =
      std::sqrt(std::max(0.0, squares / n - sum * sum / (n * n)));
  // 3 residuals an image: the parameters are what the degrees of freedom
  // lack.
  const double extra = worse.degrees2 - better.degrees2;  // p_better - p_worse
  const double corrected = sum - extra * std::log(n);
  return spread > 0 ? corrected / (std::sqrt(n) * spread) : 0;
}

// Whether `worse` fits significantly worse than `better`: by Vuong's paired
// test where both carry their images' squares, else by the F ratio of
// their variances (as multiples of one noise estimate), which is F
// distributed only for independent fits and so lenient here.
bool significantlyWorse(const Candidate& worse, const Candidate& better) {
  if (!(better.noiseRatio > 0) || worse.degrees2 <= 0 || better.degrees2 <= 0)
    return true;
  if (worse.imageSquares.size() >= 2 &&
      worse.imageSquares.size() == better.imageSquares.size()) {
    // z at 1 - kRivalLevel: F(1, infinity) is z squared, two-sided.
    const double z = std::sqrt(fisherQuantile(1 - 2 * kRivalLevel, 1, 1e9));
    return vuongStatistic(worse, better) > z;
  }
  const double ratio = worse.noiseRatio / better.noiseRatio;
  return ratio >
         fisherQuantile(1 - kRivalLevel, worse.degrees2, better.degrees2);
}

// The first-round candidate of `cause`: its fit is on the round's images
// and noise, as every rival's is.
const Candidate* firstRound(const Diagnosis& diagnosis, Cause cause) {
  for (const Candidate& c : diagnosis.candidates)
    if (c.cause == cause) return &c;
  return nullptr;
}

}  // namespace

std::vector<Candidate> rivalsOfLeader(const Diagnosis& diagnosis) {
  const Candidate* leader = leadingCause(diagnosis);
  if (leader == nullptr) return {};
  // A reading (no parameter of its own) that explains the data to the
  // noise is decisive: a continuous fit can mimic a convention slip only
  // with values no cell has (a tag 270 m off the gripper for positions in
  // mm).
  if (!leader->continuous && leader->noiseRatio <= 1) return {};
  std::vector<Candidate> rivals;
  const auto inChain = [&](Cause cause) {
    for (const Candidate& found : diagnosis.chain)
      if (found.cause == cause) return true;
    return false;
  };
  for (const Candidate& c : diagnosis.candidates) {
    // A second cause of the chain explains what the first leaves.
    if (inChain(c.cause) || !c.passed || !std::isfinite(c.noiseRatio) ||
        decidedApart(c.cause, leader->cause))
      continue;
    const Candidate* alone = firstRound(diagnosis, leader->cause);
    if (!significantlyWorse(c, alone != nullptr ? *alone : *leader))
      rivals.push_back(c);
  }
  if (rivals.empty()) return {};
  rivals.insert(rivals.begin(), *leader);
  return rivals;
}
