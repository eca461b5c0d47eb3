#include "check/pose.h"

#include <iostream>
#include <opencv2/calib3d.hpp>

bool solveCameraPose(RunData& run) {
  run.rvec = cv::Mat::zeros(3, 1, CV_64F);
  run.tvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::solvePnP(run.tagPointsRob, run.tagPixels, run.cameraMatrix,
               run.distCoeffs, run.rvec, run.tvec, false, cv::SOLVEPNP_EPNP);
  if (!cv::checkRange(run.rvec) || !cv::checkRange(run.tvec)) return false;
  cv::Rodrigues(run.rvec, run.rotMatrix);
  run.tvecRob = -run.rotMatrix.t() * run.tvec;
  run.cameraHeight = run.tvecRob.at<double>(2) - tableHeight;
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
