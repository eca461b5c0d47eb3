#include "app/load.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>

#include "io/readers.h"

namespace {

const char* const kCameraMessage = "CANNOT read camera information";
const char* const kRobotMessage = "CANNOT read robot information";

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

std::string cameraProblem(const RunData& run) {
  const cv::Mat& camera = run.cameraMatrix;
  if (camera.rows != 3 || camera.cols != 3) {
    return "camera_matrix is " + shapeOf(camera) + ", expected 3 x 3";
  }
  if (!isFloatOrDouble(camera)) {
    return typeProblem("camera_matrix", camera, "CV_32FC1 or CV_64FC1");
  }
  const cv::Mat& dist = run.distCoeffs;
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

std::string robotProblem(const RunData& run) {
  std::string problem =
      checkRobotRows("quaternions", run.robotQuaternions, 4, run.imageCount);
  if (!problem.empty()) return problem;
  // A zero quaternion normalises to NaN and would poison the pose solve. The
  // norm is taken as the transform takes it, so underflow counts as zero.
  for (int i = 0; i < run.imageCount; ++i) {
    const Eigen::Map<const Eigen::Vector4d> q(
        run.robotQuaternions.ptr<double>(i));
    if (q.norm() == 0) {
      return "quaternions row " + std::to_string(i) +
             " has zero length: " + rowValues(run.robotQuaternions, i);
    }
  }
  return checkRobotRows("position", run.robotPositions, 3, run.imageCount);
}

namespace {

bool fail(const std::string& message) {
  std::cout << message << std::endl;
  return false;
}

}  // namespace

bool loadInputs(RunData& run) {
  if (!readCameraParameters(data_camera, run.cameraMatrix, run.distCoeffs)) {
    return fail(kCameraMessage);
  }
  if (!readStringList(imageListName, run.imageList)) {
    return fail("CANNOT read image list");
  }
  if (run.imageList.empty()) return fail("image list is empty");
  // A list too long for the signed 32-bit count must not wrap to a small
  // positive number of images.
  if (run.imageList.size() >
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return fail("image list is small");
  }
  run.imageCount = static_cast<int32_t>(run.imageList.size());
  if (run.imageCount <= 0) return fail("image list is small");
  if (!read_robot_data(run.robotPositions, run.robotQuaternions)) {
    return fail(kRobotMessage);
  }

  const std::string camera = cameraProblem(run);
  if (!camera.empty()) return fail(kCameraMessage + (": " + camera));
  const std::string robot = robotProblem(run);
  if (!robot.empty()) return fail(kRobotMessage + (": " + robot));
  return true;
}

void printUnforeseenFailure(const std::exception& error) {
  std::string message = error.what();
  std::replace(message.begin(), message.end(), '\n', ' ');
  message.erase(message.find_last_not_of(' ') + 1);
  std::cout << "CANNOT complete the check: " << message << std::endl;
}
