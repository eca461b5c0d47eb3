#include "measure/robot_tag.h"

#include "geometry/rotation.h"
#include "io/rig.h"

namespace {

cv::Point3f narrowed(const cv::Vec3d& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]),
          static_cast<float>(v[2])};
}

// worldFromGripper of a quaternion of gripperFromWorld's rotation and a
// gripper position.
Rigid3d worldFromGripperOf(const cv::Vec4d& gripperFromWorldWxyz,
                           const cv::Point3f& gripperInWorld) {
  const cv::Vec4d& q = gripperFromWorldWxyz;
  return {rotationFromQuaternion(q[0], q[1], q[2], q[3]).t(),
          {gripperInWorld.x, gripperInWorld.y, gripperInWorld.z}};
}

}  // namespace

RobotTag placeTagFromRobot(const RobotRow& row, const cv::Vec3d& tagInGripper) {
  RobotTag tag;
  tag.gripperInWorld = narrowed(row.gripperInWorld);
  tag.worldFromGripper =
      worldFromGripperOf(row.gripperFromWorldWxyz, tag.gripperInWorld);
  tag.tagInWorld = narrowed(tag.worldFromGripper * tagInGripper);
  return tag;
}

cv::Mat makeTagOffset() {
  const cv::Vec3d tagInGripper = defaultRig().tagOffset;
  return (cv::Mat_<double>(4, 1) << tagInGripper[0], tagInGripper[1],
          tagInGripper[2], 1);
}

void getTransformationMatrix(cv::Mat& transform,
                             const Eigen::Quaterniond& quaternion,
                             cv::Point3f position) {
  const Rigid3d worldFromGripper = worldFromGripperOf(
      {quaternion.w(), quaternion.x(), quaternion.y(), quaternion.z()},
      position);
  transform = cv::Mat::eye(4, 4, CV_64F);
  cv::Mat(worldFromGripper.rotation).copyTo(transform(cv::Rect(0, 0, 3, 3)));
  cv::Mat(worldFromGripper.translation).copyTo(transform(cv::Rect(3, 0, 1, 3)));
}

void eig2cvMatrix(const Eigen::Matrix3d& source, cv::Mat& target) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) target.at<double>(r, c) = source(r, c);
  }
}
