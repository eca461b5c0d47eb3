/*
 * Computes the tag's world position from a robot row, narrowing the gripper position to float
 * before the offset is turned and added.
 */
#include "measure/robot_tag.h"

#include "cell/robot_pose.h"
#include "io/rig.h"

namespace {

cv::Point3f narrowed(const cv::Vec3d& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]),
          static_cast<float>(v[2])};
}

}  // namespace

RobotTag placeTagFromRobot(const RobotRow& row, const cv::Vec3d& tagInGripper) {
  RobotTag tag;
  tag.gripperInWorld = narrowed(row.gripperInWorld);
  tag.worldFromGripper = worldFromGripper(row);
  // Must come before the product below, so that the tag builds on the rounded position, not the
  // row's double one.
  tag.worldFromGripper.translation = {
      tag.gripperInWorld.x, tag.gripperInWorld.y, tag.gripperInWorld.z};
  tag.tagInWorld = narrowed(tag.worldFromGripper * tagInGripper);
  return tag;
}

cv::Mat makeTagOffset() {
  const cv::Vec3d tagInGripper = defaultRig().tagOffset;
  return (cv::Mat_<double>(4, 1) << tagInGripper[0], tagInGripper[1],
          tagInGripper[2], 1);
}
