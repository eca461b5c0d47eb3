#include "check/pose.h"

#include <iostream>
#include <opencv2/calib3d.hpp>

bool solvePose(const std::vector<cv::Point3f>& worldPoints,
               const std::vector<cv::Point2f>& pixels,
               const cv::Mat& cameraMatrix, const cv::Mat& distCoeffs,
               cv::Mat& rvec, cv::Mat& tvec) {
  rvec = cv::Mat::zeros(3, 1, CV_64F);
  tvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::solvePnP(worldPoints, pixels, cameraMatrix, distCoeffs, rvec, tvec, false,
               cv::SOLVEPNP_EPNP);
  return cv::checkRange(rvec) && cv::checkRange(tvec);
}

void derivePose(const cv::Mat& rvec, const cv::Mat& tvec, cv::Mat& rotMatrix,
                cv::Mat& tvecRob, double& cameraHeight) {
  cv::Rodrigues(rvec, rotMatrix);
  tvecRob = -rotMatrix.t() * tvec;
  cameraHeight = tvecRob.at<double>(2) - tableHeight;
}

bool computeCameraPose(RunData& run) {
  if (!solvePose(run.tagPointsRob, run.tagPixels, run.cameraMatrix,
                 run.distCoeffs, run.rvec, run.tvec)) {
    return false;
  }
  derivePose(run.rvec, run.tvec, run.rotMatrix, run.tvecRob, run.cameraHeight);
  return true;
}

bool solveCameraPose(RunData& run) {
  if (!computeCameraPose(run)) return false;
  std::cout << "camera heigh " << run.cameraHeight << std::endl;
  return true;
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
