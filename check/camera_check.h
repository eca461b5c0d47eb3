// The check both programs make once the kept images are measured: refuse a
// set that cannot fix a pose, solve the camera pose, and evaluate every kept
// image against it, with the one line that ends a run that cannot go on.
#pragma once

#include <string>
#include <vector>

#include "check/evaluate.h"
#include "check/pose.h"

struct PoseCheck {
  // The run's last line when the check cannot be made ("CANNOT solve
  // camera pose: ...", "CANNOT evaluate the errors: ..."); empty otherwise.
  std::string refusal;
  CameraPose pose;
  std::vector<PlaneError> errors;  // per kept image
};

// The check of the kept images `pairs`, whose paths are `names`, with the
// table plane at world z `tableZ`.
PoseCheck checkCameraPose(const std::vector<TagPair>& pairs,
                          const std::vector<std::string>& names,
                          const Intrinsics& camera, double tableZ);
