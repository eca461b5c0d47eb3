// Where the robot stood still in a recording: the stretches of time over
// which the gripper moved less than a distance and an angle, long enough.
#pragma once

#include <cstdint>
#include <vector>

#include "bag/tf_tree.h"

struct StillSettings {
  double distance = 0.2e-3;  // m: the gripper's largest move within a stop
  double angleDeg = 0.05;    // degrees: its largest turn within a stop
  int64_t durationNs = 500'000'000;  // a stop lasts at least this long
};

struct Stop {
  int64_t startNs = 0, endNs = 0;  // the first and last still sample
};

// The stops of a gripper sampled at `stampsNs` with poses `poses` (sorted
// by stamp, same length): maximal stretches whose every pose lies within
// `still`'s distance and angle of every other, lasting at least its
// duration. Sorted, disjoint: taken in time order, each stop the first
// such stretch that begins after the one before ends. The distance is
// Euclidean between translations, the angle that of the rotation from one
// quaternion to the other (q and -q alike), both compared pair by pair.
std::vector<Stop> findStops(const std::vector<int64_t>& stampsNs,
                            const std::vector<TfPose>& poses,
                            const StillSettings& still);

// How still the gripper stood at its stillest: over the stretch of at least
// `still`'s duration whose poses stray least from its first (the larger of
// the two ratios to `still`'s distance and angle), the largest distance
// (m) and turn (degrees) from that first pose. Any two poses of it lie
// within twice these of each other. Zeros for too short a recording.
struct Stillest {
  double distance = 0, angleDeg = 0;
  bool found = false;
};
Stillest stillestStretch(const std::vector<int64_t>& stampsNs,
                         const std::vector<TfPose>& poses,
                         const StillSettings& still);
