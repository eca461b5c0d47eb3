#include "diagnose/rivals.h"

#include <cmath>
#include <string>

#include "diagnose/statistics.h"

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

// Whether `worse` leaves a residual variance significantly above
// `better`'s: variances as multiples of one noise estimate.
bool significantlyWorse(const Candidate& worse, const Candidate& better) {
  if (!(better.noiseRatio > 0) || worse.degrees2 <= 0 || better.degrees2 <= 0)
    return true;
  const double ratio = worse.noiseRatio / better.noiseRatio;
  return ratio >
         fisherQuantile(1 - kRivalLevel, worse.degrees2, better.degrees2);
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
    if (!significantlyWorse(c, *leader)) rivals.push_back(c);
  }
  if (rivals.empty()) return {};
  rivals.insert(rivals.begin(), *leader);
  return rivals;
}
