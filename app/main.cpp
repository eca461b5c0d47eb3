// calibcheck: checks a camera calibration against a robot arm. Run in a
// folder holding data_camera.yml, imageFile.xml, data_robot.yml and the
// listed images; the report goes to standard output.
#include <exception>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "app/load.h"
#include "app/run_data.h"
#include "check/evaluate.h"
#include "check/pose.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"

namespace {

int runCheck() {
  RunData run;
  run.tagOffset = makeTagOffset();
  createDetector(run);
  if (!loadInputs(run)) return -1;

  for (int i = 0; i < run.imageCount; ++i) {
    if (observeTag(run, i)) locateTagFromRobot(run, i);
  }
  const int kept = static_cast<int>(run.keptImages.size());
  if (kept < minPoseImages) {
    std::cout << "CANNOT solve camera pose: " << kept
              << " images with a detected tag, at least " << minPoseImages
              << " are needed" << std::endl;
    return -1;
  }

  const std::string geometry = poseGeometryProblem(run.tagPointsRob);
  if (!geometry.empty()) {
    std::cout << "CANNOT solve camera pose: " << geometry << std::endl;
    return -1;
  }
  if (!computeCameraPose(run)) {
    std::cout << "CANNOT solve camera pose: the solver returned a pose that is "
                 "not finite"
              << std::endl;
    return -1;
  }
  // Judged before anything of the solve is printed: a report whose
  // maximum skips a NaN error would read as a pass.
  const std::string evaluation = evaluationProblem(run);
  if (!evaluation.empty()) {
    std::cout << "CANNOT evaluate the errors: " << evaluation << std::endl;
    return -1;
  }
  printCameraHeight(run);
  evaluatePlaneErrors(run);
  printPoseListing(run);
  return 0;
}

}  // namespace

int main() {
  // Every message of the tool goes to standard output; keep the library's
  // own warnings (unreadable images and the like) off standard error.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  int status = -1;
  try {
    status = runCheck();
  } catch (const std::exception& error) {
    // A library error no check foresaw: one line rather than an abort.
    printUnforeseenFailure(error);
  }
  // A report that could not be written (a full disk, a closed pipe) is no
  // report: nothing can be said, so the status says it.
  std::cout.flush();
  return std::cout.fail() ? -1 : status;
}
