#include "measure/camera_tag.h"

#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

void createDetector(RunData& run) {
  run.detectorParams = cv::aruco::DetectorParameters::create();
  run.detectorParams->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  run.detectorParams->cornerRefinementMaxIterations = 30;
  run.detectorParams->cornerRefinementMinAccuracy = 0.01;
  run.dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
}

bool observeTag(RunData& run, int i) {
  const std::string& path = run.imageList[i];
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty()) {
    std::cout << "SKIPPED " << path << ": cannot read image" << std::endl;
    return false;
  }
  std::vector<std::vector<cv::Point2f>> corners, rejected;
  std::vector<int> ids;
  cv::aruco::detectMarkers(image, run.dictionary, corners, ids,
                           run.detectorParams, rejected);
  if (corners.empty()) {
    std::cout << "SKIPPED " << path << ": no tag detected" << std::endl;
    return false;
  }

  // Any marker of the dictionary is the tag: the first one reported. Each
  // marker's pose is solved on its own, so solving only the first gives the
  // same pose as solving all of them.
  corners.resize(1);
  std::vector<cv::Vec3d> rvecs, tvecs;
  cv::aruco::estimatePoseSingleMarkers(corners, markerLength, run.cameraMatrix,
                                       run.distCoeffs, rvecs, tvecs);
  const cv::Point3f centre(static_cast<float>(tvecs[0][0]),
                           static_cast<float>(tvecs[0][1]),
                           static_cast<float>(tvecs[0][2]));

  // With the zero pose this is the pixel, lens distortion included, at which
  // the camera sees the measured centre.
  const cv::Mat zeroPose = cv::Mat::zeros(1, 3, CV_64F);
  std::vector<cv::Point2f> pixel;
  cv::projectPoints(std::vector<cv::Point3f>{centre}, zeroPose, zeroPose,
                    run.cameraMatrix, run.distCoeffs, pixel, cv::noArray(), 0);

  run.keptImages.push_back(i);
  run.tagPointsCam.push_back(centre);
  run.tagPixels.push_back(pixel[0]);
  return true;
}
