// floor: the least work any run of calibcheck must do, for timing against
// it. In one pass on one thread it reads the camera file and the image list
// and, per image, makes exactly the library calls the tool makes on a kept
// image: imread in colour, detectMarkers with the tool's settings and
// estimatePoseSingleMarkers on the first marker. It reads no robot file,
// checks nothing and prints one line.
#include <iostream>
#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "measure/aruco_compat.h"

int main() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  const cv::Ptr<cv::aruco::DetectorParameters> params =
      makeTagDetectorParameters();
  const cv::Ptr<cv::aruco::Dictionary> dictionary = makeTagDictionary();

  cv::Mat cameraMatrix, distCoeffs;
  cv::FileStorage camera("data_camera.yml", cv::FileStorage::READ);
  camera["camera_matrix"] >> cameraMatrix;
  camera["distortion_coefficients"] >> distCoeffs;
  std::vector<std::string> images;
  cv::FileStorage list("imageFile.xml", cv::FileStorage::READ);
  for (const cv::FileNode& node : list.getFirstTopLevelNode()) {
    images.push_back(static_cast<std::string>(node));
  }

  int found = 0;
  for (const std::string& path : images) {
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    std::vector<std::vector<cv::Point2f>> corners, rejected;
    std::vector<int> ids;
    cv::aruco::detectMarkers(image, dictionary, corners, ids, params, rejected);
    if (corners.empty()) continue;
    corners.resize(1);
    std::vector<cv::Vec3d> rvecs, tvecs;
    cv::aruco::estimatePoseSingleMarkers(corners, 0.05f, cameraMatrix,
                                         distCoeffs, rvecs, tvecs);
    ++found;
  }
  std::cout << found << " of " << images.size() << " images with a tag"
            << std::endl;
  return 0;
}
