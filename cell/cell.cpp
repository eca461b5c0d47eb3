#include "cell/cell.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "cell/robot_pose.h"
#include "geometry/rotation.h"
#include "io/image_list.h"
#include "io/ros_camera.h"
#include "io/storage.h"

namespace {

std::string shapeOf(const cv::Mat& m) {
  return std::to_string(m.rows) + " x " + std::to_string(m.cols);
}

std::string typeProblem(const char* key, const cv::Mat& m,
                        const char* expected) {
  return std::string(key) + " has type " + cv::typeToString(m.type()) +
         ", expected " + expected;
}

bool isFloatOrDouble(const cv::Mat& m) {
  return m.type() == CV_32FC1 || m.type() == CV_64FC1;
}

std::string rowValues(const cv::Mat& m, int row) {
  std::ostringstream text;
  for (int c = 0; c < m.cols; ++c)
    text << (c ? " " : "") << m.at<double>(row, c);
  return text.str();
}

constexpr double kMaxPrincipalOffset = 10;

std::string number(double value) {
  if (std::isnan(value)) return "nan";  // without the sign glibc may print
  std::ostringstream text;
  text << value;
  return text.str();
}

// Empty when the intrinsics describe a camera: finite everywhere, positive
// focal lengths, no skew (the library's projection ignores it, so a skewed
// file would be checked as another camera), the row 0 0 1. The skew may be
// a part in a million of fx, as rounding in another tool's export leaves.
std::string intrinsicsProblem(const cv::Mat& camera, const cv::Mat& dist) {
  cv::Mat K, d;
  camera.convertTo(K, CV_64F);
  dist.convertTo(d, CV_64F);
  const auto element = [&](int r, int c) {
    return "camera_matrix element (" + std::to_string(r) + ", " +
           std::to_string(c) + ")";
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(K.at<double>(r, c)))
        return element(r, c) + " is " + number(K.at<double>(r, c)) +
               ", expected a finite number";
    }
  }
  const double fx = K.at<double>(0, 0), fy = K.at<double>(1, 1);
  if (!(fx > 0))
    return element(0, 0) + " (fx) is " + number(fx) +
           ", expected a positive focal length in px";
  if (!(fy > 0))
    return element(1, 1) + " (fy) is " + number(fy) +
           ", expected a positive focal length in px";
  // An image point 10 focal lengths from the axis lies 84 degrees off it,
  // beyond any lens the library's model describes: a principal point that
  // far from the image origin is a typo (cx = 1e6), not a camera.
  const double cx = K.at<double>(0, 2), cy = K.at<double>(1, 2);
  if (!(std::abs(cx) <= kMaxPrincipalOffset * fx))
    return element(0, 2) + " (cx) is " + number(cx) + ", more than " +
           number(kMaxPrincipalOffset) + " focal lengths from the image origin";
  if (!(std::abs(cy) <= kMaxPrincipalOffset * fy))
    return element(1, 2) + " (cy) is " + number(cy) + ", more than " +
           number(kMaxPrincipalOffset) + " focal lengths from the image origin";
  if (!(std::abs(K.at<double>(0, 1)) <= 1e-6 * fx))
    return element(0, 1) + " (skew) is " + number(K.at<double>(0, 1)) +
           ", expected 0";
  if (K.at<double>(1, 0) != 0)
    return element(1, 0) + " is " + number(K.at<double>(1, 0)) + ", expected 0";
  if (K.at<double>(2, 0) != 0 || K.at<double>(2, 1) != 0 ||
      K.at<double>(2, 2) != 1) {
    return "camera_matrix row 2 is " + rowValues(K, 2) + ", expected 0 0 1";
  }
  for (int k = 0; k < static_cast<int>(d.total()); ++k) {
    if (!std::isfinite(d.at<double>(k)))
      return "distortion_coefficients element " + std::to_string(k) + " is " +
             number(d.at<double>(k)) + ", expected a finite number";
  }
  return "";
}

}  // namespace

std::string cameraProblem(const cv::Mat& cameraMatrix,
                          const cv::Mat& distCoeffs) {
  const cv::Mat& camera = cameraMatrix;
  if (camera.rows != 3 || camera.cols != 3) {
    return "camera_matrix is " + shapeOf(camera) + ", expected 3 x 3";
  }
  if (!isFloatOrDouble(camera)) {
    return typeProblem("camera_matrix", camera, "CV_32FC1 or CV_64FC1");
  }
  const cv::Mat& dist = distCoeffs;
  const int count = dist.rows * dist.cols;
  const bool countAccepted =
      count == 4 || count == 5 || count == 8 || count == 12 || count == 14;
  if (!countAccepted || (dist.rows != 1 && dist.cols != 1)) {
    return "distortion_coefficients is " + shapeOf(dist) +
           ", expected 4, 5, 8, 12 or 14 numbers in one row or one column";
  }
  if (!isFloatOrDouble(dist)) {
    return typeProblem("distortion_coefficients", dist, "CV_32FC1 or CV_64FC1");
  }
  return intrinsicsProblem(camera, dist);
}

namespace {

// Empty when the first imageCount rows of `m` are `columns` finite doubles.
std::string checkRobotRows(const char* key, const cv::Mat& m, int columns,
                           int imageCount) {
  if (m.cols != columns) {
    return std::string(key) + " is " + shapeOf(m) + ", expected " +
           std::to_string(columns) + " columns";
  }
  if (m.type() != CV_64FC1) return typeProblem(key, m, "CV_64FC1");
  if (m.rows < imageCount) {
    return std::string(key) + " has " + std::to_string(m.rows) +
           " rows, the image list has " + std::to_string(imageCount) +
           " images";
  }
  for (int i = 0; i < imageCount; ++i) {
    if (!cv::checkRange(m.row(i))) {
      return std::string(key) + " row " + std::to_string(i) +
             " is not finite: " + rowValues(m, i);
    }
  }
  return "";
}

}  // namespace

std::string robotProblem(const cv::Mat& positions, const cv::Mat& quaternions,
                         int count) {
  std::string problem = checkRobotRows("quaternions", quaternions, 4, count);
  if (!problem.empty()) return problem;
  // A zero quaternion (or one whose squares all underflow) has a NaN
  // rotation, which would poison the pose solve.
  for (int i = 0; i < count; ++i) {
    const double* q = quaternions.ptr<double>(i);
    if (std::isnan(rotationFromQuaternion(q[0], q[1], q[2], q[3])(0, 0))) {
      return "quaternions row " + std::to_string(i) +
             " has zero length: " + rowValues(quaternions, i);
    }
  }
  return checkRobotRows("position", positions, 3, count);
}

namespace {

const char* const kCameraMessage = "CANNOT read camera information";
const char* const kListMessage = "CANNOT read image list";
const char* const kRobotMessage = "CANNOT read robot information";

// What is wrong with an input file that could not be read, and how to
// give another: ": data_robot.yml: no such file; give --robot FILE". Empty
// for calibcheck's own default files, so that calibcheck says what it
// always has.
std::string unreadable(const CellFiles& files, const std::string& path,
                       const std::string& fallback, const std::string& give) {
  if (!files.otherFormats && path == fallback) return "";
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  std::string why = unreadableReason(path);
  if (why.empty()) why = "cannot be read";
  if (!exists) {
    why = "no such file; give " + give;
  } else if (std::filesystem::is_regular_file(path, error)) {
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxInputBytes)
      why = "is " + std::to_string(size >> 20) + " MiB, more than the " +
            std::to_string(kMaxInputBytes >> 20) + " MiB an input file may be";
  }
  return ": " + path + ": " + why;
}

bool fail(std::string& message, const std::string& text) {
  message = text;
  return false;
}

bool readCamera(const CellFiles& files, Cell& cell, std::string& message) {
  if (readCameraParameters(files.camera, cell.cameraMatrix, cell.distCoeffs)) {
    cell.cameraFormat = "opencv";
    // The companion reads the size OpenCV's calibration samples write;
    // calibcheck reads its two matrices only.
    std::string problem;
    if (files.otherFormats &&
        !readStatedImageSize(files.camera, cell.imageSize, problem))
      return fail(message, std::string(kCameraMessage) + ": " + problem);
    return true;
  }
  if (files.otherFormats) {
    std::string error;
    switch (readRosCamera(files.camera, cell.cameraMatrix, cell.distCoeffs,
                          cell.imageSize, error)) {
      case RosCameraRead::read:
        cell.cameraFormat = "ros camera_info";
        return true;
      case RosCameraRead::refused:
        return fail(message, std::string(kCameraMessage) + ": " + error);
      case RosCameraRead::notRos:
        // A file that is there and read, but neither reader's: what the
        // YAML reader found (its error and line, or the missing key).
        if (std::filesystem::exists(files.camera) && !error.empty() &&
            unreadableReason(files.camera).empty())
          return fail(message, std::string(kCameraMessage) + ": " + error);
        break;
    }
  }
  return fail(message,
              kCameraMessage + unreadable(files, files.camera, data_camera,
                                          "--camera FILE"));
}

bool readImages(const CellFiles& files, Cell& cell, std::string& message) {
  const bool read = files.otherFormats
                        ? readImageList(files.images, cell.imageList)
                        : readStringList(files.images, cell.imageList);
  if (!read)
    return fail(message,
                kListMessage + unreadable(files, files.images, imageListName,
                                          "--images FILE"));
  if (cell.imageList.empty()) return fail(message, "image list is empty");
  // A list too long for the signed 32-bit count must not wrap to a small
  // positive number of images.
  if (cell.imageList.size() >
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return fail(message, "image list is small");
  }
  return true;
}

// The rig file over calibcheck's constants, and what the options override.
bool readCellRig(const CellFiles& files, Rig& rig, std::string& message) {
  rig = defaultRig();
  std::string error;
  if (!files.rig.empty() && !readRig(files.rig, rig, error)) {
    return fail(message, "CANNOT read rig file: " + error);
  }
  // Several tags on the gripper: the first listed stands for tag_offset,
  // which the fits move with all the others. Below a camera on the gripper
  // each tag's place is solved.
  if (rig.target.kind == TargetKind::tags && rig.mount != Mount::eyeInHand) {
    rig.tagOffset = rig.target.tags.front().offset;
    rig.source["tag_offset"] = rig.source["tags"];
  }
  if (files.tagIdOption >= 0) {
    rig.tagId = files.tagIdOption;
    rig.source["tag_id"] = "option";
  }
  if (files.hasErrorMeasureOption) {
    rig.errorMeasure = files.errorMeasureOption;
    rig.source["error_measure"] = "option";
  }
  // calibcheck's robot file rotates world into gripper; controllers report
  // the gripper's pose.
  if (!rig.hasRotation) {
    rig.rotation = files.poses.empty() && !files.recording
                       ? RotationDirection::worldToGripper
                       : RotationDirection::gripperToWorld;
  }
  return true;
}

// calibcheck's robot rows of the poses as read, under the rig's
// conventions.
void applyRigConventions(const CellFiles& files, Cell& cell) {
  const Rig& rig = cell.rig;
  const bool swap = swapsQuaternionOrder(rig, cell.poses);
  // calibcheck's own reading of its robot file is left exactly as it is.
  if (files.poses.empty() && !files.recording && !swap &&
      rig.positionScale == 1 &&
      rig.rotation == RotationDirection::worldToGripper && !rig.poseInverted)
    return;
  cell.robotRows =
      robotRowsFromPoses(reinterpretPoses(cell.poses, swap, rig.positionScale),
                         rig.rotation, rig.poseInverted);
}

// A length more than this many times the scale of the robot positions, or
// a marker side less than its inverse times it, is a typo or a unit slip
// far beyond what the diagnosis can name (a side of 1e-30, a table at
// 1e300), and would end in the library's own words.
constexpr double kMaxScaleRatio = 1e6;

// The scale of the robot positions: their median distance from the world
// origin (0 for none).
double positionScale(const Cell& cell) {
  std::vector<double> distances;
  for (const RobotRow& row : cell.robotRows)
    distances.push_back(cv::norm(row.gripperInWorld));
  if (distances.empty()) return 0;
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2,
                   distances.end());
  return distances[distances.size() / 2];
}

std::string timesTheScale(double scale) {
  return number(kMaxScaleRatio) +
         " times the robot positions' median distance from the world "
         "origin, " +
         number(scale);
}

// Why a robot position cannot be meant at the positions' `scale`.
std::string implausiblePosition(const Cell& cell, double scale) {
  for (size_t i = 0; i < cell.robotRows.size(); ++i) {
    const double distance = cv::norm(cell.robotRows[i].gripperInWorld);
    if (distance > kMaxScaleRatio * scale)
      return "position row " + std::to_string(i) + " lies " + number(distance) +
             " from the world origin, more than " + timesTheScale(scale);
  }
  return "";
}

// Why a rig length cannot be meant at the positions' `scale`.
std::string implausibleRigLength(const Rig& rig, double scale) {
  if (!(rig.markerSide <= kMaxScaleRatio * scale &&
        rig.markerSide >= scale / kMaxScaleRatio))
    return "marker_side: " + number(rig.markerSide) + " is not within " +
           timesTheScale(scale);
  if (!(cv::norm(rig.tagOffset) <= kMaxScaleRatio * scale))
    return "tag_offset: " + number(cv::norm(rig.tagOffset)) +
           " long, more than " + timesTheScale(scale);
  if (!(std::abs(rig.tableHeight) <= kMaxScaleRatio * scale))
    return "table_height: " + number(rig.tableHeight) + " is more than " +
           timesTheScale(scale);
  return "";
}

// The images' size the camera file or the rig states; a rig for another
// size than the camera file's is refused, before any image is read.
bool settleImageSize(const CellFiles& files, Cell& cell, std::string& message) {
  if (!cell.imageSize.empty())
    cell.imageSizeFrom =
        cell.cameraFormat == "camera_info" ? "camera_info" : "the camera file";
  const cv::Size& rigSize = cell.rig.imageSize;
  if (!rigSize.empty() && !cell.imageSize.empty() &&
      rigSize != cell.imageSize) {
    const auto text = [](const cv::Size& s) {
      return std::to_string(s.width) + " x " + std::to_string(s.height);
    };
    return fail(message, "CANNOT read rig file: " + files.rig +
                             ": image_width, image_height: " + text(rigSize) +
                             ", the camera file is for " +
                             text(cell.imageSize));
  }
  if (!rigSize.empty()) {
    cell.imageSize = rigSize;
    cell.imageSizeFrom = "the rig";
  }
  return true;
}

// A key given twice is read as one of its values: refused, naming it.
std::string givenTwice(const std::string& key) {
  return "the key " + key + " is given twice";
}

bool cameraKeysOnce(const CellFiles& files, const Cell& cell,
                    std::string& message) {
  if (cell.cameraFormat != "opencv") return true;
  const std::string repeated = repeatedTopLevelKey(files.camera);
  return repeated.empty() ||
         fail(message, kCameraMessage + (": " + givenTwice(repeated)));
}

// The camera file's matrices checked, and in doubles.
bool checkCamera(Cell& cell, std::string& message) {
  const std::string camera = cameraProblem(cell.cameraMatrix, cell.distCoeffs);
  if (!camera.empty()) return fail(message, kCameraMessage + (": " + camera));
  intrinsicsFromMats(cell.cameraMatrix, cell.distCoeffs, cell.camera);
  return true;
}

}  // namespace

bool loadCamera(const CellFiles& files, Cell& cell, std::string& message) {
  cell = Cell();
  return readCellRig(files, cell.rig, message) &&
         readCamera(files, cell, message) &&
         settleImageSize(files, cell, message) &&
         cameraKeysOnce(files, cell, message) && checkCamera(cell, message);
}

namespace {

// The poses under the rig's conventions, and the lengths checked against
// their scale.
bool finishCell(const CellFiles& files, Cell& cell, std::string& message) {
  applyRigConventions(files, cell);
  const double scale = positionScale(cell);
  if (!(scale > 0)) return true;
  const std::string position = implausiblePosition(cell, scale);
  if (!position.empty())
    return fail(message, kRobotMessage + (": " + position));
  const std::string length = implausibleRigLength(cell.rig, scale);
  if (!length.empty()) {
    const std::string rigName = files.rig.empty() ? "the defaults" : files.rig;
    return fail(message, "CANNOT read rig file: " + rigName + ": " + length);
  }
  return true;
}

// A cell whose images and poses come from a recording.
bool loadRecordedCell(const CellFiles& files, Cell& cell,
                      std::string& message) {
  if (!readCellRig(files, cell.rig, message)) return false;
  const bool cameraFile = !files.camera.empty();
  if (cameraFile && !readCamera(files, cell, message)) return false;
  if (!files.recording(cell, !cameraFile, message)) return false;
  cell.fromPoseFile = true;
  return settleImageSize(files, cell, message) &&
         cameraKeysOnce(files, cell, message) && checkCamera(cell, message) &&
         finishCell(files, cell, message);
}

}  // namespace

bool loadCell(const CellFiles& files, Cell& cell, std::string& message) {
  cell = Cell();
  if (files.recording) return loadRecordedCell(files, cell, message);
  if (!readCellRig(files, cell.rig, message)) return false;
  if (!readCamera(files, cell, message)) return false;
  if (!settleImageSize(files, cell, message)) return false;
  if (!readImages(files, cell, message)) return false;
  const int count = static_cast<int>(cell.imageList.size());
  if (files.poses.empty()) {
    const bool read =
        files.robot == data_robot && !files.otherFormats
            ? read_robot_data(cell.robotPositions, cell.robotQuaternions)
            : readMatrixPair(files.robot, "quaternions", cell.robotQuaternions,
                             "position", cell.robotPositions);
    if (!read)
      return fail(message,
                  kRobotMessage + unreadable(files, files.robot, data_robot,
                                             "--robot FILE, or --poses FILE "
                                             "--pose-format FORMAT"));
  } else {
    std::string error;
    if (!readPoseFile(files.poses, files.poseFormat, count, cell.poses, error))
      return fail(message, std::string(kRobotMessage) + ": " + error);
    cell.fromPoseFile = true;
    cell.poseFormat = files.poseFormat;
  }

  if (!cameraKeysOnce(files, cell, message)) return false;
  if (files.poses.empty()) {
    const std::string repeated = repeatedTopLevelKey(files.robot);
    if (!repeated.empty())
      return fail(message, kRobotMessage + (": " + givenTwice(repeated)));
  }
  if (!checkCamera(cell, message)) return false;
  if (files.poses.empty()) {
    const std::string robot =
        robotProblem(cell.robotPositions, cell.robotQuaternions, count);
    if (!robot.empty()) return fail(message, kRobotMessage + (": " + robot));
    cell.robotRows =
        robotRowsOf(cell.robotPositions, cell.robotQuaternions, count);
    cell.poses = posesFromRobotRows(cell.robotRows);
  }
  return finishCell(files, cell, message);
}

std::string unforeseenFailureLine(const std::exception& error) {
  std::string message = error.what();
  std::replace(message.begin(), message.end(), '\n', ' ');
  message.erase(message.find_last_not_of(' ') + 1);
  return "CANNOT complete the check: " + message;
}
