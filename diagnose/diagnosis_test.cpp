#include "diagnose/diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "cell/robot_pose.h"
#include "check/eye_in_hand.h"
#include "check/pose.h"
#include "fit/synthetic_cell.h"
#include "geometry/rotation.h"
#include "io/pose_file.h"
#include "measure/robot_tag.h"
#include "tests/util/test_util.h"

// Causes by name in a failing test's message (found by gtest beside Cause).
namespace {

// A slip in how the robot's file was written, as the diagnosis must name
// it: each turns the true gripper pose into the row the file holds.
struct SlipCase {
  std::string name;
  Cause cause;          // the cause the diagnosis must put first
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
  input.pose = cameraPoseOf(cell.camFromWorld, input.rig.tableHeight);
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
  EXPECT_EQ(readingName(*cause), c.reading);
  // The one slip is the one cause claimed.
  ASSERT_EQ(diagnosis.chain.size(), 1u) << causeName(diagnosis.chain[1].cause);
  // From exact corners the cure leaves only the corners' single-precision
  // rounding: well under a millimetre. A misstated side leaves the plane's
  // errors as they were, and is put right in the rig.
  EXPECT_LT(cause->maxAfter, 1e-4);
  // Every slip leaves the tag on the gripper.
  EXPECT_FALSE(cause->offsetOffGripper);
  if (c.cause == Cause::markerSide) {
    EXPECT_NEAR(cause->fitted[0], cell.markerSide, 1e-5);
    EXPECT_NEAR(diagnosis.fittedRig.markerSide, cell.markerSide, 1e-5);
  } else {
    EXPECT_GT(cause->maxBefore, 100 * cause->maxAfter);
  }
  for (size_t k = 1; k < diagnosis.candidates.size(); ++k)
    EXPECT_FALSE(diagnosis.candidates[k].significant)
        << causeName(diagnosis.candidates[k].cause);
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
        SlipCase{"quaternionOrder", Cause::quaternionOrder, "xyzw",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   // x y z w written where w x y z belong.
                   const cv::Vec4d q = row.quaternionFields;
                   row.quaternionFields = {q[1], q[2], q[3], q[0]};
                   row.rotation =
                       rotationFromQuaternion(q[1], q[2], q[3], q[0]);
                   return row;
                 }},
        SlipCase{"rotationDirection", Cause::rotationDirection,
                 "gripper_to_world",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   row.rotation = worldFromGripper.rotation;
                   const cv::Vec4d q =
                       quaternionFromRotation(worldFromGripper.rotation);
                   row.quaternionFields = q;
                   return row;
                 }},
        SlipCase{"poseInverted", Cause::poseInverted, "true",
                 [](const Rigid3d& worldFromGripper) {
                   // The world's pose in the gripper frame, with
                   // its rotation written as calibcheck writes a
                   // gripper's.
                   const Rigid3d gripperFromWorld = inverse(worldFromGripper);
                   RobotPose row = calibcheckRow(gripperFromWorld);
                   return row;
                 }},
        SlipCase{"positionsInMillimetres", Cause::positionUnit, "0.001",
                 [](const Rigid3d& worldFromGripper) {
                   RobotPose row = calibcheckRow(worldFromGripper);
                   row.position *= 1000;
                   return row;
                 }},
        // The rig states the side 5 % long: the depths alone
        // show it.
        SlipCase{"markerSide", Cause::markerSide, "", calibcheckRow,
                 [](DiagnosisInput& input) {
                   input.rig.markerSide *= 1.05;
                   for (TagObservation& tag : input.observations)
                     tag.tagInCam *= 1.05;
                 }},
        SlipCase{
            "rotationVectorsReadAsAbc", Cause::poseFormat, "xyz-rotvec",
            rotvecRow,
            [](DiagnosisInput& input) { readAs(PoseFormat::abcDeg, input); }},
        SlipCase{
            "rotationVectorsReadAsWpr", Cause::poseFormat, "xyz-rotvec",
            rotvecRow,
            [](DiagnosisInput& input) { readAs(PoseFormat::wprDeg, input); }}),
    testutil::byName);

TEST(Diagnose, NamesNoCauseOnAnExactCell) {
  const SyntheticCell cell = makeSyntheticCell(14);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(pose));
  EXPECT_EQ(leadingCause(diagnose(inputFor(cell, poses), 1)), nullptr);
}

// Rows written inverted, read over the rig's table (the camera 1.39 m above
// it) and over a table stated above the camera. Over the right table, a
// reading that puts the camera below it cannot be the cell and fails, and
// the true reading is not one of them; over a table already above the
// camera as solved, the rule says nothing.
TEST(Diagnose, RefusesAReadingThatPutsTheCameraBelowTheTableItWasAbove) {
  const SyntheticCell cell = makeSyntheticCell(14);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(inverse(pose)));
  const struct {
    double tableHeight;
    bool cameraAbove;
  } tables[] = {{defaultRig().tableHeight, true}, {2.5, false}};
  for (const auto& t : tables) {
    DiagnosisInput input = inputFor(cell, poses);
    input.rig.tableHeight = t.tableHeight;
    input.pose = cameraPoseOf(cell.camFromWorld, t.tableHeight);
    ASSERT_EQ(input.pose.heightAboveTable() > 0, t.cameraAbove);
    int below = 0;
    for (const Candidate& k : diagnose(input, 1).candidates) {
      if (k.unphysical.find(" below the table") == std::string::npos) continue;
      ++below;
      EXPECT_FALSE(k.passed) << causeName(k.cause);
      EXPECT_NE(k.cause, Cause::poseInverted);
    }
    EXPECT_EQ(below > 0, t.cameraAbove) << t.tableHeight;
  }
}

// An offset 3 mm off behind a robot row moved 10 mm, which the check's
// outlier search (judging the images with the offset as read) did not
// flag: the offset is named with its true value and the row is the
// outlier once it is put right.
TEST(Diagnose, NamesAnOffsetBehindAMovedRowAndFlagsTheRow) {
  const SyntheticCell cell = makeSyntheticCell(12);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(pose));
  poses[5].position += cv::Vec3d(0.01, 0, 0);
  DiagnosisInput input = inputFor(cell, poses);
  input.rig.tagOffset += cv::Vec3d(0.003, 0, 0);
  const Diagnosis diagnosis = diagnose(input, 1);
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->cause, Cause::tagOffset);
  EXPECT_EQ(diagnosis.chain.size(), 1u);
  EXPECT_LT(cv::norm(diagnosis.fittedRig.tagOffset - cell.tagInGripper),
            0.0005);
  ASSERT_EQ(diagnosis.outlierAfterFix.size(), 12u);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(diagnosis.outlierAfterFix[k], k == 5) << k;
}

// A camera on the gripper looking down at a tag that lies on the table, as
// a SyntheticCell read the other way round (fit/fit.h): its camera
// pose is camFromGripper, its gripper poses are the world's in the gripper
// frame and its tag offset is the tag's centre in the world, the tag lying
// flat and facing up.
struct CarriedCell {
  SyntheticCell seen;
  Rigid3d gripperFromCam{rotationFromEulerZyx(0.3, 0.01, 0.05),
                         {0.032, -0.058, 0.094}};
  std::vector<Rigid3d> worldFromGripper;  // the robot's, one per image
};

CarriedCell makeCarriedCell(int images) {
  CarriedCell cell;
  cell.seen = makeSyntheticCell(0);
  cell.seen.camFromWorld = inverse(cell.gripperFromCam);
  cell.seen.tagInGripper = {0.45, 0.12, 0.61};
  const cv::Vec3d tag = cell.seen.tagInGripper;
  cv::RNG rng(31);
  for (int i = 0; i < images; ++i) {
    // The camera 0.3 to 0.5 m above the tag, aimed near it and turned
    // freely about its line of sight.
    const cv::Vec3d centre =
        tag + cv::Vec3d(rng.uniform(-0.12, 0.12), rng.uniform(-0.12, 0.12),
                        rng.uniform(0.3, 0.5));
    const cv::Vec3d aim =
        tag + cv::Vec3d(rng.uniform(-0.03, 0.03), rng.uniform(-0.03, 0.03), 0);
    const cv::Vec3d z = cv::normalize(aim - centre);
    const cv::Vec3d x = cv::normalize(cv::Vec3d(1, 0, 0) - z[0] * z);
    const cv::Vec3d y = z.cross(x);
    const cv::Matx33d aimed(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2],
                            z[2]);
    const Rigid3d worldFromCam{
        aimed * rotationFromEulerZyx(rng.uniform(-CV_PI, CV_PI), 0, 0), centre};
    cell.worldFromGripper.push_back(worldFromCam *
                                    inverse(cell.gripperFromCam));
    cell.seen.worldFromGripper.push_back(inverse(cell.worldFromGripper.back()));
  }
  return cell;
}

// What a run gives the diagnosis for the images of `seen` and the robot's
// true poses in calibcheck's file, read as a camera on the gripper (with
// `gripperFromCam` given) or beside the robot; every length times `scale`,
// in `unit`, the rig's offset `rigOffset`. The check's own solve: the
// camera pose from the rig's offset, or the tag's centre with the hand-eye.
DiagnosisInput runInput(const SyntheticCell& seen,
                        const std::vector<Rigid3d>& worldFromGripper,
                        bool eyeInHand, const Rigid3d& gripperFromCam,
                        const cv::Vec3d& rigOffset, double scale,
                        const std::string& unit) {
  DiagnosisInput input;
  input.camera = seen.camera;
  input.rig = defaultRig();
  input.rig.unit = unit;
  input.rig.markerSide = seen.markerSide * scale;
  input.rig.tagOffset = rigOffset * scale;
  input.rig.tableHeight *= scale;
  for (size_t i = 0; i < worldFromGripper.size(); ++i) {
    const Rigid3d& pose = worldFromGripper[i];
    input.poses.push_back(
        calibcheckRow({pose.rotation, pose.translation * scale}));
    input.observations.push_back(
        measureTag(static_cast<int>(i), tagCornersOf(seen, static_cast<int>(i)),
                   static_cast<float>(input.rig.markerSide), seen.camera));
    input.outlier.push_back(false);
  }
  input.robotRows =
      robotRowsFromPoses(input.poses, RotationDirection::worldToGripper, false);
  if (eyeInHand) {
    input.eyeInHand = true;
    input.rig.mount = Mount::eyeInHand;
    input.gripperFromCam = {gripperFromCam.rotation,
                            gripperFromCam.translation * scale};
    const CarriedImages carried =
        carryImages(input.observations, input.robotRows, input.gripperFromCam,
                    input.camera, input.rig.tableHeight);
    std::vector<int> every(input.observations.size());
    for (size_t k = 0; k < every.size(); ++k) every[k] = static_cast<int>(k);
    input.tagInWorld = solveTagInWorld(carried, every).tagInWorld;
  } else {
    std::vector<TagPair> pairs;
    for (const TagObservation& tag : input.observations)
      pairs.push_back(
          {placeTagFromRobot(input.robotRows[tag.image], input.rig.tagOffset)
               .tagInWorld,
           tag.tagInCam, tag.tagPixel});
    EXPECT_TRUE(
        solvePose(pairs, input.camera, input.rig.tableHeight, input.pose));
  }
  return input;
}

double degreesBetween(const cv::Matx33d& a, const cv::Matx33d& b) {
  return cv::norm(rotationVectorFromRotation(a.t() * b)) * 180 / CV_PI;
}

// A capture of one mount read as one: the other mount is named, with the
// camera and the tag where its chain puts them, or nothing for its own.
struct MountCase {
  std::string name;
  bool capturedOnGripper = false;
  bool readOnGripper = false;
  double scale = 1;  // lengths in the rig's unit per metre
  std::string unit = "m";
  std::string named;  // the mount named, or empty
};

void PrintTo(const MountCase& c, std::ostream* out) { *out << c.name; }

class DiagnoseMount : public testing::TestWithParam<MountCase> {};

TEST_P(DiagnoseMount, NamesTheOtherMountWithItsCameraAndTag) {
  const MountCase& c = GetParam();
  const CarriedCell carried = makeCarriedCell(14);
  const SyntheticCell beside = makeSyntheticCell(14);
  const SyntheticCell& seen = c.capturedOnGripper ? carried.seen : beside;
  const std::vector<Rigid3d>& robot =
      c.capturedOnGripper ? carried.worldFromGripper : beside.worldFromGripper;
  // A camera on the gripper's rig says nothing of a tag offset; one beside
  // it states its tag's.
  const cv::Vec3d rigOffset = c.capturedOnGripper || c.readOnGripper
                                  ? defaultRig().tagOffset
                                  : beside.tagInGripper;
  const Diagnosis diagnosis =
      diagnose(runInput(seen, robot, c.readOnGripper, carried.gripperFromCam,
                        rigOffset, c.scale, c.unit),
               1);
  const auto mount =
      std::find_if(diagnosis.candidates.begin(), diagnosis.candidates.end(),
                   [](const Candidate& k) { return k.cause == Cause::mount; });
  ASSERT_NE(mount, diagnosis.candidates.end());
  if (c.named.empty()) {
    EXPECT_EQ(leadingCause(diagnosis), nullptr)
        << causeName(diagnosis.chain[0].cause);
    EXPECT_FALSE(mount->passed);
    return;
  }
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  ASSERT_EQ(cause->cause, Cause::mount) << causeName(cause->cause);
  EXPECT_EQ(readingName(*cause), c.named);
  EXPECT_TRUE(cause->strong);
  EXPECT_EQ(mountCause(diagnosis), cause);
  ASSERT_EQ(diagnosis.chain.size(), 1u);
  // Exact corners: the other mount's check is right to their rounding.
  const double tolerance = 1e-4 * c.scale;
  EXPECT_LT(cause->maxAfter, tolerance);
  EXPECT_GT(cause->maxBefore, 100 * cause->maxAfter);
  EXPECT_EQ(mountName(diagnosis.fittedRig.mount), c.named);
  EXPECT_EQ(diagnosis.fittedRig.source.at("mount"), "diagnosis");
  EXPECT_TRUE(diagnosis.rigSide);
  // The rows were right all along.
  EXPECT_FALSE(diagnosis.fittedRig.poseInverted);
  EXPECT_NE(diagnosis.fittedRig.source.at("pose_inverted"), "diagnosis");
  if (c.named == "eye_in_hand") {
    // The camera's pose on the gripper and the tag's centre in the world;
    // the hand-eye is the cure's.
    const Rigid3d& truth = carried.gripperFromCam;
    EXPECT_LT(
        cv::norm(cause->cameraPose.translation - truth.translation * c.scale),
        tolerance);
    EXPECT_LT(degreesBetween(cause->cameraPose.rotation, truth.rotation), 0.01);
    EXPECT_LT(cv::norm(cause->offset - carried.seen.tagInGripper * c.scale),
              tolerance);
    EXPECT_TRUE(diagnosis.handEyeSide);
    EXPECT_LT(cv::norm(diagnosis.fittedHandEye.translation -
                       truth.translation * c.scale),
              tolerance);
    EXPECT_LT(degreesBetween(diagnosis.fittedHandEye.rotation, truth.rotation),
              0.01);
  } else {
    // The camera's pose in the world and the tag on the gripper, which the
    // fitted rig has.
    const Rigid3d worldFromCam = inverse(beside.camFromWorld);
    EXPECT_LT(cv::norm(cause->cameraPose.translation -
                       worldFromCam.translation * c.scale),
              tolerance);
    EXPECT_LT(degreesBetween(cause->cameraPose.rotation, worldFromCam.rotation),
              0.01);
    EXPECT_LT(cv::norm(cause->offset - beside.tagInGripper * c.scale),
              tolerance);
    EXPECT_FALSE(diagnosis.handEyeSide);
    EXPECT_LT(
        cv::norm(diagnosis.fittedRig.tagOffset - beside.tagInGripper * c.scale),
        tolerance);
  }
  for (const Candidate& k : diagnosis.candidates) {
    if (k.cause == Cause::poseInverted) {
      EXPECT_FALSE(k.significant);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, DiagnoseMount,
    testing::Values(
        MountCase{"cameraOnTheGripperReadBesideTheRobot", true, false, 1, "m",
                  "eye_in_hand"},
        // The reach of the gripper is in metres: 94 mm is on it.
        MountCase{"cameraOnTheGripperReadBesideTheRobotInMillimetres", true,
                  false, 1000, "mm", "eye_in_hand"},
        MountCase{"cameraBesideTheRobotReadOnTheGripper", false, true, 1, "m",
                  "eye_to_hand"},
        MountCase{"cameraOnTheGripperReadSo", true, true, 1, "m", ""},
        MountCase{"cameraBesideTheRobotReadSoInMillimetres", false, false, 1000,
                  "mm", ""}),
    testutil::byName);

// Rows inverted with the tag far out on the gripper, the camera beside the
// robot: pose_inverted, with the offset flagged as off the gripper, and no
// camera on the gripper.
TEST(Diagnose, FlagsAnInvertedPoseWhoseTagLiesOffTheGripper) {
  SyntheticCell cell = makeSyntheticCell(14);
  cell.tagInGripper = {0.35, 0.1, 0};
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(inverse(pose)));
  DiagnosisInput input = inputFor(cell, poses);
  input.rig.tagOffset = defaultRig().tagOffset;
  const Diagnosis diagnosis = diagnose(input, 1);
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->cause, Cause::poseInverted);
  EXPECT_TRUE(cause->withOffset);
  EXPECT_LT(cv::norm(cause->offset - cell.tagInGripper), 1e-4);
  EXPECT_TRUE(cause->offsetOffGripper);
  EXPECT_EQ(mountCause(diagnosis), nullptr);
  for (const Candidate& k : diagnosis.candidates) {
    if (k.cause != Cause::mount) continue;
    EXPECT_FALSE(k.passed);
    EXPECT_NE(k.unphysical.find("no camera on the gripper"), std::string::npos)
        << k.unphysical;
  }
}

// A camera file that is not the camera's: its fx, fy scaled by `focal` and
// its cx, cy by `centre`, the tags measured with it as a run measures them.
struct CameraFileCase {
  std::string name;
  double focal, centre;
  std::set<Cause> causes;  // the chain's
  double factor;           // camera_resolution's: images' size over the file's
};

void PrintTo(const CameraFileCase& c, std::ostream* out) { *out << c.name; }

class DiagnoseCameraFile : public testing::TestWithParam<CameraFileCase> {};

TEST_P(DiagnoseCameraFile, NamesTheCameraFilesFault) {
  const CameraFileCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(14);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(pose));
  DiagnosisInput input = inputFor(cell, poses);
  // The synthetic camera's images: its principal point lies 7.3 and 5.1 px
  // from their centre.
  input.imageSize = cv::Size(1280, 960);
  Intrinsics& file = input.camera;
  file.cameraMatrix(0, 0) *= c.focal;
  file.cameraMatrix(1, 1) *= c.focal;
  file.cameraMatrix(0, 2) *= c.centre;
  file.cameraMatrix(1, 2) *= c.centre;
  for (size_t i = 0; i < input.observations.size(); ++i)
    input.observations[i] =
        measureTag(static_cast<int>(i), input.observations[i].corners,
                   static_cast<float>(cell.markerSide), file);
  const Diagnosis diagnosis = diagnose(input, 1);
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  std::set<Cause> named;
  for (const Candidate& link : diagnosis.chain) named.insert(link.cause);
  EXPECT_EQ(named, c.causes);
  EXPECT_GT(cause->maxBefore, 100 * diagnosis.chain.back().maxAfter);
  // The fitted camera is the true one wherever the causes move it.
  const Intrinsics& fitted = diagnosis.fittedCamera;
  EXPECT_NEAR(fitted.fx(), cell.camera.fx(), 0.01 * cell.camera.fx());
  if (c.causes.count(Cause::cameraResolution)) {
    EXPECT_DOUBLE_EQ(cause->factor, c.factor);
    EXPECT_EQ(cause->imageSize, input.imageSize);
    EXPECT_EQ(cause->cameraFileSize,
              cv::Size(static_cast<int>(std::lround(1280 / c.factor)),
                       static_cast<int>(std::lround(960 / c.factor))));
    EXPECT_NEAR(fitted.cx(), cell.camera.cx(), 3);
    EXPECT_NEAR(fitted.cy(), cell.camera.cy(), 3);
    EXPECT_FALSE(cause->rigSide);
  }
  // A resolution is offered in preference to the focal length, never beside
  // it: the candidates claimed are the chain's.
  size_t claimed = 0;
  for (const Candidate& k : diagnosis.candidates) claimed += k.significant;
  EXPECT_EQ(claimed, c.causes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DiagnoseCameraFile,
    testing::Values(
        // A 1600 x 1200 calibration on 1280 x 960 images.
        CameraFileCase{
            "forLargerImages", 1.25, 1.25, {Cause::cameraResolution}, 0.8},
        // A 1024 x 768 calibration on 1280 x 960 images.
        CameraFileCase{
            "forSmallerImages", 0.8, 0.8, {Cause::cameraResolution}, 1.25},
        // 2 x 2 binning: a 2560 x 1920 calibration.
        CameraFileCase{"forBinnedImages", 2, 2, {Cause::cameraResolution}, 0.5},
        // The focal length alone off by as much: the principal point stays.
        CameraFileCase{"focalLengthOnly", 1.25, 1, {Cause::focalLength}, 0},
        // One scale for all four that is no ratio of image sizes: the focal
        // length and the principal point, each its own cause.
        CameraFileCase{"scaleOfNoResolution",
                       1.1,
                       1.1,
                       {Cause::principalPoint, Cause::focalLength},
                       0}),
    testutil::byName);

// A tag offset 5 mm off, seen in `images` exact images: a cure is offered
// only with kMinCureDof degrees of freedom left beyond the fit's
// parameters (3 per image, less the pose's 6, the side's and the
// offset's 3).
struct FewImagesCase {
  std::string name;
  int images;
  bool offered;
};

void PrintTo(const FewImagesCase& c, std::ostream* out) { *out << c.name; }

class DiagnoseFewImages : public testing::TestWithParam<FewImagesCase> {};

TEST_P(DiagnoseFewImages, OffersACureOnlyWithEnoughDegreesOfFreedom) {
  const FewImagesCase& c = GetParam();
  const SyntheticCell cell = makeSyntheticCell(c.images);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper)
    poses.push_back(calibcheckRow(pose));
  DiagnosisInput input = inputFor(cell, poses);
  input.rig.tagOffset += cv::Vec3d(0.004, -0.003, 0);
  const Diagnosis diagnosis = diagnose(input, 1);
  const auto offset = std::find_if(
      diagnosis.candidates.begin(), diagnosis.candidates.end(),
      [](const Candidate& k) { return k.cause == Cause::tagOffset; });
  ASSERT_NE(offset, diagnosis.candidates.end());
  EXPECT_EQ(offset->degrees2, 3 * c.images - 10);
  // The test alone would claim it: exact data leave no noise.
  EXPECT_GT(offset->statistic, offset->threshold);
  EXPECT_EQ(offset->passed, c.offered);
  const Candidate* cause = leadingCause(diagnosis);
  EXPECT_EQ(cause != nullptr && cause->cause == Cause::tagOffset, c.offered);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DiagnoseFewImages,
    testing::Values(FewImagesCase{"sixLeaveEight", 6, false},
                    FewImagesCase{"sevenLeaveEleven", 7, true}),
    testutil::byName);

// With 0.5 mm of noise on every robot position and the tag 5 mm off, the
// cure's figures are no smaller than the noise the fit leaves, which is
// the robot's across the line of sight.
TEST(DiagnoseNoiseFloor, TheCuresFiguresStayAboveTheNoise) {
  const SyntheticCell cell = makeSyntheticCell(20);
  cv::RNG rng(5);
  std::vector<RobotPose> poses;
  for (const Rigid3d& pose : cell.worldFromGripper) {
    RobotPose row = calibcheckRow(pose);
    for (int a = 0; a < 3; ++a) row.position[a] += rng.gaussian(0.0005);
    poses.push_back(row);
  }
  DiagnosisInput input = inputFor(cell, poses);
  input.rig.tagOffset += cv::Vec3d(0.004, -0.003, 0);
  const Diagnosis diagnosis = diagnose(input, 1);
  const Candidate* cause = leadingCause(diagnosis);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->cause, Cause::tagOffset);
  EXPECT_GT(cause->noiseFloor, 0.00025);  // m
  EXPECT_LT(cause->noiseFloor, 0.001);
  EXPECT_GE(cause->rmsAfter, cause->noiseFloor);
  EXPECT_GE(cause->maxAfter, cause->noiseFloor);
  // The first round's list carries the chain's figures.
  EXPECT_EQ(diagnosis.candidates[0].rmsAfter, cause->rmsAfter);
}

}  // namespace
