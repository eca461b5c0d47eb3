/*
 * Reads the inputs of one check into run and cell, and describes them as label and value rows.
 * loadCell settles the rig first, then reads the camera, the image list and the robot poses,
 * because reading the poses needs the image count and the final conversion needs the rig. Poses
 * come from the robot file's matrices or from a pose file, and both end as run.robotPositions and
 * run.robotQuaternions. The first problem found ends the load with one message. describeCell
 * expects a cell that loadCell has filled.
 */
#include "report/inputs.h"

#include <limits>

#include "app/load.h"
#include "io/image_list.h"
#include "io/number_text.h"
#include "io/ros_camera.h"
#include "io/storage.h"
#include "measure/aruco_compat.h"
#include "measure/robot_pose.h"

namespace {

const char* const kCameraMessage = "CANNOT read camera information";
const char* const kListMessage = "CANNOT read image list";
const char* const kRobotMessage = "CANNOT read robot information";

// ": path" for a file named on the command line, "" for a default one, so
// that a default run says what calibcheck says.
std::string named(const std::string& path, const std::string& fallback) {
  return path == fallback ? "" : ": " + path + " cannot be read";
}

// Returns false in every case, so that a caller can set the message and leave in one return
// statement.
bool fail(std::string& message, const std::string& text) {
  message = text;
  return false;
}

// Tries OpenCV's storage format first and a ROS camera_info second. A file recognised as ROS but
// refused reports its own error; one that is neither gets the general message.
bool readCamera(RunData& run, const CellInputs& inputs, Cell& cell,
                std::string& message) {
  if (readCameraParameters(inputs.camera, run.cameraMatrix, run.distCoeffs)) {
    cell.cameraFormat = "opencv";
    return true;
  }
  std::string error;
  switch (readRosCamera(inputs.camera, run.cameraMatrix, run.distCoeffs,
                        cell.imageSize, error)) {
    case RosCameraRead::read:
      cell.cameraFormat = "ros camera_info";
      return true;
    case RosCameraRead::refused:
      return fail(message, std::string(kCameraMessage) + ": " + error);
    case RosCameraRead::notRos:
      break;
  }
  return fail(message, kCameraMessage + named(inputs.camera, data_camera));
}

}  // namespace

bool loadCell(RunData& run, const CellInputs& inputs, Cell& cell,
              std::string& message) {
  // The defaults come first, the rig file is read over them, and the tag id option is applied
  // last, so it wins over both.
  cell.rig = defaultRig();
  Rig& rig = cell.rig;
  std::string error;
  if (!inputs.rig.empty() && !readRig(inputs.rig, rig, error)) {
    return fail(message, "CANNOT read rig file: " + error);
  }
  // A negative value means the option was not given, and the rig's id stands.
  if (inputs.tagIdOption >= 0) {
    rig.tagId = inputs.tagIdOption;
    rig.source["tag_id"] = "option";
  }
  // With no direction stated, the robot file's rows are taken as world to gripper and a pose
  // file's as gripper to world.
  if (!rig.hasRotation) {
    rig.rotation = inputs.poses.empty() ? RotationDirection::worldToGripper
                                        : RotationDirection::gripperToWorld;
  }
  // Homogeneous: the last element of 1 lets a 4 x 4 transform add its translation to the offset.
  run.tagOffset = (cv::Mat_<double>(4, 1) << rig.tagOffset[0], rig.tagOffset[1],
                   rig.tagOffset[2], 1);
  if (rig.source["dictionary"] != "default")
    run.dictionary = makeTagDictionary(dictionaryIndex(rig.dictionary));

  if (!readCamera(run, inputs, cell, message)) return false;
  if (!readImageList(inputs.images, run.imageList)) {
    return fail(message, kListMessage + named(inputs.images, imageListName));
  }
  if (run.imageList.empty()) return fail(message, "image list is empty");
  if (run.imageList.size() >
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return fail(message, "image list is small");
  }
  // Must be set before the robot data is read, since both ways of getting the poses use this
  // count.
  run.imageCount = static_cast<int32_t>(run.imageList.size());

  std::vector<RobotPose> poses;
  if (inputs.poses.empty()) {
    if (!readMatrixPair(inputs.robot, "quaternions", run.robotQuaternions,
                        "position", run.robotPositions)) {
      return fail(message, kRobotMessage + named(inputs.robot, data_robot));
    }
  } else if (!readPoseFile(inputs.poses, inputs.poseFormat, run.imageCount,
                           poses, error)) {
    return fail(message, std::string(kRobotMessage) + ": " + error);
  }

  const std::string camera = cameraProblem(run);
  // The parentheses make a std::string first; two C string pointers cannot be added.
  if (!camera.empty()) return fail(message, kCameraMessage + (": " + camera));
  if (inputs.poses.empty()) {
    // Checked before the rows are turned into poses, so that a bad file is reported and not
    // converted.
    const std::string robot = robotProblem(run);
    if (!robot.empty()) return fail(message, kRobotMessage + (": " + robot));
    poses = posesFromRobotRows(run.robotPositions, run.robotQuaternions,
                               run.imageCount);
  }
  // The cell keeps the poses as they were read; the swap, the scale and the inversion below go
  // into run's rows only.
  cell.poses = poses;
  const bool swap = swapsQuaternionOrder(rig, poses);
  // calibcheck's own reading of its robot file is left exactly as it is.
  if (inputs.poses.empty() && !swap && rig.positionScale == 1 &&
      rig.rotation == RotationDirection::worldToGripper && !rig.poseInverted)
    return true;
  // A pose file always reaches this step, which is what fills run's robot rows for it. For the
  // robot file it overwrites the rows read above.
  robotRowsFromPoses(reinterpretPoses(poses, swap, rig.positionScale),
                     rig.rotation, rig.poseInverted, run.robotPositions,
                     run.robotQuaternions);
  return true;
}

std::vector<std::pair<std::string, std::string>> describeCell(
    const Cell& cell, const CellInputs& inputs) {
  const Rig& rig = cell.rig;
  const std::string unit = " " + rig.unit;
  std::vector<std::pair<std::string, std::string>> rows;
  // Id 0 is a real id, so only a negative one is shown as the first marker seen.
  rows.emplace_back(
      "tag", rig.dictionary + ", " +
                 (rig.tagId < 0 ? std::string("first marker seen")
                                : "id " + std::to_string(rig.tagId)) +
                 ", side " + significantDigits(rig.markerSide, 6) + unit);
  rows.emplace_back("tag on the gripper",
                    "(" + significantDigits(rig.tagOffset[0], 6) + ", " +
                        significantDigits(rig.tagOffset[1], 6) + ", " +
                        significantDigits(rig.tagOffset[2], 6) + ")" + unit);
  rows.emplace_back("table",
                    "world z " + significantDigits(rig.tableHeight, 6) + unit);
  rows.emplace_back(
      "rotations",
      rotationName(rig.rotation) + (rig.poseInverted ? ", rows inverted" : ""));
  rows.emplace_back("rig",
                    inputs.rig.empty() ? "calibcheck's constants" : inputs.rig);
  rows.emplace_back("camera", inputs.camera + " (" + cell.cameraFormat + ")");
  rows.emplace_back("images", inputs.images);
  // Names the file the poses were in fact read from: a pose file, when given, is used in place of
  // the robot file.
  rows.emplace_back("poses",
                    inputs.poses.empty()
                        ? inputs.robot
                        : inputs.poses + " (" + inputs.poseFormatName + ")");
  return rows;
}
