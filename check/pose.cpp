#include "check/pose.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <opencv2/calib3d.hpp>

#include "check/robust.h"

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
                cv::Mat& tvecRob, double& cameraHeight, double tableZ) {
  cv::Rodrigues(rvec, rotMatrix);
  tvecRob = -rotMatrix.t() * tvec;
  cameraHeight = tvecRob.at<double>(2) - tableZ;
}

bool computeCameraPose(RunData& run, double tableZ) {
  if (!solvePose(run.tagPointsRob, run.tagPixels, run.cameraMatrix,
                 run.distCoeffs, run.rvec, run.tvec)) {
    return false;
  }
  derivePose(run.rvec, run.tvec, run.rotMatrix, run.tvecRob, run.cameraHeight,
             tableZ);
  return true;
}

void printCameraHeight(const RunData& run) {
  std::cout << "camera heigh " << run.cameraHeight << std::endl;
}

bool solveCameraPose(RunData& run) {
  if (!computeCameraPose(run)) return false;
  printCameraHeight(run);
  return true;
}

std::string poseGeometryProblem(const std::vector<cv::Point3f>& worldPoints) {
  for (const cv::Point3f& p : worldPoints) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return "a tag centre placed from the robot pose is not finite";
  }
  // A row listed twice places its tag at the very same point.
  std::vector<cv::Point3f> distinct;
  for (const cv::Point3f& p : worldPoints) {
    if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
      distinct.push_back(p);
    if (distinct.size() >= 4) break;
  }
  if (distinct.size() < 4) {
    return "only " + std::to_string(distinct.size()) + " distinct tag " +
           (distinct.size() == 1 ? "centre" : "centres") +
           ", at least 4 are needed";
  }
  cv::Mat points(static_cast<int>(worldPoints.size()), 3, CV_64F);
  for (int i = 0; i < points.rows; ++i) {
    points.at<double>(i, 0) = worldPoints[i].x;
    points.at<double>(i, 1) = worldPoints[i].y;
    points.at<double>(i, 2) = worldPoints[i].z;
  }
  // The spread along the cloud's two main axes as median distances from
  // the median, so that one absurd row cannot make the rest look like a
  // line.
  const cv::PCA scatter(points, cv::noArray(), cv::PCA::DATA_AS_ROW);
  const cv::Mat along = scatter.project(points);
  double spread[2];
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> v(along.rows);
    for (int i = 0; i < along.rows; ++i) v[i] = along.at<double>(i, axis);
    const double middle = median(v);
    for (double& x : v) x = std::abs(x - middle);
    spread[axis] = median(v);
  }
  if (!(spread[1] >= kMinLineSpread * spread[0])) {
    return "the tag centres lie on one line";
  }
  return "";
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
