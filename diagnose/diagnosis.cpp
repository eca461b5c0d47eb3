#include "diagnose/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "check/evaluate.h"
#include "check/parallel.h"
#include "check/pose.h"
#include "diagnose/fit.h"
#include "geometry/rotation.h"
#include "io/number_text.h"
#include "measure/camera_tag.h"
#include "measure/robot_pose.h"
#include "measure/robot_tag.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One way of reading the robot file.
struct Reading {
  RotationDirection rotation = RotationDirection::worldToGripper;
  bool inverted = false;
  bool swapQuaternions = false;
  double positionScale = 1;
};

// What one candidate changes.
struct Trial {
  std::string cause;
  bool continuous = false;
  Reading reading;
  FitFree free;
  std::string readingText;
  double factor = 1;
};

Reading inputReading(const DiagnosisInput& in) {
  Reading reading;
  reading.rotation = in.rig.rotation;
  reading.inverted = in.rig.poseInverted;
  reading.positionScale = in.rig.positionScale;
  reading.swapQuaternions = swapsQuaternionOrder(in.rig, in.poses);
  return reading;
}

bool sameReading(const Reading& a, const Reading& b) {
  return a.rotation == b.rotation && a.inverted == b.inverted &&
         a.swapQuaternions == b.swapQuaternions &&
         a.positionScale == b.positionScale;
}

// calibcheck's robot rows for a reading: the run's own for the input's.
std::vector<RobotRow> rowsFor(const DiagnosisInput& in,
                              const Reading& reading) {
  if (sameReading(reading, inputReading(in))) return in.robotRows;
  return robotRowsFromPoses(reinterpretPoses(in.poses, reading.swapQuaternions,
                                             reading.positionScale),
                            reading.rotation, reading.inverted);
}

FitData fitDataFor(const DiagnosisInput& in,
                   const std::vector<RobotRow>& rows) {
  FitData data;
  for (const TagObservation& tag : in.observations) {
    const RobotRow& row = rows[tag.image];
    const cv::Vec4d& q = row.gripperFromWorldWxyz;
    data.worldFromGripper.push_back(
        {rotationFromQuaternion(q[0], q[1], q[2], q[3]).t(),
         row.gripperInWorld});
    data.pixel.push_back(tag.tagPixel);
    data.depth.push_back(tag.tagInCam.z);
  }
  return data;
}

// The check as the tool runs it, on the kept images `subset` (indices into
// the observations), with robot rows, a tag offset and a camera;
// `remeasure` re-measures the tags with that camera.
struct Check {
  bool finite = false;
  double rms = kInfinity, max = kInfinity;
  cv::Vec3d rvec, tvec;  // camFromWorld
  std::vector<cv::Point2d> robPlane, camPlane;
};

Check checkWith(const DiagnosisInput& in, const std::vector<RobotRow>& rows,
                const cv::Vec3d& tagInGripper, const Intrinsics& camera,
                bool remeasure, const std::vector<int>& subset) {
  std::vector<TagPair> pairs;
  for (const int k : subset) {
    const TagObservation& seen = in.observations[k];
    TagPair pair{placeTagFromRobot(rows[seen.image], tagInGripper).tagInWorld,
                 seen.tagInCam, seen.tagPixel};
    if (remeasure) {
      const TagObservation again =
          measureTag(seen.image, seen.corners,
                     static_cast<float>(in.rig.markerSide), camera);
      pair.tagInCam = again.tagInCam;
      pair.tagPixel = again.tagPixel;
    }
    pairs.push_back(pair);
  }
  Check check;
  CameraPose pose;
  if (static_cast<int>(subset.size()) < minPoseImages ||
      !solvePose(pairs, camera, in.rig.tableHeight, pose)) {
    return check;
  }
  const std::vector<PlaneError> plane = evaluateImages(pairs, pose);
  std::vector<double> errors;
  for (size_t k = 0; k < plane.size(); ++k) {
    check.robPlane.push_back(plane[k].robPlane);
    check.camPlane.push_back(plane[k].camPlane);
    errors.push_back(in.measure == ErrorMeasure::table
                         ? plane[k].error
                         : errorBy(in.measure, pairs[k], pose));
  }
  const ErrorSummary summary = summarizeErrors(errors);
  check.max = summary.maxError;
  check.rms = summary.rmsError;
  check.finite = std::all_of(errors.begin(), errors.end(),
                             [](double e) { return std::isfinite(e); });
  if (!check.finite) check.rms = check.max = kInfinity;
  check.rvec = pose.rvec;
  check.tvec = pose.camFromWorld.translation;
  return check;
}

// The input's numbers on one subset, shared by the candidates that use it.
struct Baseline {
  Check check;
  double reprojection = kInfinity;
};

Baseline baselineOf(const DiagnosisInput& in, const std::vector<int>& subset) {
  Baseline b;
  b.check =
      checkWith(in, in.robotRows, in.rig.tagOffset, in.camera, false, subset);
  if (!b.check.finite) return b;
  const FitData data = fitDataFor(in, in.robotRows);
  const FitResult fit = fitCamera(data, subset, in.camera, in.rig.tagOffset,
                                  FitFree{}, b.check.rvec, b.check.tvec);
  if (fit.solved) b.reprojection = fit.reprojectionRms;
  return b;
}

bool beyondSigmas(double moved, double sigma) {
  return std::isfinite(sigma) && std::abs(moved) > kSigmas * sigma;
}

Candidate evaluate(const DiagnosisInput& in, const Trial& trial,
                   const std::vector<int>& subset, const Baseline& before) {
  Candidate c;
  c.cause = trial.cause;
  c.continuous = trial.continuous;
  c.reading = trial.readingText;
  c.factor = trial.factor;
  c.withOffset = !trial.continuous && trial.free.offset;
  c.images = static_cast<int>(subset.size());
  c.rmsBefore = before.check.rms;
  c.maxBefore = before.check.max;
  c.reprojectionBefore = before.reprojection;
  c.rmsAfter = c.maxAfter = c.reprojectionAfter = kInfinity;
  c.fittedRig = in.rig;

  const std::vector<RobotRow> rows = rowsFor(in, trial.reading);
  const FitData data = fitDataFor(in, rows);
  // Start from the tool's own solve under this reading.
  const Intrinsics& camera = in.camera;
  const Check start =
      checkWith(in, rows, in.rig.tagOffset, camera, false, subset);
  const cv::Vec3d rvec = start.finite ? start.rvec : in.pose.rvec;
  const cv::Vec3d tvec =
      start.finite ? start.tvec : in.pose.camFromWorld.translation;
  const FitResult fit =
      fitCamera(data, subset, camera, in.rig.tagOffset, trial.free, rvec, tvec);
  if (!fit.solved) return c;

  // Claimed values: an offset component moves only where the images
  // determine it.
  cv::Vec3d offset = in.rig.tagOffset;
  bool moved = false;
  if (trial.free.offset) {
    for (int a = 0; a < 3; ++a) {
      if (beyondSigmas(fit.offset[a] - offset[a], fit.offsetSigma[a])) {
        offset[a] = fit.offset[a];
        moved = true;
      }
    }
  }
  Intrinsics fittedCamera = camera;
  cv::Matx33d& fittedK = fittedCamera.cameraMatrix;
  const double fx = camera.fx(), fy = camera.fy();
  const double cx = camera.cx(), cy = camera.cy();
  if (trial.free.focal) {
    fittedK(0, 0) *= fit.focalScale;
    fittedK(1, 1) *= fit.focalScale;
    moved = beyondSigmas(fit.focalScale - 1, fit.focalScaleSigma);
    c.fitted = {fx * fit.focalScale, fy * fit.focalScale};
    c.sigma = {fx * fit.focalScaleSigma, fy * fit.focalScaleSigma};
    c.input = {fx, fy};
  }
  if (trial.free.principal) {
    fittedK(0, 2) += fit.principalShift[0];
    fittedK(1, 2) += fit.principalShift[1];
    moved = beyondSigmas(fit.principalShift[0], fit.principalSigma[0]) ||
            beyondSigmas(fit.principalShift[1], fit.principalSigma[1]);
    c.fitted = {cx + fit.principalShift[0], cy + fit.principalShift[1]};
    c.sigma = {fit.principalSigma[0], fit.principalSigma[1]};
    c.input = {cx, cy};
  }
  if (trial.cause == "tag_offset") {
    c.fitted = {fit.offset[0], fit.offset[1], fit.offset[2]};
    c.sigma = {fit.offsetSigma[0], fit.offsetSigma[1], fit.offsetSigma[2]};
    c.input = {in.rig.tagOffset[0], in.rig.tagOffset[1], in.rig.tagOffset[2]};
  }
  c.offset = fit.offset;
  c.offsetSigma = fit.offsetSigma;
  const bool intrinsics = trial.free.focal || trial.free.principal;
  const Check after = checkWith(
      in, rows, offset, intrinsics ? fittedCamera : camera, intrinsics, subset);
  c.reprojectionAfter = fit.reprojectionRms;
  c.rmsAfter = after.rms;
  c.maxAfter = after.max;
  for (size_t j = 0; j < after.robPlane.size(); ++j)
    c.imageIndex.push_back(in.observations[subset[j]].image);
  c.robPlane = after.robPlane;
  c.camPlane = after.camPlane;

  const bool improves =
      after.finite && c.rmsAfter <= kPlaneImprovement * c.rmsBefore &&
      c.reprojectionAfter <= kReprojectionImprovement * c.reprojectionBefore;
  // A continuous value must move beyond its noise; a discrete reading is
  // judged by what it explains, and with the offset fitted its offset
  // must move too (else the plain reading says the same).
  c.significant =
      improves && (trial.continuous ? moved : !c.withOffset || moved);

  Rig& rig = c.fittedRig;
  c.rigSide = trial.cause != "focal_length" && trial.cause != "principal_point";
  if (trial.free.offset) {
    rig.tagOffset = offset;
    rig.source["tag_offset"] = "diagnosis";
  }
  if (trial.cause == "rotation_direction") {
    rig.hasRotation = true;
    rig.rotation = trial.reading.rotation;
    rig.source["rotation"] = "diagnosis";
  } else if (trial.cause == "pose_inverted") {
    rig.poseInverted = trial.reading.inverted;
    rig.source["pose_inverted"] = "diagnosis";
  } else if (trial.cause == "quaternion_order") {
    rig.quaternionOrder = trial.readingText;
    rig.source["quaternion_order"] = "diagnosis";
  } else if (trial.cause == "position_unit") {
    rig.positionScale = trial.factor;
    rig.source["position_scale"] = "diagnosis";
  }
  return c;
}

// The discrete candidates: every other reading of the robot file.
std::vector<Trial> discreteTrials(const DiagnosisInput& in) {
  const Reading input = inputReading(in);
  std::vector<Trial> trials;
  if (!in.poses.empty() && in.poses[0].hasQuaternion) {
    Trial s{"quaternion_order", false, input, {}, "", 1};
    s.reading.swapQuaternions = !input.swapQuaternions;
    // The order the fields are then read in.
    s.readingText =
        in.poses[0].wFirst == !s.reading.swapQuaternions ? "wxyz" : "xyzw";
    trials.push_back(s);
  }
  {
    Trial s{"rotation_direction", false, input, {}, "", 1};
    s.reading.rotation = input.rotation == RotationDirection::worldToGripper
                             ? RotationDirection::gripperToWorld
                             : RotationDirection::worldToGripper;
    s.readingText = rotationName(s.reading.rotation);
    trials.push_back(s);
  }
  {
    Trial s{"pose_inverted", false, input, {}, "", 1};
    s.reading.inverted = !input.inverted;
    s.readingText = s.reading.inverted ? "true" : "false";
    trials.push_back(s);
  }
  for (const double factor : {0.001, 1000.0, 0.01, 100.0, 0.0254}) {
    Trial s{"position_unit", false, input, {}, "", 1};
    s.reading.positionScale = input.positionScale * factor;
    s.factor = s.reading.positionScale;
    s.readingText = significantDigits(s.factor, 6);
    trials.push_back(s);
  }
  return trials;
}

bool before(const Candidate& a, const Candidate& b) {
  if (a.significant != b.significant) return a.significant;
  return a.rmsAfter < b.rmsAfter;
}

}  // namespace

std::vector<Candidate> diagnose(const DiagnosisInput& in, int threads) {
  const int kept = static_cast<int>(in.observations.size());
  std::vector<int> all, inliers;
  for (int k = 0; k < kept; ++k) {
    all.push_back(k);
    if (!in.outlier[k]) inliers.push_back(k);
  }
  if (kept < minPoseImages) return {};

  // Continuous causes on the inliers; discrete ones, which spoil every
  // image, on all, each alone and with the tag offset fitted too.
  const Reading input = inputReading(in);
  std::vector<Trial> trials = {
      {"tag_offset", true, input, {true, false, false}, "", 1},
      {"focal_length", true, input, {false, true, false}, "", 1},
      {"principal_point", true, input, {false, false, true}, "", 1}};
  for (Trial s : discreteTrials(in)) {
    trials.push_back(s);
    s.free.offset = true;
    trials.push_back(s);
  }
  const Baseline onInliers = baselineOf(in, inliers);
  const Baseline onAll = baselineOf(in, all);
  std::vector<Candidate> weighed(trials.size());
  parallelFor(static_cast<int>(trials.size()), threads, [&](int n) {
    const bool continuous = trials[n].continuous;
    weighed[n] = evaluate(in, trials[n], continuous ? inliers : all,
                          continuous ? onInliers : onAll);
  });

  // One entry per reading: the pair with the offset where it explains the
  // data clearly better, else the reading alone; one unit, the best.
  std::vector<Candidate> candidates;
  for (size_t n = 0; n < trials.size(); ++n) {
    if (trials[n].continuous) {
      candidates.push_back(weighed[n]);
      continue;
    }
    const Candidate& alone = weighed[n];
    const Candidate& paired = weighed[n + 1];
    ++n;
    const bool pair = paired.significant &&
                      (!alone.significant ||
                       paired.rmsAfter < kPlaneImprovement * alone.rmsAfter);
    const Candidate& chosen = pair ? paired : alone;
    auto unit = std::find_if(
        candidates.begin(), candidates.end(),
        [&](const Candidate& c) { return c.cause == chosen.cause; });
    if (unit == candidates.end()) {
      candidates.push_back(chosen);
    } else if (before(chosen, *unit)) {
      *unit = chosen;
    }
  }
  double best = kInfinity;
  for (const Candidate& c : candidates)
    if (c.significant) best = std::min(best, c.reprojectionAfter);
  for (Candidate& c : candidates)
    c.significant =
        c.significant && c.reprojectionAfter <= kReprojectionOfTheBest * best;
  std::stable_sort(candidates.begin(), candidates.end(), before);
  return candidates;
}

const Candidate* leadingCause(const std::vector<Candidate>& candidates) {
  return !candidates.empty() && candidates[0].significant ? &candidates[0]
                                                          : nullptr;
}
