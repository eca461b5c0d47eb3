// ROS camera_info files, as the ROS camera calibrator writes them: plain
// YAML with camera_matrix and distortion_coefficients as maps of rows, cols
// and data, a distortion_model and the image size.
#pragma once

#include <opencv2/core.hpp>
#include <string>

enum class RosCameraRead {
  notRos,   // not a camera_info file: read it as calibcheck does;
            // `error` says what a camera_info reader found instead
  read,     // read
  refused,  // a camera_info file this tool cannot use; `error` says why
};

// Reads `path` as a camera_info file: the 3 x 3 camera matrix and the
// distortion coefficients (doubles, OpenCV's order) and the image size
// (empty when the file gives none). plumb_bob and rational_polynomial are
// OpenCV's order already; equidistant (fisheye) and other models are
// refused.
RosCameraRead readRosCamera(const std::string& path, cv::Mat& cameraMatrix,
                            cv::Mat& distCoeffs, cv::Size& imageSize,
                            std::string& error);
