#include "io/hand_eye.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// One camera pose, yaw 0.3, pitch -0.2, roll 0.1 rad at (0.1, -0.2, 0.8) m
// in its parent, written in every format.
const cv::Matx33d kRotation = rotationFromEulerZyx(0.3, -0.2, 0.1);
const cv::Vec3d kTranslation{0.1, -0.2, 0.8};

struct Written {
  std::string name;
  std::string text;
  std::string format, mount;
};

std::vector<Written> writtenFormats() {
  const cv::Vec4d q = quaternionFromRotation(kRotation);  // w x y z
  const cv::Vec3d r = rotationVectorFromRotation(kRotation);
  const std::string x = exact(kTranslation[0]), y = exact(kTranslation[1]),
                    z = exact(kTranslation[2]);
  const std::string qw = exact(q[0]), qx = exact(q[1]), qy = exact(q[2]),
                    qz = exact(q[3]);
  const Rigid3d camFromWorld = inverse({kRotation, kTranslation});
  const cv::Vec3d rv = rotationVectorFromRotation(camFromWorld.rotation);
  const cv::Vec3d tv = camFromWorld.translation;
  std::string matrix = "[";
  for (int row = 0; row < 3; ++row) {
    matrix += "[";
    for (int c = 0; c < 3; ++c) matrix += exact(kRotation(row, c)) + ", ";
    matrix += exact(kTranslation[row]) + "], ";
  }
  matrix += "[0, 0, 0, 1]]";
  return {
      {"easyHandeye",
       "parameters:\n  eye_on_hand: false\n  robot_base_frame: base_link\n"
       "  tracking_base_frame: camera_color_optical_frame\ntransformation:\n"
       "  x: " +
           x + "\n  y: " + y + "\n  z: " + z + "\n  qx: " + qx +
           "\n  qy: " + qy + "\n  qz: " + qz + "\n  qw: " + qw + "\n",
       "easy_handeye", "eye_to_hand"},
      {"easyHandeye2",
       "parameters:\n  calibration_type: eye_in_hand\ntransform:\n"
       "  translation: {x: " +
           x + ", y: " + y + ", z: " + z + "}\n  rotation: {x: " + qx +
           ", y: " + qy + ", z: " + qz + ", w: " + qw + "}\n",
       "easy_handeye2", "eye_in_hand"},
      {"moveitXmlQuaternion",
       "<launch>\n  <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
       "name=\"camera_link_broadcaster\"\n        args=\"" +
           x + " " + y + " " + z + " " + qx + " " + qy + " " + qz + " " + qw +
           " base_link camera_optical\" />\n</launch>\n",
       "moveit_launch_xml", ""},
      {"moveitXmlYawPitchRoll",
       "<launch><node type=\"static_transform_publisher\" pkg=\"tf2_ros\" "
       "name=\"b\" args=\"" +
           x + " " + y + " " + z +
           " 0.3 -0.2 0.1 base_link camera_optical\"/></launch>\n",
       "moveit_launch_xml", ""},
      {"moveitPython",
       "Node(package='tf2_ros', executable='static_transform_publisher',\n"
       "     arguments=['--x', '" +
           x + "', '--y', '" + y + "', '--z', '" + z + "', '--qx', '" + qx +
           "', '--qy', '" + qy + "', '--qz', '" + qz + "', '--qw', '" + qw +
           "', '--frame-id', 'base_link', '--child-frame-id', 'cam'])\n",
       "moveit_launch_py", ""},
      {"moveitPythonRollPitchYaw",
       "arguments=[\"--x\", \"" + x + "\", \"--y\", \"" + y +
           "\", \"--z\", \"" + z +
           "\", \"--roll\", \"0.1\", \"--pitch\", \"-0.2\", \"--yaw\", "
           "\"0.3\", "
           "\"--frame-id\", \"base_link\", \"--child-frame-id\", \"cam\"]  # "
           "static_transform_publisher\n",
       "moveit_launch_py", ""},
      {"visp",
       "rows: 6\ncols: 1\ndata:\n  - [" + x + "]\n  - [" + y + "]\n  - [" + z +
           "]\n  - [" + exact(r[0]) + "]\n  - [" + exact(r[1]) + "]\n  - [" +
           exact(r[2]) + "]\n",
       "visp", ""},
      {"industrialCalibration",
       "camera_mount_to_camera:\n  x: " + x + "\n  y: " + y + "\n  z: " + z +
           "\n  qw: " + qw + "\n  qx: " + qx + "\n  qy: " + qy +
           "\n  qz: " + qz + "\n",
       "industrial_calibration", ""},
      {"earlierReport",
       "{\"summary\": {}, \"date\": \"2026-12-20 10:00 UTC\", \"camera\": "
       "{\"rvec\": [" +
           exact(rv[0]) + ", " + exact(rv[1]) + ", " + exact(rv[2]) +
           "], \"tvec\": [" + exact(tv[0]) + ", " + exact(tv[1]) + ", " +
           exact(tv[2]) + "]}}\n",
       "calibcheck_report", "eye_to_hand"},
      {"earlierEyeInHandReport",
       "{\"summary\": {\"mount\": \"eye_in_hand\"}, \"handEye\": "
       "{\"mount\": \"eye_in_hand\", \"given\": {\"position\": [" +
           x + ", " + y + ", " + z + "], \"quaternion\": [" + qw + ", " + qx +
           ", " + qy + ", " + qz + "]}}}\n",
       "calibcheck_report", "eye_in_hand"},
      {"plainQuaternion",
       "translation: [" + x + ", " + y + ", " + z + "]\nquaternion_xyzw: [" +
           qx + ", " + qy + ", " + qz + ", " + qw + "]\n",
       "plain", ""},
      {"plainRotationVector",
       "translation: [" + x + ", " + y + ", " + z + "]\nrotation_vector: [" +
           exact(r[0]) + ", " + exact(r[1]) + ", " + exact(r[2]) + "]\n",
       "plain", ""},
      {"plainMatrix", "matrix: " + matrix + "\n", "plain", ""},
  };
}

class HandEyeFormat : public testing::TestWithParam<Written> {};

TEST_P(HandEyeFormat, GivesTheCamerasPoseInItsParent) {
  const Written& w = GetParam();
  TempDir dir;
  dir.write("hand_eye", w.text);
  HandEye handEye;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("hand_eye"), handEye, error)) << error;
  EXPECT_EQ(handEye.format, w.format);
  EXPECT_EQ(handEye.mount, w.mount);
  EXPECT_LT(cv::norm(handEye.parentFromCamera.translation - kTranslation),
            1e-12);
  EXPECT_LT(
      cv::norm(handEye.parentFromCamera.rotation - kRotation, cv::NORM_INF),
      1e-12);
}

INSTANTIATE_TEST_SUITE_P(Formats, HandEyeFormat,
                         testing::ValuesIn(writtenFormats()),
                         [](const auto& info) { return info.param.name; });

// What handEyeText writes reads back as the same format, mount, frames and
// pose: a fitted hand-eye is given back to the run that checks it.
class HandEyeWritten : public testing::TestWithParam<Written> {};

TEST_P(HandEyeWritten, ReadsBackAsWritten) {
  TempDir dir;
  dir.write("read", GetParam().text);
  HandEye read;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("read"), read, error)) << error;
  // The mount of a format that states none is the rig's: written as a
  // camera on the gripper, it names tool0 where the format has a parent.
  if (read.mount.empty()) read.mount = "eye_in_hand";
  dir.write("written", handEyeText(read));
  HandEye again;
  ASSERT_TRUE(readHandEye(dir.file("written"), again, error)) << error;
  // An earlier report's pose is written as a plain file.
  EXPECT_EQ(again.format,
            read.format == "calibcheck_report" ? "plain" : read.format);
  if (!again.mount.empty()) {
    EXPECT_EQ(again.mount, read.mount);
  }
  EXPECT_LT(cv::norm(again.parentFromCamera.translation - kTranslation), 1e-15);
  EXPECT_LT(cv::norm(again.parentFromCamera.rotation - kRotation, cv::NORM_INF),
            1e-12);
}

INSTANTIATE_TEST_SUITE_P(Formats, HandEyeWritten,
                         testing::ValuesIn(writtenFormats()),
                         [](const auto& info) { return info.param.name; });

struct Malformed {
  std::string name, text, says;
};

class HandEyeRefusal : public testing::TestWithParam<Malformed> {};

TEST_P(HandEyeRefusal, IsOneLineNamingTheFile) {
  TempDir dir;
  dir.write("he.yaml", GetParam().text);
  HandEye handEye;
  std::string error;
  EXPECT_FALSE(readHandEye(dir.file("he.yaml"), handEye, error));
  EXPECT_EQ(error, dir.file("he.yaml") + ": " + GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandEyeRefusal,
    testing::Values(
        Malformed{"NoFormat", "camera_matrix: {}\n",
                  "is none of the hand-eye formats: no transformation "
                  "(easy_handeye), transform (easy_handeye2), rows/cols/data "
                  "(ViSP), camera_mount_to_camera (industrial_calibration), "
                  "camera (a calibcheck-report report.json), translation "
                  "(plain YAML) or static_transform_publisher (a MoveIt "
                  "launch file)"},
        Malformed{"MissingQuaternionField",
                  "parameters: {eye_on_hand: true}\ntransformation: {x: 0, y: "
                  "0, z: 0, qx: 0, qy: 0, qz: 0}\n",
                  "easy_handeye: transformation has no number qw"},
        Malformed{"NotAUnitQuaternion",
                  "translation: [0, 0, 0]\nquaternion_xyzw: [0, 0, 0, 2]\n",
                  "plain: the quaternion is not a rotation (length "
                  "2.000000)"},
        Malformed{"MatrixNotRigid",
                  "matrix: [[2, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, "
                  "0, 1]]\n",
                  "plain: the matrix is not a rigid transform"},
        Malformed{"TwoRotations",
                  "translation: [0, 0, 0]\nquaternion_xyzw: [0, 0, 0, 1]\n"
                  "rotation_vector: [0, 0, 0]\n",
                  "plain: give one of quaternion_xyzw, rotation_vector or "
                  "matrix"},
        Malformed{"ViSPNotAPoseVector", "rows: 3\ncols: 1\ndata: [1, 2, 3]\n",
                  "visp: a ViSP pose vector has rows: 6 and cols: 1"},
        Malformed{"LaunchWithoutFrames",
                  "arguments=['--x', '1']  # static_transform_publisher\n",
                  "moveit_launch_py: arguments have no --frame-id and "
                  "--child-frame-id"},
        Malformed{"EasyHandeye2Type",
                  "parameters: {calibration_type: sideways}\ntransform: {}\n",
                  "easy_handeye2: parameters.calibration_type is neither "
                  "eye_in_hand nor eye_on_base"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
