/*
 * Turns the observed images into a solved camera pose, per-image errors and a summary. Kept images
 * go into run's parallel lists, where position k is a kept image and run.keptImages[k] its index
 * in the full list; the pose, the evaluation and the leave-one-out pass work on k, and their
 * results are written back through that map. Each stage builds on the one before: place the tags,
 * check the geometry, solve, check that the errors can be evaluated, then evaluate. The first
 * stage that fails ends the run with its message.
 */
#include "report/analysis.h"

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "check/evaluate.h"
#include "check/outliers.h"
#include "check/pose.h"
#include "check/robust.h"
#include "measure/robot_tag.h"

bool analyseRun(RunData& run, std::vector<ImageResult> images, int threads,
                Analysis& analysis, std::string& message, double tableZ) {
  // The index i in the full list, not the count of kept images, goes with the robot row, so
  // skipped images must keep their place. The lists are appended to and not cleared, so run must
  // arrive with them empty.
  for (size_t i = 0; i < images.size(); ++i) {
    ImageResult& image = images[i];
    if (!image.kept()) continue;
    cv::Point3f position;
    placeTagFromRobot(run, static_cast<int>(i), position, image.tagPointRob);
    run.keptImages.push_back(static_cast<int>(i));
    run.tagPointsCam.push_back(image.tagPointCam);
    run.tagPixels.push_back(image.pixel);
    run.tagPointsRob.push_back(image.tagPointRob);
  }
  // Moved before the checks below, so the caller has the per-image results even when no pose is
  // solved.
  analysis.images = std::move(images);
  const int kept = static_cast<int>(run.keptImages.size());
  if (kept < minPoseImages) {
    message = "CANNOT solve camera pose: " + std::to_string(kept) +
              " images with a detected tag, at least " +
              std::to_string(minPoseImages) + " are needed";
    return false;
  }
  const std::string geometry = poseGeometryProblem(run.tagPointsRob);
  if (!geometry.empty()) {
    message = "CANNOT solve camera pose: " + geometry;
    return false;
  }
  if (!computeCameraPose(run, tableZ)) {
    message =
        "CANNOT solve camera pose: the solver returned a pose that is not "
        "finite";
    return false;
  }
  const std::string evaluation = evaluationProblem(run);
  if (!evaluation.empty()) {
    message = "CANNOT evaluate the errors: " + evaluation;
    return false;
  }
  analysis.rvec = run.rvec;
  analysis.tvec = run.tvec;
  analysis.tvecRob = run.tvecRob;
  analysis.cameraHeight = run.cameraHeight;

  std::vector<cv::Point2f> robotPixels;
  cv::projectPoints(run.tagPointsRob, run.rvec, run.tvec, run.cameraMatrix,
                    run.distCoeffs, robotPixels);
  const PlaneErrors plane = evaluateKeptImages(run);
  const std::vector<double>& errors = plane.error;
  for (int k = 0; k < kept; ++k) {
    // With images 0 and 2 of three kept, k = 1 writes to images[2].
    ImageResult& image = analysis.images[run.keptImages[k]];
    image.robPlane = plane.robPlane[k];
    image.camPlane = plane.camPlane[k];
    image.error = errors[k];
    image.robotPixel = robotPixels[k];
  }

  // Leave-one-out: image k against the pose of all the others.
  if (kept >= kMinLooImages) {
    std::vector<int> all(kept);
    for (int k = 0; k < kept; ++k) all[k] = k;
    const std::vector<double> loo = looErrors(run, all, threads, tableZ);
    for (int k = 0; k < kept; ++k) {
      ImageResult& image = analysis.images[run.keptImages[k]];
      // A value that is not finite counts as no error, and the CSV then leaves its field blank.
      image.hasLooError = std::isfinite(loo[k]);
      image.looError = loo[k];
    }
    for (const int k : findOutliers(run, threads, tableZ))
      analysis.images[run.keptImages[k]].outlier = true;
  }

  Summary& summary = analysis.summary;
  summary.kept = kept;
  summary.skipped = static_cast<int>(analysis.images.size()) - kept;
  summarizeErrors(errors, summary.maxError, summary.rmsError);
  summary.medianError = median(errors);
  summary.p95Error = percentile(errors, 0.95);
  for (const ImageResult& image : analysis.images) {
    // This loop runs over skipped images too, so their warnings count, while the error statistics
    // above cover the kept ones only.
    summary.outliers += image.outlier;
    summary.warnings += static_cast<int>(image.warnings.size());
    summary.imagesWithWarnings += !image.warnings.empty();
  }
  return true;
}
// The negated comparison counts a NaN error as above, which a plain error > threshold would miss.
int imagesAbove(const Analysis& analysis, double threshold) {
  int above = 0;
  for (const ImageResult& image : analysis.images)
    above += image.kept() && !(image.error <= threshold);
  return above;
}
