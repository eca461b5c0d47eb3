#include "diagnose/diagnosis.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnose/synthetic_cell.h"
#include "geometry/rotation.h"
#include "io/pose_file.h"
#include "measure/robot_pose.h"

namespace {

// A slip in how the robot's file was written, as the diagnosis must name
// it: each turns the true gripper pose into the row the file holds.
struct SlipCase {
  std::string name;
  std::string cause;    // the cause the diagnosis must put first
  std::string reading;  // its reading of the file
  std::function<RobotPose(const Rigid3d& worldFromGripper)> write;
  // A slip in the rig or the run's reading of the file, if any.
  std::function<void(DiagnosisInput&)> alter = [](DiagnosisInput&) {};
};

// The row calibcheck's robot file holds for a gripper pose: the quaternion
// of gripperFromWorld's rotation, w x y z, and the position.
RobotPose calibcheckRow(const Rigid3d& worldFromGripper) {
  const cv::Vec4d q = quaternionFromRotation(worldFromGripper.rotation.t());
  RobotPose pose;
  pose.rotation = rotationFromQuaternion(q[0], q[1], q[2], q[3]);
  pose.position = worldFromGripper.translation;
  pose.hasQuaternion = true;
  pose.wFirst = true;
  pose.quaternionFields = q;
  return pose;
}

// The diagnosis's input for a cell whose robot file holds `poses`, read as
// calibcheck reads its own file; the tags measured from exact corners.
DiagnosisInput inputFor(const SyntheticCell& cell,
                        const std::vector<RobotPose>& poses) {
  DiagnosisInput input;
  input.camera = cell.camera;
  input.rig = defaultRig();
  input.rig.tagOffset = cell.tagInGripper;
  input.rig.markerSide = cell.markerSide;
  input.poses = poses;
  input.robotRows =
      robotRowsFromPoses(poses, RotationDirection::worldToGripper, false);
  for (size_t i = 0; i < cell.worldFromGripper.size(); ++i) {
    input.observations.push_back(
        measureTag(static_cast<int>(i), tagCornersOf(cell, static_cast<int>(i)),
                   static_cast<float>(cell.markerSide), cell.camera));
    input.outlier.push_back(false);
  }
  input.pose.rvec = rotationVectorFromRotation(cell.camFromWorld.rotation);
  input.pose.camFromWorld = cell.camFromWorld;
  return input;
}

void PrintTo(const SlipCase& c, std::ostream* out) { *out << c.name; }

class DiagnoseSlip : public testing::TestWithParam<SlipCase> {};

TEST_P(DiagnoseSlip, NamesTheSlipFirstAndItsFixCuresTheError) {
  const SlipCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(14);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(c.write(pose));
  DiagnosisInput input = inputFor(cell, poses);
  c.alter(input);
  const Diagnosis diagnosis = diagnose(input, 1);
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->cause, c.cause);
  EXPECT_EQ(cause->reading, c.reading);
  // The one slip is the one cause claimed.
  ASSERT_EQ(diagnosis.chain.size(), 1u) << diagnosis.chain[1].cause;
  // From exact corners the cure leaves only the corners' single-precision
  // rounding: well under a millimetre. A misstated side leaves the plane's
  // errors as they were, and is put right in the rig.
  EXPECT_LT(cause->maxAfter, 1e-4);
  if (c.cause == "marker_side") {
    EXPECT_NEAR(cause->fitted[0], cell.markerSide, 1e-5);
    EXPECT_NEAR(diagnosis.fittedRig.markerSide, cell.markerSide, 1e-5);
  } else {
    EXPECT_GT(cause->maxBefore, 100 * cause->maxAfter);
  }
  for (size_t k = 1; k < diagnosis.candidates.size(); ++k)
    EXPECT_FALSE(diagnosis.candidates[k].significant)
        << diagnosis.candidates[k].cause;
}

// A controller's row of the gripper's pose in the world: the position, then
// the rotation vector of worldFromGripper (UR).
RobotPose rotvecRow(const Rigid3d& worldFromGripper) {
  const cv::Vec3d p = worldFromGripper.translation;
  const cv::Vec3d r = rotationVectorFromRotation(worldFromGripper.rotation);
  RobotPose pose;
  std::string problem;
  poseFromFields(PoseFormat::rotvec, {p[0], p[1], p[2], r[0], r[1], r[2]}, pose,
                 problem);
  return pose;
}

// The run read the file as `format`: the rows' poses as that format gives
// them, the gripper's pose in the world.
void readAs(PoseFormat format, DiagnosisInput& input) {
  input.fromPoseFile = true;
  input.poseFormat = format;
  input.rig.rotation = RotationDirection::gripperToWorld;
  std::string problem;
  for (RobotPose& pose : input.poses)
    ASSERT_TRUE(poseFromFields(format, pose.fields, pose, problem)) << problem;
  input.robotRows = robotRowsFromPoses(input.poses, input.rig.rotation, false);
}

INSTANTIATE_TEST_SUITE_P(
    Slips, DiagnoseSlip,
    testing::Values(
        SlipCase{"quaternionOrder", "quaternion_order", "xyzw",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   // x y z w written where w x y z belong.
                   const cv::Vec4d q = row.quaternionFields;
                   row.quaternionFields = {q[1], q[2], q[3], q[0]};
                   row.rotation =
                       rotationFromQuaternion(q[1], q[2], q[3], q[0]);
                   return row;
                 }},
        SlipCase{"rotationDirection", "rotation_direction", "gripper_to_world",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   row.rotation = worldFromGripper.rotation;
                   const cv::Vec4d q =
                       quaternionFromRotation(worldFromGripper.rotation);
                   row.quaternionFields = q;
                   return row;
                 }},
        SlipCase{"poseInverted", "pose_inverted", "true",
                 [](const Rigid3d& worldFromGripper) {
                   // The world's pose in the gripper frame, with
                   // its rotation written as calibcheck writes a
                   // gripper's.
                   const Rigid3d gripperFromWorld = inverse(worldFromGripper);
                   RobotPose row = calibcheckRow(gripperFromWorld);
                   return row;
                 }},
        SlipCase{"positionsInMillimetres", "position_unit", "0.001",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   row.position *= 1000;
                   return row;
                 }},
        // The rig states the side 5 % long: the depths alone
        // show it.
        SlipCase{"markerSide", "marker_side", "", calibcheckRow,
                 [](DiagnosisInput& input) {
                   input.rig.markerSide *= 1.05;
                   for (TagObservation& tag : input.observations)
                     tag.tagInCam *= 1.05;
                 }},
        SlipCase{
            "rotationVectorsReadAsAbc", "pose_format", "xyz-rotvec", rotvecRow,
            [](DiagnosisInput& input) { readAs(PoseFormat::abcDeg, input); }},
        SlipCase{
            "rotationVectorsReadAsWpr", "pose_format", "xyz-rotvec", rotvecRow,
            [](DiagnosisInput& input) { readAs(PoseFormat::wprDeg, input); }}),
    [](const auto& info) { return info.param.name; });

TEST(Diagnose, NamesNoCauseOnAnExactCell) {
  const SyntheticCell cell = makeSyntheticCell(14);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(pose));
  EXPECT_EQ(leadingCause(diagnose(inputFor(cell, poses), 1)), nullptr);
}

}  // namespace
