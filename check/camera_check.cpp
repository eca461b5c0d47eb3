/*
 * Runs the check as a chain of gates: image count, geometry of the robot-placed tags, the solve,
 * then the evaluation. Each of the first three returns early with its own refusal, so a caller
 * reads `refusal` first: after an early return `errors` is still empty.
 */
#include "check/camera_check.h"

PoseCheck checkCameraPose(const std::vector<TagPair>& pairs,
                          const std::vector<std::string>& names,
                          const Intrinsics& camera, double tableZ) {
  PoseCheck check;
  const int kept = static_cast<int>(pairs.size());
  if (kept < minPoseImages) {
    check.refusal = "CANNOT solve camera pose: " + std::to_string(kept) +
                    " images with a detected tag, at least " +
                    std::to_string(minPoseImages) + " are needed";
    return check;
  }
  const std::string geometry = poseGeometryProblem(tagsInWorldOf(pairs));
  if (!geometry.empty()) {
    check.refusal = "CANNOT solve camera pose: " + geometry;
    return check;
  }
  if (!solvePose(pairs, camera, tableZ, check.pose)) {
    check.refusal =
        "CANNOT solve camera pose: the solver returned a pose that is not "
        "finite";
    return check;
  }
  // Judged before anything of the solve is reported: a maximum that skips
  // a NaN error would read as a pass.
  check.errors = evaluateImages(pairs, check.pose);
  const std::string evaluation =
      evaluationProblem(check.pose, check.errors, names);
  // Unlike the earlier refusals, this one leaves `errors` filled, one entry per pair.
  if (!evaluation.empty())
    check.refusal = "CANNOT evaluate the errors: " + evaluation;
  return check;
}
