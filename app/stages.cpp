/*
 * Measures each image's tag, hands the kept images to the pose check and prints the results, with
 * RunData carrying everything between the steps. The detector must exist before observeTag, and
 * locateTagFromRobot must follow for just the images it kept, or the per-image lists lose their
 * common index. recordCameraPose has to come before the plane errors and the pose listing, which
 * read the matrices it fills. Steps print as they run, so the order of calls is the order of the
 * report.
 */
#include "app/stages.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "check/evaluate.h"
#include "io/readers.h"
#include "io/rig.h"
#include "measure/aruco_compat.h"
#include "measure/camera_tag.h"
#include "measure/robot_tag.h"

// Constants at namespace scope are private to their file by default; the extern declarations in
// stages.h are what let other files use these two.
const double tableHeight = defaultRig().tableHeight;
const float markerLength = static_cast<float>(defaultRig().markerSide);

namespace {

cv::Vec3d tagInGripperOf(const RunData& run) {
  return {run.tagOffset.at<double>(0), run.tagOffset.at<double>(1),
          run.tagOffset.at<double>(2)};
}

// The pose recorded in `run`, over the table plane the check was given.
CameraPose poseOf(const RunData& run) {
  // The conversions from cv::Mat check the sizes, so a record without a solved pose fails here
  // with an OpenCV error.
  return cameraPoseOf({cv::Matx33d(run.rotMatrix), cv::Vec3d(run.tvec)},
                      tableHeight, cv::Vec3d(run.rvec));
}

}  // namespace

void createDetector(RunData& run) {
  run.detectorParams = makeTagDetectorParameters();
  run.dictionary = makeTagDictionary();
}

Intrinsics intrinsicsOf(const RunData& run) {
  Intrinsics camera;
  if (!intrinsicsFromMats(run.cameraMatrix, run.distCoeffs, camera))
    throw std::logic_error("the camera file was not checked before use");
  return camera;
}

bool observeTag(RunData& run, int i) {
  const std::string& path = run.imageList[i];
  const cv::Mat image = loadImage(path);
  if (image.empty()) {
    std::cout << "SKIPPED " << path << ": cannot read image" << std::endl;
    return false;
  }
  std::vector<cv::Point2f> corners;
  if (!detectTag(image, run.detectorParams, run.dictionary, corners)) {
    std::cout << "SKIPPED " << path << ": no tag detected" << std::endl;
    return false;
  }
  const TagObservation tag =
      measureTag(i, corners, markerLength, intrinsicsOf(run));
  // All three appends come after the last early return, so a skipped image leaves no partial
  // entry. The fourth list, tagPointsRob, is filled by locateTagFromRobot.
  run.keptImages.push_back(i);
  run.tagPointsCam.push_back(tag.tagInCam);
  run.tagPixels.push_back(tag.tagPixel);
  return true;
}

void locateTagFromRobot(RunData& run, int i) {
  // Each rowRange is a one-row view without a copy, so the result holds image i's row alone, at
  // index 0.
  const RobotRow row =
      robotRowsOf(run.robotPositions.rowRange(i, i + 1),
                  run.robotQuaternions.rowRange(i, i + 1), 1)[0];
  const RobotTag tag = placeTagFromRobot(row, tagInGripperOf(run));
  run.tagPointsRob.push_back(tag.tagInWorld);

  // Differences in single precision, as the stored points are.
  const cv::Point3f& position = tag.gripperInWorld;
  const double dx = static_cast<float>(tag.tagInWorld.x - position.x);
  const double dy = static_cast<float>(tag.tagInWorld.y - position.y);
  const double dz = static_cast<float>(tag.tagInWorld.z - position.z);
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);

  std::cout << run.imageList[i] << std::endl;
  std::cout << "locationGripper  \n" << position << std::endl;
  std::cout << "locationArucoTag \n" << tag.tagInWorld << std::endl;
  std::cout << "dx = " << dx << " dy = " << dy << " dz = " << dz << std::endl;
  std::cout << "distance " << distance << std::endl;
  std::cout << std::endl;
}

std::vector<TagPair> keptPairs(const RunData& run) {
  std::vector<TagPair> pairs;
  // Reads tagPointsRob at every k, so each kept image must have been through locateTagFromRobot
  // first; a shorter list would be read past its end.
  for (size_t k = 0; k < run.keptImages.size(); ++k)
    pairs.push_back(
        {run.tagPointsRob[k], run.tagPointsCam[k], run.tagPixels[k]});
  return pairs;
}

std::vector<std::string> keptNames(const RunData& run) {
  std::vector<std::string> names;
  for (const int i : run.keptImages) names.push_back(run.imageList[i]);
  return names;
}

void recordCameraPose(RunData& run, const CameraPose& pose) {
  // The argument true makes each matrix own a copy of its numbers. Without it the record would
  // point into the caller's pose and dangle once that is gone.
  run.rvec = cv::Mat(pose.rvec, true);
  run.tvec = cv::Mat(pose.camFromWorld.translation, true);
  run.rotMatrix = cv::Mat(pose.camFromWorld.rotation, true);
  run.tvecRob = cv::Mat(pose.centreInWorld(), true);
  run.cameraHeight = pose.heightAboveTable();
}

void printCameraHeight(const RunData& run) {
  std::cout << "camera heigh " << run.cameraHeight << std::endl;
}

void evaluatePlaneErrors(const RunData& run) {
  std::cout << "====================================" << std::endl;
  const CameraPose pose = poseOf(run);
  std::vector<double> errors;
  for (size_t k = 0; k < run.keptImages.size(); ++k) {
    const int image = run.keptImages[k];
    const cv::Point3f& t = run.tagPointsRob[k];  // tagInWorld
    const PlaneError e = evaluateImage(run.tagPointsCam[k], t, pose);
    errors.push_back(e.error);

    // Robot rows follow the image list, not the kept lists, so the row is `image` and not k: with
    // image 1 skipped, k = 1 reads row 2.
    const double* row = run.robotPositions.ptr<double>(image);
    const cv::Point3f g(static_cast<float>(row[0]), static_cast<float>(row[1]),
                        static_cast<float>(row[2]));
    std::cout << "no. " << run.imageList[image] << std::endl;
    std::cout << "ROBOT:  gripper location" << std::endl;
    std::cout << g.x << " " << g.y << " " << g.z << std::endl;
    std::cout << "ROBOT:  tag location" << std::endl;
    std::cout << t << std::endl;
    std::cout << std::abs(t.x - g.x) << " " << std::abs(t.y - g.y) << " "
              << std::abs(t.z - g.z) << std::endl;
    std::cout << "table " << run.cameraHeight << std::endl;
    std::cout << "ROB to plane " << e.robPlane.x << " " << e.robPlane.y
              << std::endl;
    std::cout << "CAM to plane " << e.camPlane.x << " " << e.camPlane.y
              << std::endl;
    std::cout << "difference" << std::endl;
    std::cout << e.camPlane.x - e.robPlane.x << " "
              << e.camPlane.y - e.robPlane.y << std::endl;
    std::cout << "error " << e.error << std::endl;
    std::cout << "____________________________________" << std::endl;
  }
  const ErrorSummary summary = summarizeErrors(errors);
  std::cout << "maximal error:      " << summary.maxError << std::endl;
  // The root mean square is taken about zero, not about the mean: errors 3 and 4 give sqrt((9 +
  // 16) / 2) = 3.53553.
  std::cout << "standard deviation: " << summary.rmsError << std::endl;
}

void printPoseListing(const RunData& run) {
  std::cout << "rvec = \n" << run.rvec << std::endl;
  std::cout << "rotation matrix from world coordinates to camera coordinates"
            << std::endl;
  std::cout << "rotMatrix = \n" << run.rotMatrix << std::endl;
  std::cout << "position of world coordinates origin in camera coordinates:"
            << std::endl;
  std::cout << "tvecCam = \n" << run.tvec << std::endl;
  std::cout << "position of camera in world coordinates:" << std::endl;
  std::cout << "tvecRob =\n" << run.tvecRob << std::endl;
}
