#include "measure/robot_tag.h"

#include <cmath>
#include <iostream>

cv::Mat makeTagOffset() {
  return (cv::Mat_<double>(4, 1) << 0.087, 0.032, 0, 1);
}

void getTransformationMatrix(cv::Mat& transform,
                             const Eigen::Quaterniond& quaternion,
                             cv::Point3f position) {
  // Divide by the norm explicitly: Eigen's normalized() would hand back a
  // zero quaternion unchanged instead of the NaN rotation it stands for.
  const double norm = quaternion.norm();
  const Eigen::Quaterniond unit(quaternion.w() / norm, quaternion.x() / norm,
                                quaternion.y() / norm, quaternion.z() / norm);
  cv::Mat rotation = cv::Mat::zeros(3, 3, CV_64F);
  eig2cvMatrix(unit.toRotationMatrix(), rotation);
  rotation = rotation.t();

  transform = cv::Mat::eye(4, 4, CV_64F);
  rotation.copyTo(transform(cv::Rect(0, 0, 3, 3)));
  transform.at<double>(0, 3) = position.x;
  transform.at<double>(1, 3) = position.y;
  transform.at<double>(2, 3) = position.z;
}

void eig2cvMatrix(const Eigen::Matrix3d& source, cv::Mat& target) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) target.at<double>(r, c) = source(r, c);
  }
}

void placeTagFromRobot(const RunData& run, int i, cv::Point3f& position,
                       cv::Point3f& tagPoint) {
  const double* q = run.robotQuaternions.ptr<double>(i);
  const Eigen::Quaterniond quaternion(q[0], q[1], q[2], q[3]);  // w x y z
  const double* p = run.robotPositions.ptr<double>(i);
  position = cv::Point3f(static_cast<float>(p[0]), static_cast<float>(p[1]),
                         static_cast<float>(p[2]));

  cv::Mat gripperTransform;
  getTransformationMatrix(gripperTransform, quaternion, position);
  const cv::Mat tag = gripperTransform * run.tagOffset;  // world frame
  tagPoint = cv::Point3f(static_cast<float>(tag.at<double>(0)),
                         static_cast<float>(tag.at<double>(1)),
                         static_cast<float>(tag.at<double>(2)));
}

void locateTagFromRobot(RunData& run, int i) {
  cv::Point3f position, tagPoint;
  placeTagFromRobot(run, i, position, tagPoint);
  run.tagPointsRob.push_back(tagPoint);

  // Differences in single precision, as the stored points are.
  const double dx = static_cast<float>(tagPoint.x - position.x);
  const double dy = static_cast<float>(tagPoint.y - position.y);
  const double dz = static_cast<float>(tagPoint.z - position.z);
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);

  std::cout << run.imageList[i] << std::endl;
  std::cout << "locationGripper  \n" << position << std::endl;
  std::cout << "locationArucoTag \n" << tagPoint << std::endl;
  std::cout << "dx = " << dx << " dy = " << dy << " dz = " << dz << std::endl;
  std::cout << "distance " << distance << std::endl;
  std::cout << std::endl;
}
