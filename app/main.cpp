// calibcheck: checks a camera calibration against a robot arm. Run in a
// folder holding data_camera.yml, imageFile.xml, data_robot.yml and the
// listed images; the report goes to standard output.
#include <opencv2/core/utils/logger.hpp>

#include "app/load.h"
#include "app/run_data.h"
#include "measure/robot_tag.h"

int main() {
  // Every message of the tool goes to standard output; keep the library's
  // own warnings (unreadable images and the like) off standard error.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

  RunData run;
  run.tagOffset = makeTagOffset();
  if (!loadInputs(run)) return -1;
  for (int i = 0; i < run.imageCount; ++i) locateTagFromRobot(run, i);
  return 0;
}
