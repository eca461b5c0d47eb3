/*
 * Loads the camera matrices, the image list and the robot matrices from OpenCV storage files, and
 * reshapes the robot matrices into one struct per row. The matrix readers share readMatrixPair,
 * while the list is walked node by node; robotRowsOf works on matrices already loaded.
 */
#include "io/readers.h"

#include <exception>
#include <utility>

#include "io/storage.h"

const std::string data_camera = "data_camera.yml";
const std::string imageListName = "imageFile.xml";
const std::string data_robot = "data_robot.yml";

// In the readers below a std::exception is the library refusing a node (a
// key holding a string, a sequence, a malformed matrix, a non-map root);
// that file is then as unusable as one that failed to open.

bool readCameraParameters(std::string path, cv::Mat& cameraMatrix,
                          cv::Mat& distCoeffs) {
  return readMatrixPair(path, "camera_matrix", cameraMatrix,
                        "distortion_coefficients", distCoeffs);
}

bool readStringList(const std::string& path, std::vector<std::string>& list) {
  // Emptied before the file is opened, so a failed read leaves an empty list and not the old one.
  list.clear();
  cv::FileStorage storage;
  if (!openStorage(path, storage)) return false;
  // Filled apart from `list`, so that an exception midway leaves no partial result.
  std::vector<std::string> paths;
  try {
    const cv::FileNode sequence = storage.getFirstTopLevelNode();
    if (sequence.type() != cv::FileNode::SEQ) return false;
    paths.reserve(sequence.size());
    for (const cv::FileNode& element : sequence) {
      paths.push_back(static_cast<std::string>(element));
    }
  } catch (const std::exception&) {
    return false;
  }
  storage.release();
  list = std::move(paths);
  return true;
}

bool read_robot_data(cv::Mat& positions, cv::Mat& quaternions) {
  return readMatrixPair(data_robot, "quaternions", quaternions, "position",
                        positions);
}

std::vector<RobotRow> robotRowsOf(const cv::Mat& positions,
                                  const cv::Mat& quaternions, int count) {
  // ptr<double> below does not convert, so another element type would be misread; a mismatch
  // throws cv::Exception. Rows past `count` are ignored.
  CV_Assert(positions.type() == CV_64FC1 && positions.cols == 3 &&
            quaternions.type() == CV_64FC1 && quaternions.cols == 4 &&
            positions.rows >= count && quaternions.rows >= count);
  std::vector<RobotRow> rows(count);
  for (int i = 0; i < count; ++i) {
    const double* p = positions.ptr<double>(i);
    const double* q = quaternions.ptr<double>(i);
    rows[i].gripperInWorld = {p[0], p[1], p[2]};
    rows[i].gripperFromWorldWxyz = {q[0], q[1], q[2], q[3]};
  }
  return rows;
}
