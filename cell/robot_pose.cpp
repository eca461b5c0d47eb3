#include "cell/robot_pose.h"

#include "geometry/rotation.h"

Rigid3d worldFromGripper(const RobotRow& row) {
  const cv::Vec4d& q = row.gripperFromWorldWxyz;
  return {rotationFromQuaternion(q[0], q[1], q[2], q[3]).t(),
          row.gripperInWorld};
}

std::vector<RobotPose> posesFromRobotRows(const std::vector<RobotRow>& rows) {
  std::vector<RobotPose> poses(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    poses[i].rotation = worldFromGripper(rows[i]).rotation.t();
    poses[i].position = rows[i].gripperInWorld;
    poses[i].hasQuaternion = true;
    poses[i].quaternionFields = rows[i].gripperFromWorldWxyz;
  }
  return poses;
}

std::vector<RobotRow> robotRowsFromPoses(const std::vector<RobotPose>& poses,
                                         RotationDirection rotation,
                                         bool inverted) {
  std::vector<RobotRow> rows(poses.size());
  for (size_t i = 0; i < poses.size(); ++i) {
    // The row's rotation as worldFromGripper's, or, for an inverted row,
    // gripperFromWorld's, which inverts to the former: [M p] -> [M^T, -M^T p].
    cv::Matx33d m = poses[i].rotation;
    if (rotation == RotationDirection::worldToGripper) m = m.t();
    cv::Vec3d p = poses[i].position;
    if (inverted) {
      m = m.t();
      p = -(m * p);
    }
    // calibcheck's rows hold gripperFromWorld's rotation.
    rows[i].gripperFromWorldWxyz = quaternionFromRotation(m.t());
    rows[i].gripperInWorld = p;
  }
  return rows;
}

bool swapsQuaternionOrder(const Rig& rig, const std::vector<RobotPose>& poses) {
  return rig.quaternionOrder && !poses.empty() && poses[0].hasQuaternion &&
         (*rig.quaternionOrder == QuaternionOrder::wxyz) != poses[0].wFirst;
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
    pose.rotation = pose.wFirst
                        ? rotationFromQuaternion(f[3], f[0], f[1], f[2])
                        : rotationFromQuaternion(f[0], f[1], f[2], f[3]);
    pose.wFirst = !pose.wFirst;
  }
  return out;
}
