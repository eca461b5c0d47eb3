#include "measure/robot_pose.h"

#include <Eigen/Geometry>

std::vector<RobotPose> posesFromRobotRows(const cv::Mat& positions,
                                          const cv::Mat& quaternions,
                                          int count) {
  std::vector<RobotPose> poses(count);
  for (int i = 0; i < count; ++i) {
    const double* q = quaternions.ptr<double>(i);
    const double* p = positions.ptr<double>(i);
    poses[i].rotation = quaternionRotation(q[0], q[1], q[2], q[3]);
    poses[i].position = {p[0], p[1], p[2]};
    poses[i].hasQuaternion = true;
    poses[i].quaternionFields = {q[0], q[1], q[2], q[3]};
  }
  return poses;
}

void robotRowsFromPoses(const std::vector<RobotPose>& poses,
                        RotationDirection rotation, bool inverted,
                        cv::Mat& positions, cv::Mat& quaternions) {
  const int count = static_cast<int>(poses.size());
  positions.create(count, 3, CV_64F);
  quaternions.create(count, 4, CV_64F);
  for (int i = 0; i < count; ++i) {
    // The row's pose as a rotation from its frame into its parent's: the
    // gripper's into the world's, or, for an inverted row, the world's into
    // the gripper's, which inverts to the former: [M p] -> [M^T, -M^T p].
    cv::Matx33d m = poses[i].rotation;
    if (rotation == RotationDirection::worldToGripper) m = m.t();
    cv::Vec3d p = poses[i].position;
    if (inverted) {
      m = m.t();
      p = -(m * p);
    }
    // calibcheck's rows hold the rotation from world into gripper.
    const cv::Matx33d r = m.t();
    Eigen::Matrix3d e;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) e(a, b) = r(a, b);
    const Eigen::Quaterniond q(e);
    const double row[4] = {q.w(), q.x(), q.y(), q.z()};
    for (int c = 0; c < 4; ++c) quaternions.at<double>(i, c) = row[c];
    for (int c = 0; c < 3; ++c) positions.at<double>(i, c) = p[c];
  }
}

bool swapsQuaternionOrder(const Rig& rig, const std::vector<RobotPose>& poses) {
  return !rig.quaternionOrder.empty() && !poses.empty() &&
         poses[0].hasQuaternion &&
         (rig.quaternionOrder == "wxyz") != poses[0].wFirst;
}

std::vector<RobotPose> reinterpretPoses(const std::vector<RobotPose>& poses,
                                        bool swapQuaternionOrder,
                                        double positionScale) {
  std::vector<RobotPose> out = poses;
  for (RobotPose& pose : out) {
    pose.position *= positionScale;
    if (!swapQuaternionOrder || !pose.hasQuaternion) continue;
    const cv::Vec4d f = pose.quaternionFields;
    // Fields first read as w x y z are now x y z w, and the reverse.
    pose.rotation = pose.wFirst ? quaternionRotation(f[3], f[0], f[1], f[2])
                                : quaternionRotation(f[0], f[1], f[2], f[3]);
    pose.wFirst = !pose.wFirst;
  }
  return out;
}
