/*
 * Puts a known camera pose into hand-eye texts, reads them, and compares format, mount, frames,
 * unit and pose with what the text states. The writing tests go on from there: they take the
 * HandEye that was read, often with its pose replaced, print it and read the output again. Whether
 * HandEye::text is filled decides which writing path runs: with the source text the writer edits
 * that text, with an empty one it makes a file from scratch. Tables of row structs drive the
 * parameterized suites, and the poses they share, kPose as read and kNewPose as fitted, are
 * constants that tests copy and do not change.
 */
#include "io/hand_eye.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "geometry/rotation.h"
#include "io/hand_eye_formats.h"
#include "io/text.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// The names the outputs write, which the tables below give.
std::string nameOf(HandEyeFormat format) { return handEyeFormatName(format); }
// A mount that the file does not state becomes the empty string, so a table row can write "" for
// it and one string comparison covers both a wrong mount and a mount reported where the file gives
// none.
std::string nameOf(const std::optional<Mount>& mount) {
  return mount ? mountName(*mount) : "";
}

// Seventeen significant digits are enough to bring back any double unchanged, so a difference
// after reading comes from the reader and not from this text: 0.1 is printed as
// 0.10000000000000001. The longest result, with sign, point and a three-digit exponent, has 24
// characters and fits the buffer.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// One camera pose, yaw 0.3, pitch -0.2, roll 0.1 rad at (0.1, -0.2, 0.8) m
// in its parent, written in every format.
const cv::Matx33d kRotation = rotationFromEulerZyx(0.3, -0.2, 0.1);
// The three components differ in size and one is negative, as do the three angles above, so a
// swapped axis or a lost sign in a reader shows up as a difference far above the tolerances.
const cv::Vec3d kTranslation{0.1, -0.2, 0.8};

// One text and what reading it must report. The format and mount are the names that nameOf gives,
// with an empty mount for a layout that does not state one. The pose is not in the row because
// every text holds the same one.
struct Written {
  std::string name;
  std::string text;
  std::string format, mount;
};

// Builds the table for both the reading and the round-trip suite. The pose is turned into each
// notation here, by the geometry helpers and not by the code under test, so a mistake in a reader
// cannot cancel out against the same mistake in its writer.
std::vector<Written> writtenFormats() {
  const cv::Vec4d q = quaternionFromRotation(kRotation);  // w x y z
  const cv::Vec3d r = rotationVectorFromRotation(kRotation);
  const std::string x = exact(kTranslation[0]), y = exact(kTranslation[1]),
                    z = exact(kTranslation[2]);
  // The components get names of their own because the layouts order them differently: the launch
  // arguments and quaternion_xyzw end with w, while the eye-in-hand report starts its quaternion
  // with w.
  const std::string qw = exact(q[0]), qx = exact(q[1]), qy = exact(q[2]),
                    qz = exact(q[3]);
  // The eye-to-hand report holds the world's pose in the camera, the inverse of what HandEye
  // keeps. Its first translation number is about -0.195 where the parent pose has 0.1, so a reader
  // that took the numbers without inverting them would fail clearly.
  const Rigid3d camFromWorld = inverse({kRotation, kTranslation});
  const cv::Vec3d rv = rotationVectorFromRotation(camFromWorld.rotation);
  const cv::Vec3d tv = camFromWorld.translation;
  std::string matrix = "[";
  // Each row is three rotation entries followed by the translation entry that closes it, so no
  // comma is left at the end of a row. The comma after the third row leads on to the constant last
  // row 0 0 0 1 of a homogeneous transform.
  for (int row = 0; row < 3; ++row) {
    matrix += "[";
    for (int c = 0; c < 3; ++c) matrix += exact(kRotation(row, c)) + ", ";
    matrix += exact(kTranslation[row]) + "], ";
  }
  matrix += "[0, 0, 0, 1]]";
  // The two launch XML rows differ in the count of words in args: seven numbers and two frames
  // mean a quaternion, six numbers and two frames mean angles. Those angles stand as yaw, pitch,
  // roll (0.3 -0.2 0.1), whereas the Python row names each by a flag and lists roll first; both
  // are the same rotation.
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
       "Node(package=\"tf2_ros\", executable=\"static_transform_publisher\",\n"
       "     arguments=[\"--x\", \"" +
           x + "\", \"--y\", \"" + y + "\", \"--z\", \"" + z +
           "\", \"--roll\", \"0.1\", \"--pitch\", \"-0.2\", \"--yaw\", "
           "\"0.3\", "
           "\"--frame-id\", \"base_link\", \"--child-frame-id\", \"cam\"])\n",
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

// From here on the bare name HandEyeFormat means this fixture, which hides the global enum of the
// same name inside the unnamed namespace. Later code therefore has to write ::HandEyeFormat for
// the enum; nameOf above can use the bare name because it stands before this class.
class HandEyeFormat : public testing::TestWithParam<Written> {};

// The file is written without an extension, so the format has to be recognised from the text.
// Reading is asserted first, as the fields mean nothing after a failed read, and the reader's
// message is printed with the failure.
TEST_P(HandEyeFormat, GivesTheCamerasPoseInItsParent) {
  const Written& w = GetParam();
  TempDir dir;
  dir.write("hand_eye", w.text);
  HandEye handEye;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("hand_eye"), handEye, error)) << error;
  EXPECT_EQ(nameOf(handEye.format), w.format);
  EXPECT_EQ(nameOf(handEye.mount), w.mount);
  // The bound leaves room for rounding and is not zero: the eye-to-hand report's translation is
  // inverted once when the text is built and once when it is read, and several rows pass their
  // rotation through a rotation vector or a quaternion.
  EXPECT_LT(cv::norm(handEye.parentFromCamera.translation - kTranslation),
            1e-12);
  EXPECT_LT(
      cv::norm(handEye.parentFromCamera.rotation - kRotation, cv::NORM_INF),
      1e-12);
}

INSTANTIATE_TEST_SUITE_P(Formats, HandEyeFormat,
                         testing::ValuesIn(writtenFormats()), testutil::byName);

// What handEyeText writes reads back as the same format, mount, frames and
// pose: a fitted hand-eye is given back to the run that checks it.
class HandEyeWritten : public testing::TestWithParam<Written> {};

// Reads a text, writes what was read and reads that again. The second reading is compared with the
// first for format and mount, and with the original constants for the pose, so an error in either
// direction is caught.
TEST_P(HandEyeWritten, ReadsBackAsWritten) {
  TempDir dir;
  dir.write("read", GetParam().text);
  HandEye read;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("read"), read, error)) << error;
  // The mount of a format that states none is the rig's: written as a
  // camera on the gripper, it names tool0 where the format has a parent.
  if (!read.mount) read.mount = Mount::eyeInHand;
  // Uses handEyeText and not yamlHandEyeText because the table also holds launch files, which are
  // not among the YAML layouts.
  dir.write("written", handEyeText(read));
  HandEye again;
  ASSERT_TRUE(readHandEye(dir.file("written"), again, error)) << error;
  // An earlier report's pose is written as a plain file.
  EXPECT_EQ(again.format, read.format == ::HandEyeFormat::calibcheckReport
                              ? ::HandEyeFormat::plain
                              : read.format);
  // Some formats have no place for a mount, so the one set above is not in their text and the
  // second reading leaves it empty. Where a mount does come back it must be the same one.
  if (again.mount) {
    EXPECT_EQ(again.mount, read.mount);
  }
  EXPECT_LT(cv::norm(again.parentFromCamera.translation - kTranslation), 1e-15);
  EXPECT_LT(cv::norm(again.parentFromCamera.rotation - kRotation, cv::NORM_INF),
            1e-12);
}

INSTANTIATE_TEST_SUITE_P(Formats, HandEyeWritten,
                         testing::ValuesIn(writtenFormats()), testutil::byName);

// A text that must be refused and the message expected for it, without the path and the colon that
// go before it.
struct Malformed {
  std::string name, text, says;
};

class HandEyeRefusedFile : public testing::TestWithParam<Malformed> {};

// The whole message is compared, not a part of it, so a changed word in a refusal has to be
// changed here as well. The path in front is the part HandEyeRefusal leaves to its catcher: its
// why holds just the reason.
TEST_P(HandEyeRefusedFile, IsOneLineNamingTheFile) {
  TempDir dir;
  dir.write("he.yaml", GetParam().text);
  HandEye handEye;
  std::string error;
  EXPECT_FALSE(readHandEye(dir.file("he.yaml"), handEye, error));
  EXPECT_EQ(error, dir.file("he.yaml") + ": " + GetParam().says);
}

// Messages that start with a format's name show that the layout was recognised before its content
// was judged; the first row matches no layout and has no such prefix. Several rows leave the
// transform as an empty map and still expect a complaint about a parameter, which fixes the order
// of the checks: mount and frame names come before the numbers. The quaternion 0 0 0 2 has length
// 2, far outside the 1e-3 that fromQuaternion allows.
INSTANTIATE_TEST_SUITE_P(
    Files, HandEyeRefusedFile,
    testing::Values(
        Malformed{"NoFormat", "camera_matrix: {}\n",
                  "is none of the hand-eye formats: no transformation "
                  "(easy_handeye), transform (easy_handeye2), rows/cols/data "
                  "(ViSP), camera_mount_to_camera (industrial_calibration), "
                  "camera (a calibcheck-report report.json), translation "
                  "(plain YAML) or static_transform_publisher (a launch "
                  "file)"},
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
                  "Node(package='tf2_ros', "
                  "executable='static_transform_publisher',\n"
                  "     arguments=['--x', '1'])\n",
                  "static_transform_publisher at line 1: it has no "
                  "--frame-id or no --child-frame-id"},
        Malformed{"EasyHandeye2Type",
                  "parameters: {calibration_type: sideways}\ntransform: {}\n",
                  "easy_handeye2: parameters.calibration_type is neither "
                  "eye_in_hand nor eye_on_base"},
        // PyYAML reads "n" as a string, which easy_handeye would take for
        // true: neither is what the file's writer meant.
        Malformed{"EyeOnHandN",
                  "parameters: {eye_on_hand: n}\ntransformation: {}\n",
                  "easy_handeye: parameters.eye_on_hand is neither true nor "
                  "false (true/false, yes/no or on/off)"},
        Malformed{"FlatEyeOnHandQuoted",
                  "eye_on_hand: 'false'\ntransformation: {}\n",
                  "easy_handeye: eye_on_hand is neither true nor false "
                  "(true/false, yes/no or on/off)"},
        Malformed{"EasyHandeye2EyeInHandNull",
                  "parameters: {eye_in_hand: null}\ntransform: {}\n",
                  "easy_handeye2: parameters.eye_in_hand is neither true nor "
                  "false (true/false, yes/no or on/off)"},
        Malformed{
            "FrameNotUtf8",
            "parameters: {eye_on_hand: false, robot_base_frame: "
            "\"\xff\"}\ntransformation: {}\n",
            "easy_handeye: parameters.robot_base_frame is not UTF-8 text"},
        Malformed{"UnknownUnit",
                  "translation: [0, 0, 0]\nquaternion_xyzw: [0, 0, 0, 1]\n"
                  "unit: 1/1000 m\n",
                  "plain: unit: expected a short name such as m or mm "
                  "(letters)"},
        Malformed{"IndustrialPositionWithoutRotation",
                  "camera_mount_to_camera_pos: {x: 0, y: 0, z: 0}\n",
                  "industrial_calibration: camera_mount_to_camera_pos without "
                  "camera_mount_to_camera_rpy"}),
    testutil::byName);

// ---------------------------------------------------------------------------
// Each layout as its writer writes it.

// The PyYAML texts below are what the Python tools write for the pose
// above (quaternion from kRotation), made with PyYAML by each tool's own
// save call: easy_handeye's HandeyeCalibration.to_yaml, yaml.dump(dict,
// default_flow_style=False) since 2019 (keys sorted, floats as repr) and
// yaml.dump(dict) before, PyYAML < 5.1's flow style for the inner map at
// 80 columns; easy_handeye2's rosidl_runtime_py.message_to_yaml, the
// message's field order, width=sys.maxsize, block style.
const char* kEasyHandeye =
    "parameters:\n"
    "  eye_on_hand: true\n"
    "  freehand_robot_movement: false\n"
    "  move_group: manipulator\n"
    "  move_group_namespace: /\n"
    "  namespace: /easy_handeye_eye_on_hand/\n"
    "  robot_base_frame: base_link\n"
    "  robot_effector_frame: tool0\n"
    "  tracking_base_frame: camera_color_optical_frame\n"
    "  tracking_marker_frame: aruco_marker_frame\n"
    "transformation:\n"
    "  qw: 0.981856172866081\n"
    "  qx: 0.06407134770607115\n"
    "  qy: -0.09115754934299071\n"
    "  qz: 0.15343930202422257\n"
    "  x: 0.1\n"
    "  y: -0.2\n"
    "  z: 0.8\n";

// The flat layout has no parameters map: the mount and the frames stand at the top level beside
// transformation. As eye_on_hand is false, the parent is the robot_base_frame.
const char* kEasyHandeyeFlat2019 =
    "eye_on_hand: false\n"
    "robot_base_frame: base_link\n"
    "tracking_base_frame: camera_link\n"
    "transformation:\n"
    "  qw: 0.981856172866081\n"
    "  qx: 0.06407134770607115\n"
    "  qy: -0.09115754934299071\n"
    "  qz: 0.15343930202422257\n"
    "  x: 0.1\n"
    "  y: -0.2\n"
    "  z: 0.8\n";

// The inner map is in flow style and breaks across two lines after qy. In-place replacement
// therefore has to find qz and the translation on the continuation line, and keep the commas and
// braces around the numbers.
const char* kEasyHandeyeFlow2017 =
    "eye_on_hand: false\n"
    "robot_base_frame: base_link\n"
    "tracking_base_frame: camera_link\n"
    "transformation: {qw: 0.981856172866081, qx: 0.06407134770607115, qy: "
    "-0.09115754934299071,\n"
    "  qz: 0.15343930202422257, x: 0.1, y: -0.2, z: 0.8}\n";

// Here the frames have other keys: tool_frame is the parent, as the camera is on the hand, and
// optical_origin_frame is the camera's own frame. A reader that knew just the later keys would
// return empty names.
const char* kEasyHandeyeFlow2015 =
    "eye_on_hand: true\n"
    "optical_origin_frame: camera_rgb_optical_frame\n"
    "tool_frame: ee_link\n"
    "transformation: {qw: 0.981856172866081, qx: 0.06407134770607115, qy: "
    "-0.09115754934299071,\n"
    "  qz: 0.15343930202422257, x: 0.1, y: -0.2, z: 0.8}\n";

// The word eye_on_base is this tool's name for what Mount calls eyeToHand. Both translation and
// rotation have keys x, y and z, so a number has to be found by its full path; a search for the
// key alone would mix the two.
const char* kEasyHandeye2 =
    "parameters:\n"
    "  name: ur5_eye_on_base\n"
    "  calibration_type: eye_on_base\n"
    "  robot_base_frame: base_link\n"
    "  robot_effector_frame: tool0\n"
    "  tracking_base_frame: camera_color_optical_frame\n"
    "  tracking_marker_frame: aruco_marker\n"
    "  freehand_robot_movement: true\n"
    "  move_group_namespace: /\n"
    "  move_group: manipulator\n"
    "transform:\n"
    "  translation:\n"
    "    x: 0.1\n"
    "    y: -0.2\n"
    "    z: 0.8\n"
    "  rotation:\n"
    "    x: 0.06407134770607115\n"
    "    y: -0.09115754934299071\n"
    "    z: 0.15343930202422257\n"
    "    w: 0.981856172866081\n";

// Before August 2023: a boolean eye_in_hand for calibration_type.
const char* kEasyHandeye2Before2023 =
    "parameters:\n"
    "  name: ur5_eye_in_hand\n"
    "  eye_in_hand: true\n"
    "  robot_base_frame: base_link\n"
    "  robot_effector_frame: tool0\n"
    "  tracking_base_frame: camera_color_optical_frame\n"
    "  tracking_marker_frame: aruco_marker\n"
    "  freehand_robot_movement: false\n"
    "  move_group_namespace: /\n"
    "  move_group: manipulator\n"
    "transform:\n"
    "  translation:\n"
    "    x: 0.1\n"
    "    y: -0.2\n"
    "    z: 0.8\n"
    "  rotation:\n"
    "    x: 0.06407134770607115\n"
    "    y: -0.09115754934299071\n"
    "    z: 0.15343930202422257\n"
    "    w: 0.981856172866081\n";

// Copies the rotation by row and column index because the two libraries store matrices in
// different orders, rows first in cv::Matx and columns first in Eigen by default. Copying the raw
// memory would give the transpose, which is the inverse rotation.
Eigen::Isometry3d isometryOf(const Rigid3d& pose) {
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = pose.rotation(i, j);
  // Starting from the identity sets the bottom row to 0 0 0 1; the two assignments below fill just
  // the upper three rows.
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.linear() = r;
  out.translation() = Eigen::Vector3d(pose.translation[0], pose.translation[1],
                                      pose.translation[2]);
  return out;
}

// industrial_calibration's result file, by its own code path: the
// ExtrinsicHandEyeResult encode of each version (optimizations/src/
// extrinsic_hand_eye.cpp; robot_cal_tools' serialization/problems.h before
// it) and the GUI's `f << YAML::Node(*result_)`, with yaml-cpp's emitter.
enum class Industrial { since1_2, v1_0, robotCalTools2020 };

// Produces the result text of one of three versions, which differ in the keys for a pose and in
// what those keys hold. The given pose goes under the camera keys and a fixed other pose under the
// target keys. The costs and the flag are filler that a fitted file has to keep.
std::string industrialResult(const Rigid3d& cameraMountToCamera,
                             Industrial version) {
  const Eigen::Isometry3d camera = isometryOf(cameraMountToCamera);
  // The target's pose is unlike any camera pose passed in, so a reader that picked up a target key
  // by mistake would give a visibly wrong result.
  const Eigen::Isometry3d target =
      isometryOf({rotationFromEulerZyx(1.0, 0.1, -0.2), {0.02, 0.01, 0.15}});
  const auto isometry = [](const Eigen::Isometry3d& val) {
    YAML::Node node;
    node["x"] = val.translation().x();
    node["y"] = val.translation().y();
    node["z"] = val.translation().z();
    Eigen::Quaterniond quat(val.linear());
    node["qw"] = quat.w();
    node["qx"] = quat.x();
    node["qy"] = quat.y();
    node["qz"] = quat.z();
    return node;
  };
  const auto vector = [](const Eigen::Vector3d& val) {
    YAML::Node node;
    node["x"] = val.x();
    node["y"] = val.y();
    node["z"] = val.z();
    return node;
  };
  // eulerAngles(2, 1, 0) returns yaw, pitch, roll, and reversing it puts roll in x and yaw in z:
  // kRotation gives x 0.1, y -0.2, z 0.3. The result is copied into a Vector3d within the same
  // expression because reverse() is a view of a temporary, which must not outlive it.
  const auto rpy = [&](const Eigen::Isometry3d& pose) {
    return vector(
        Eigen::Vector3d(pose.rotation().eulerAngles(2, 1, 0).reverse()));
  };
  YAML::Node node;
  node["converged"] = true;
  node["initial_cost_per_obs"] = 0.0123;
  node["final_cost_per_obs"] = 0.000456;
  // These files state the rotation twice, as a quaternion under the plain key and as angles under
  // the _rpy key, and the translation twice as well, so a writer has several places to bring up to
  // date.
  if (version == Industrial::since1_2) {
    node["target_mount_to_target"] = isometry(target);
    node["camera_mount_to_camera"] = isometry(camera);
    node["target_mount_to_target_rpy"] = rpy(target);
    node["camera_mount_to_camera_rpy"] = rpy(camera);
    node["target_mount_to_target_pos"] =
        vector(Eigen::Vector3d(target.translation()));
    node["camera_mount_to_camera_pos"] =
        vector(Eigen::Vector3d(camera.translation()));
  } else if (version == Industrial::v1_0) {
    // Without the plain key, the pose has to be put together from two maps, the position from _pos
    // and the rotation from the angles in _rpy.
    node["target_mount_to_target_pos"] =
        vector(Eigen::Vector3d(target.translation()));
    node["camera_mount_to_camera_pos"] =
        vector(Eigen::Vector3d(camera.translation()));
    node["target_mount_to_target_rpy"] = rpy(target);
    node["camera_mount_to_camera_rpy"] = rpy(camera);
  } else {
    // Here the _pos key holds a whole pose, quaternion included, though its name is the same as
    // that of the bare position in the branch above. The keys inside the map, not its name, tell
    // the two apart.
    node["target_mount_to_target_pos"] = isometry(target);
    node["camera_mount_to_camera_pos"] = isometry(camera);
    node["target_mount_to_target_rpy"] = rpy(target);
    node["camera_mount_to_camera_rpy"] = rpy(camera);
  }
  std::stringstream out;
  out << node;
  return out.str();
}

// vpArray2D<double>::saveYAML of a vpPoseVector (t, then theta-u), as
// ViSP writes it: the header line when there is one, "rows:", "cols:",
// "data: " and a row "  - [v]" each, numbers as a default std::ostream
// writes them (6 significant digits).
std::string vispPoseYaml(const Rigid3d& pose, const std::string& header) {
  // The rotation vector is the unit axis times the angle in radians. With the three translation
  // numbers ahead of it, it makes up the six rows that the text announces.
  const cv::Vec3d thetaU = rotationVectorFromRotation(pose.rotation);
  const double data[6] = {pose.translation[0], pose.translation[1],
                          pose.translation[2], thetaU[0],
                          thetaU[1],           thetaU[2]};
  std::ostringstream file;
  file << header;
  // Without a header the text starts directly with "rows:" and is plain YAML; an empty first line
  // is avoided here.
  if (!header.empty()) file << std::endl;
  file << "rows: " << 6 << std::endl;
  file << "cols: " << 1 << std::endl;
  file << "data: " << std::endl;
  // The default precision cuts a number to six significant digits, so the rotation read back is
  // not kRotation to the last bit. The table row for this text therefore allows 1e-6.
  for (const double value : data) file << "  - [" << value << "]" << std::endl;
  return file.str();
}

// The numbers vpArray2D::loadYAML reads from `text`: header lines skipped,
// rows and cols, then from each line after "data:" the text between '['
// and ']' split at commas and read with atof. Empty when it would refuse.
std::vector<double> vispLoad(const std::string& text) {
  std::istringstream file(text);
  unsigned rows = 0, cols = 0;
  bool inHeader = true;
  std::vector<double> values;
  size_t lineStart = 0;
  for (std::string line, subs; std::getline(file, line);) {
    // Header state: a line counts just when a keyword stands at its very start, and other lines
    // are skipped, which is how a free-text first line gets through. Once rows or cols has a value
    // other than zero, a second such line is ignored. The "data:" line ends the header and is
    // itself not searched for numbers.
    if (inHeader) {
      if (rows == 0 && line.compare(0, 5, "rows:") == 0) {
        // The first extraction takes the keyword up to the blank and the second the number, so
        // "rows: 6" gives 6, while "rows:6" would be swallowed whole as one word and leave zero.
        std::stringstream ss(line);
        ss >> subs >> rows;
      } else if (cols == 0 && line.compare(0, 5, "cols:") == 0) {
        std::stringstream ss(line);
        ss >> subs >> cols;
      } else if (line.compare(0, 5, "data:") == 0) {
        inHeader = false;
      }
      continue;
    }
    if (values.empty()) {
      if (rows == 0 || cols == 0) return {};
      // The column after the bracket is taken from the first data row and used for the rows after
      // it, so a written file must keep all its rows at one indentation. In "  - [0.1]" the
      // bracket is at index 4, reading starts at 5 and stops before the closing bracket at 8,
      // which leaves "0.1".
      lineStart = line.find('[') + 1;
    }
    std::stringstream ss(line.substr(lineStart, line.find(']') - lineStart));
    while (std::getline(ss, subs, ',')) values.push_back(atof(subs.c_str()));
  }
  return values;
}

// One text as its tool writes it and what must be read from it. Fields that the layout does not
// state are empty. The pose is in the file's own unit: nothing is converted to metres, so the
// millimetre row expects 100, -200, 800.
struct Layout {
  std::string name, text;
  std::string format, mount, parentFrame, childFrame, unit;
  Rigid3d pose;      // as the file states it
  double tolerance;  // of its rotation, and of a translation not exact
  // The keys that hold the transform (a prefix of their paths): all the
  // rest of the document is what a fitted file keeps.
  std::vector<std::string> transformKeys;
};

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type. Without it, a failing test would print the struct's raw bytes in place of the row's name.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Rigid3d kPose{kRotation, kTranslation};

std::vector<Layout> layouts() {
  // A yaw of -2.5 is outside the range Eigen returns, so the text holds an equal triple: yaw
  // 0.642, pitch 2.742 and roll 0.242, each obtained by a half turn. A reader must combine them in
  // the right order to get the rotation back; comparing angles would not work.
  const Rigid3d awkward{rotationFromEulerZyx(-2.5, 0.4, -2.9),
                        {-0.35, 0.04, 1.2}};
  // The last entry of a row is matched as a prefix of a path. The ending dot in "transformation."
  // limits it to what is inside that map, whereas "camera_mount_to_camera" has no dot so that it
  // also covers the _pos and _rpy keys. A tolerance of 1e-15 also tells expectPose to demand an
  // exact translation.
  return {
      {"easyHandeye",
       kEasyHandeye,
       "easy_handeye",
       "eye_in_hand",
       "tool0",
       "camera_color_optical_frame",
       "m",
       kPose,
       1e-15,
       {"transformation."}},
      {"easyHandeyeFlat2019",
       kEasyHandeyeFlat2019,
       "easy_handeye",
       "eye_to_hand",
       "base_link",
       "camera_link",
       "m",
       kPose,
       1e-15,
       {"transformation."}},
      {"easyHandeyeFlow2017",
       kEasyHandeyeFlow2017,
       "easy_handeye",
       "eye_to_hand",
       "base_link",
       "camera_link",
       "m",
       kPose,
       1e-15,
       {"transformation."}},
      {"easyHandeyeFlow2015",
       kEasyHandeyeFlow2015,
       "easy_handeye",
       "eye_in_hand",
       "ee_link",
       "camera_rgb_optical_frame",
       "m",
       kPose,
       1e-15,
       {"transformation."}},
      {"easyHandeye2",
       kEasyHandeye2,
       "easy_handeye2",
       "eye_to_hand",
       "base_link",
       "camera_color_optical_frame",
       "m",
       kPose,
       1e-15,
       {"transform."}},
      {"easyHandeye2Before2023",
       kEasyHandeye2Before2023,
       "easy_handeye2",
       "eye_in_hand",
       "tool0",
       "camera_color_optical_frame",
       "m",
       kPose,
       1e-15,
       {"transform."}},
      {"industrialCalibration",
       industrialResult(kPose, Industrial::since1_2),
       "industrial_calibration",
       "",
       "",
       "",
       "m",
       kPose,
       1e-15,
       {"camera_mount_to_camera"}},
      {"industrialCalibration1_0",
       industrialResult(kPose, Industrial::v1_0),
       "industrial_calibration",
       "",
       "",
       "",
       "m",
       kPose,
       1e-15,
       {"camera_mount_to_camera"}},
      // Eigen gives yaw in [0, pi]: here the roll, pitch and yaw it writes
      // are none of those the rotation was made of.
      {"industrialCalibration1_0YawPastHalfTurn",
       industrialResult(awkward, Industrial::v1_0),
       "industrial_calibration",
       "",
       "",
       "",
       "m",
       awkward,
       1e-15,
       {"camera_mount_to_camera"}},
      {"robotCalTools2020",
       industrialResult(kPose, Industrial::robotCalTools2020),
       "industrial_calibration",
       "",
       "",
       "",
       "m",
       kPose,
       1e-15,
       {"camera_mount_to_camera"}},
      {"vispEyeInHand",
       vispPoseYaml(kPose, ""),
       "visp",
       "",
       "",
       "",
       "m",
       kPose,
       1e-6,
       {"data"}},
      {"plainInMillimetres",
       "# hand-measured\ntranslation: [100, -200, 800]\nquaternion_xyzw: [" +
           exact(quaternionFromRotation(kRotation)[1]) + ", " +
           exact(quaternionFromRotation(kRotation)[2]) + ", " +
           exact(quaternionFromRotation(kRotation)[3]) + ", " +
           exact(quaternionFromRotation(kRotation)[0]) + "]\nunit: mm\n",
       "plain",
       "",
       "",
       "",
       "mm",
       {kRotation, {100, -200, 800}},
       1e-15,
       {"translation", "quaternion_xyzw"}},
  };
}

void expectPose(const Rigid3d& read, const Rigid3d& expected,
                double tolerance) {
  // The value 1e-15 acts as a switch: a row that gives exactly this literal must have its
  // translation read without any difference, since those texts carry the full decimals. A row with
  // another tolerance, such as the 1e-6 for six-digit numbers, has it applied to the translation
  // too. The comparison has to be "less or equal", as a bound of zero could not be met otherwise.
  EXPECT_LE(cv::norm(read.translation - expected.translation, cv::NORM_INF),
            tolerance == 1e-15 ? 0 : tolerance)
      << read.translation << " vs " << expected.translation;
  EXPECT_LE(cv::norm(read.rotation - expected.rotation, cv::NORM_INF),
            tolerance);
}

class HandEyeLayout : public testing::TestWithParam<Layout> {};

// Checks reading alone, before the test below relies on it: frames and unit are compared besides
// the format, mount and pose.
TEST_P(HandEyeLayout, ReadsAsItsWriterMeantIt) {
  const Layout& l = GetParam();
  TempDir dir;
  dir.write("hand_eye.yaml", l.text);
  HandEye h;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("hand_eye.yaml"), h, error)) << error;
  EXPECT_EQ(nameOf(h.format), l.format);
  EXPECT_EQ(nameOf(h.mount), l.mount);
  EXPECT_EQ(h.parentFrame, l.parentFrame);
  EXPECT_EQ(h.childFrame, l.childFrame);
  EXPECT_EQ(h.unit, l.unit);
  expectPose(h.parentFromCamera, l.pose, l.tolerance);
}

// Every scalar of `node` by its path, tagged as its reader sees it ("?"
// plain, "!" quoted).
void flatten(const YAML::Node& node, const std::string& path,
             std::map<std::string, std::string>& out) {
  // A path ends with a dot after each step, so x inside transformation becomes "transformation.x."
  // and the first element of a list "translation.0.". An empty map or list adds no entry.
  if (node.IsMap()) {
    for (const auto& entry : node)
      flatten(entry.second, path + entry.first.Scalar() + ".", out);
  } else if (node.IsSequence()) {
    for (size_t k = 0; k < node.size(); ++k)
      flatten(node[k], path + std::to_string(k) + ".", out);
  } else {
    // The tag is part of the value so that a change of quoting counts as a change: a plain true is
    // stored as "? true" and a quoted one as "! true", which a YAML reader takes for a boolean and
    // a string.
    out[path] = node.IsNull() ? "~" : node.Tag() + " " + node.Scalar();
  }
}

// The document's scalars but the transform's.
std::map<std::string, std::string> keptKeys(
    const std::string& text, const std::vector<std::string>& transformKeys) {
  // Called on the source and on the written text with the same prefixes, so that equal maps prove
  // that outside the transform no key was added, lost or altered. The free-text header is cut off
  // first because YAML::Load would throw on it.
  std::string yaml = text;
  // ViSP's free-text header: the lines before rows/cols/data.
  if (text.find("\nrows:") != std::string::npos &&
      text.compare(0, 5, "rows:") != 0)
    yaml = text.substr(text.find("\nrows:") + 1);
  std::map<std::string, std::string> all;
  flatten(YAML::Load(yaml), "", all);
  // The iterator moves on inside the body: erase returns the entry after the removed one, and a
  // kept entry is stepped over with std::next. An increment in the loop head would skip entries
  // and use an erased iterator.
  for (auto it = all.begin(); it != all.end();) {
    bool transform = false;
    for (const std::string& key : transformKeys)
      transform = transform || it->first.compare(0, key.size(), key) == 0;
    it = transform ? all.erase(it) : std::next(it);
  }
  return all;
}

// A pose unlike the file's, with a translation of many digits. Its
// rotation, of 3.138 rad, goes through a rotation vector (cv::Rodrigues)
// to 6e-14; through a quaternion to 1e-16.
const Rigid3d kNewPose{rotationFromEulerZyx(-1.2, 0.5, 2.8),
                       {0.123456789012345, -0.5, 2.25}};
// Lies just above the 6e-14 loss of the rotation-vector route, so that one bound serves the
// layouts with quaternions, angles and rotation vectors alike.
constexpr double kRotationRounding = 1e-13;

// A fitted hand-eye is the file read with the pose replaced: read back it
// is the new pose (the translation to the bit), of the same format, mount,
// frames and unit, and every other key and value of the file is kept.
TEST_P(HandEyeLayout, WrittenWithANewPoseKeepsEverythingElse) {
  const Layout& l = GetParam();
  TempDir dir;
  dir.write("hand_eye.yaml", l.text);
  HandEye h;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("hand_eye.yaml"), h, error)) << error;
  // The new numbers are taken to be in the unit the file already has. In the millimetre row
  // 0.123456789012345 is written beside "unit: mm" and must come back as that same number, not
  // scaled by a thousand.
  h.parentFromCamera = kNewPose;
  const std::string written = yamlHandEyeText(h);
  dir.write("fitted.yaml", written);
  HandEye again;
  ASSERT_TRUE(readHandEye(dir.file("fitted.yaml"), again, error))
      << error << "\n"
      << written;
  EXPECT_EQ(nameOf(again.format), l.format);
  EXPECT_EQ(nameOf(again.mount), l.mount);
  EXPECT_EQ(again.parentFrame, l.parentFrame);
  EXPECT_EQ(again.childFrame, l.childFrame);
  EXPECT_EQ(again.unit, l.unit);
  // Exact equality is possible because numbers are written in a decimal form that reads back as
  // the same double. The rotation is given a tolerance as it is converted to another notation and
  // back.
  EXPECT_EQ(again.parentFromCamera.translation, kNewPose.translation);
  EXPECT_LE(cv::norm(again.parentFromCamera.rotation - kNewPose.rotation,
                     cv::NORM_INF),
            kRotationRounding);
  // Compares parsed values, so different spacing alone would pass; a changed quote, value or key
  // would not.
  EXPECT_EQ(keptKeys(written, l.transformKeys),
            keptKeys(l.text, l.transformKeys))
      << written;
  // Comments too, where the file has them.
  for (size_t at = l.text.find('#'); at != std::string::npos;
       at = l.text.find('#', at + 1)) {
    // Takes the text from the hash to the end of its line. Comments are invisible to a YAML
    // parser, so they have to be looked for in the written text itself; a document that was parsed
    // and emitted again would have lost them.
    const std::string comment = l.text.substr(at, l.text.find('\n', at) - at);
    EXPECT_NE(written.find(comment), std::string::npos) << written;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, HandEyeLayout, testing::ValuesIn(layouts()),
                         testutil::byName);

// industrial_calibration writes the camera's pose three times (since 1.2):
// a fitted file has all three, or the copies would contradict the pose.
TEST(HandEyeIndustrialCalibration, FittedFileUpdatesEveryCopyOfThePose) {
  HandEye h;
  // readYamlHandEye is handed the parsed tree, so the test has to fill in the text that
  // readHandEye otherwise supplies. With an empty text the writer would make a new file, and the
  // target's pose and the costs compared below would not be in it.
  h.text = industrialResult(kPose, Industrial::since1_2);
  YAML::Node root = YAML::Load(h.text);
  ASSERT_TRUE(readYamlHandEye(root, h));
  h.parentFromCamera = kNewPose;
  const YAML::Node written = YAML::Load(yamlHandEyeText(h));
  const Eigen::Isometry3d pose = isometryOf(kNewPose);
  // The angles are worked out with the same Eigen call as in the source text. As the yaw of -1.2
  // is below zero, they come out as the other triple for this rotation: x about -0.342, y 2.642
  // and z 1.942, and not as the 2.8, 0.5 and -1.2 that kNewPose was made from.
  const Eigen::Vector3d rpy = pose.rotation().eulerAngles(2, 1, 0).reverse();
  for (const char* key :
       {"camera_mount_to_camera", "camera_mount_to_camera_pos"}) {
    EXPECT_EQ(written[key]["x"].as<double>(), kNewPose.translation[0]) << key;
    EXPECT_EQ(written[key]["y"].as<double>(), kNewPose.translation[1]) << key;
    EXPECT_EQ(written[key]["z"].as<double>(), kNewPose.translation[2]) << key;
  }
  const YAML::Node angles = written["camera_mount_to_camera_rpy"];
  EXPECT_NEAR(angles["x"].as<double>(), rpy.x(), 1e-15);
  EXPECT_NEAR(angles["y"].as<double>(), rpy.y(), 1e-15);
  EXPECT_NEAR(angles["z"].as<double>(), rpy.z(), 1e-15);
  // The target's pose and the costs are the solver's: untouched.
  EXPECT_EQ(written["target_mount_to_target"]["qz"].Scalar(),
            root["target_mount_to_target"]["qz"].Scalar());
  // The text of the scalar is compared, not its value, so even the same number printed with other
  // digits would fail.
  EXPECT_EQ(written["final_cost_per_obs"].Scalar(),
            root["final_cost_per_obs"].Scalar());
}

// ---------------------------------------------------------------------------
// ViSP's eye-to-hand app writes rPc.yaml with a first line of free text,
// which is not YAML.

const std::string kVispHeader =
    "Robot reference to camera frames transformation (rMc)";

// Goes the whole way with a header: read, replace the pose, write, then read the result with two
// loaders, the one under test and the imitation of ViSP's own. The second shows that the file
// still serves the tool it came from.
TEST(HandEyeVispHeader, IsSkippedAsViSPsLoaderSkipsIt) {
  const std::string text = vispPoseYaml(kPose, kVispHeader);
  // Makes sure the premise holds: if this text could be parsed as YAML, the separate path for it
  // would not be needed and the rest would prove little.
  EXPECT_THROW(YAML::Load(text), YAML::Exception);  // as written: not YAML
  HandEye h;
  ASSERT_TRUE(readVispText(text, h));
  EXPECT_EQ(h.format, ::HandEyeFormat::visp);
  EXPECT_EQ(h.mount, Mount::eyeToHand);  // the header names rMc
  EXPECT_EQ(h.unit, "m");
  expectPose(h.parentFromCamera, kPose, 1e-6);

  h.text = text;
  h.parentFromCamera = kNewPose;
  const std::string written = yamlHandEyeText(h);
  // The written text must begin with the header and its line end, byte for byte. The mount is read
  // from that line, so losing or changing it would also lose the mount.
  EXPECT_EQ(written.compare(0, kVispHeader.size() + 1, kVispHeader + "\n"), 0)
      << written;
  HandEye again;
  ASSERT_TRUE(readVispText(written, again));
  EXPECT_EQ(again.mount, Mount::eyeToHand);
  EXPECT_EQ(again.parentFromCamera.translation, kNewPose.translation);
  EXPECT_LE(cv::norm(again.parentFromCamera.rotation - kNewPose.rotation,
                     cv::NORM_INF),
            kRotationRounding);
  // And ViSP's own loader reads the new pose from it.
  const std::vector<double> data = vispLoad(written);
  ASSERT_EQ(data.size(), 6u) << written;
  EXPECT_EQ(data[0], kNewPose.translation[0]);
  EXPECT_EQ(data[2], kNewPose.translation[2]);
}

TEST(HandEyeVispHeader, OtherTextsAreNotViSPs) {
  HandEye h;
  EXPECT_FALSE(readVispText(kEasyHandeye, h));
  // A text without a "data:" line is declined with false and not refused with an exception, which
  // leaves the caller free to try other formats.
  EXPECT_FALSE(readVispText("rows: 6\ncols: 1\n", h));
  // Keys given twice, which ViSP's loader and a YAML reader read apart.
  EXPECT_THROW(readVispText("rows: 6\ncols: 1\nrows: 3\ndata: []\n", h),
               HandEyeRefusal);
}

// ---------------------------------------------------------------------------
// Booleans: PyYAML reads and writes these files, and its YAML 1.1 resolver
// decides what easy_handeye's eye_on_hand means.

struct Boolean {
  // The word is put into the document unchanged, so it may carry quotes or a tag, and an empty
  // word leaves the key without a value.
  std::string name, word;
  int onHand;  // 1, 0, or -1: refused (a string, or null, to PyYAML)
};

void PrintTo(const Boolean& b, std::ostream* os) { *os << b.name; }

class HandEyeBoolean : public testing::TestWithParam<Boolean> {};

TEST_P(HandEyeBoolean, IsReadAsPyYAMLReadsIt) {
  const Boolean& b = GetParam();
  // The same word is tried in both layouts that state the mount as a boolean, eye_on_hand in one
  // and eye_in_hand in the other. The rest of each text is valid, with a unit quaternion, so a
  // refusal can come from nothing but the word.
  for (const std::string& text :
       {"parameters:\n  eye_on_hand: " + b.word +
            "\ntransformation:\n  x: 0\n"
            "  y: 0\n  z: 0\n  qx: 0\n  qy: 0\n  qz: 0\n  qw: 1\n",
        "parameters:\n  eye_in_hand: " + b.word +
            "\ntransform:\n"
            "  translation: {x: 0, y: 0, z: 0}\n"
            "  rotation: {x: 0, y: 0, z: 0, w: 1}\n"}) {
    HandEye h;
    if (b.onHand < 0) {
      EXPECT_THROW(readYamlHandEye(YAML::Load(text), h), HandEyeRefusal)
          << text;
      continue;
    }
    ASSERT_TRUE(readYamlHandEye(YAML::Load(text), h)) << text;
    EXPECT_EQ(h.mount, b.onHand ? Mount::eyeInHand : Mount::eyeToHand) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, HandEyeBoolean,
    testing::Values(Boolean{"true", "true", 1}, Boolean{"True", "True", 1},
                    Boolean{"TRUE", "TRUE", 1}, Boolean{"yes", "yes", 1},
                    Boolean{"Yes", "Yes", 1}, Boolean{"YES", "YES", 1},
                    Boolean{"on", "on", 1}, Boolean{"On", "On", 1},
                    Boolean{"ON", "ON", 1}, Boolean{"false", "false", 0},
                    Boolean{"False", "False", 0}, Boolean{"FALSE", "FALSE", 0},
                    Boolean{"no", "no", 0}, Boolean{"No", "No", 0},
                    Boolean{"NO", "NO", 0}, Boolean{"off", "off", 0},
                    Boolean{"Off", "Off", 0}, Boolean{"OFF", "OFF", 0},
                    Boolean{"taggedTrue", "!!bool tRUe", 1},
                    Boolean{"y", "y", -1}, Boolean{"n", "n", -1},
                    Boolean{"Y", "Y", -1}, Boolean{"mixedCase", "tRUe", -1},
                    Boolean{"quoted", "'true'", -1}, Boolean{"one", "1", -1},
                    Boolean{"null", "null", -1}, Boolean{"empty", "", -1}),
    testutil::byName);

// ---------------------------------------------------------------------------
// Where a number cannot be replaced where it stands, the document is
// re-emitted with every key and value but the transform's kept.

struct Odd {
  std::string name, text;
  // Set just for texts that hold the comment searched for at the end of the test; the comment
  // survives when the numbers are edited in place.
  bool keepsText;  // the lines around the numbers as they were
};

void PrintTo(const Odd& o, std::ostream* os) { *os << o.name; }

class HandEyeOddText : public testing::TestWithParam<Odd> {};

// What must hold whichever way the writer chooses is checked first: the same format and mount, the
// new pose, and the other keys unchanged. Whether the source text itself was preserved is asked
// separately, through keepsText.
TEST_P(HandEyeOddText, WrittenWithANewPoseReadsAsIt) {
  const Odd& o = GetParam();
  TempDir dir;
  dir.write("in.yaml", o.text);
  HandEye h;
  std::string error;
  ASSERT_TRUE(readHandEye(dir.file("in.yaml"), h, error)) << error;
  h.parentFromCamera = kNewPose;
  const std::string written = yamlHandEyeText(h);
  dir.write("out.yaml", written);
  HandEye again;
  ASSERT_TRUE(readHandEye(dir.file("out.yaml"), again, error)) << error << "\n"
                                                               << written;
  EXPECT_EQ(again.format, h.format);
  EXPECT_EQ(again.mount, h.mount);
  EXPECT_EQ(again.parentFromCamera.translation, kNewPose.translation)
      << written;
  EXPECT_LE(cv::norm(again.parentFromCamera.rotation - kNewPose.rotation,
                     cv::NORM_INF),
            kRotationRounding);
  // Covers the two layouts in this table at once: a prefix that does not occur in a text simply
  // matches nothing.
  const std::vector<std::string> transform = {"transformation.", "translation",
                                              "quaternion_xyzw"};
  std::string yaml = o.text;
  // The OpenCV first line holds no key, so it is erased before the source is loaded for
  // comparison. Its line end stays, which leaves an empty first line and the rest of the document
  // as it was.
  if (yaml.compare(0, 6, "%YAML:") == 0) yaml.erase(0, yaml.find('\n'));
  EXPECT_EQ(keptKeys(written, transform), keptKeys(yaml, transform)) << written;
  if (o.keepsText) {
    EXPECT_NE(written.find("# the cell's camera"), std::string::npos)
        << written;
  }
}

// In the alias row x and y are one scalar, so a replacement in place would give both the same
// number, while the new pose needs 0.123456789012345 and -0.5. The three rows that keep their text
// try things that can upset positions in it: two-byte line ends, three bytes in front of the first
// character, and a directive line ahead of the document.
INSTANTIATE_TEST_SUITE_P(
    Texts, HandEyeOddText,
    testing::Values(
        // Two numbers of one scalar, through an anchor.
        Odd{"alias",
            "parameters: {eye_on_hand: false, namespace: /a/}\n"
            "transformation:\n  x: &zero 0.0\n  y: *zero\n  z: 0.5\n"
            "  qx: 0.0\n  qy: 0.0\n  qz: 0.0\n  qw: 1.0\n",
            false},
        Odd{"quotedNumbers",
            "parameters: {eye_on_hand: true, robot_effector_frame: tool0}\n"
            "transformation: {x: '0.1', y: \"0.2\", z: 0.3, qx: 0.0, qy: 0.0,"
            " qz: 0.0, qw: 1.0}\n",
            false},
        Odd{"windowsLineEnds",
            "# the cell's camera\r\nparameters:\r\n  eye_on_hand: false\r\n"
            "transformation:\r\n  qw: 1.0\r\n  qx: 0.0\r\n  qy: 0.0\r\n"
            "  qz: 0.0\r\n  x: 0.1\r\n  y: 0.2\r\n  z: 0.3\r\n",
            true},
        Odd{"byteOrderMark",
            "\xEF\xBB\xBF# the cell's camera\ntranslation: [0.1, 0.2, 0.3]\n"
            "quaternion_xyzw: [0, 0, 0, 1]\n",
            true},
        Odd{"openCvDirective",
            "%YAML:1.0\n# the cell's camera\ntranslation: [0.1, 0.2, 0.3]\n"
            "quaternion_xyzw: [0, 0, 0, 1]\n",
            true}),
    testutil::byName);

// Every format but none has a name of its own that reads back as it; none
// has no name, and no name reads as it.
TEST(HandEyeFormatNames, ReadBackAsTheirFormats) {
  using Format = ::HandEyeFormat;
  // The list is kept by hand: a format added to the enum is not tested here until it is added to
  // this list too.
  const Format formats[] = {Format::easyHandeye,
                            Format::easyHandeye2,
                            Format::moveitLaunchXml,
                            Format::ros2LaunchXml,
                            Format::ros2LaunchYaml,
                            Format::moveitLaunchPy,
                            Format::visp,
                            Format::industrialCalibration,
                            Format::calibcheckReport,
                            Format::plain};
  std::set<std::string> names;
  for (const Format format : formats) {
    const std::string name = handEyeFormatName(format);
    names.insert(name);
    // Starts from none, which is not in the list, so a parse that returned true without setting
    // its output would be caught by the comparison below.
    Format read = Format::none;
    EXPECT_TRUE(parseHandEyeFormat(name, read)) << name;
    EXPECT_EQ(read, format) << name;
  }
  // A set drops duplicates, so the sizes agree just when no two formats share a name.
  EXPECT_EQ(names.size(), std::size(formats));
  EXPECT_EQ(handEyeFormatName(Format::none), "");
  Format read = Format::plain;
  // Near misses: a hyphen for the underscore, capitals, and a prefix of no format's full name.
  // Names have to match exactly. The word "none" is refused as well, so a user's input cannot
  // select it.
  for (const char* other : {"", "none", "easy-handeye", "ViSP", "launch"})
    EXPECT_FALSE(parseHandEyeFormat(other, read)) << other;
}

// ---------------------------------------------------------------------------
// Written from scratch (a pose made here): as the tool writes its file.

HandEye madeHere(const std::string& format, const std::string& mount) {
  // The text, frames and unit are left as a new HandEye has them. The empty text is what sends
  // yamlHandEyeText down the path that writes a file from scratch, with default names for the
  // frames.
  HandEye h;
  EXPECT_TRUE(parseHandEyeFormat(format, h.format)) << format;
  if (!mount.empty()) {  // empty: a format that states none
    Mount m = Mount::eyeToHand;
    EXPECT_TRUE(parseMount(mount, m)) << mount;
    h.mount = m;
  }
  // Identity and sums of powers of two have short exact decimals, so the expected files can be
  // spelled out by hand: 0.5, -0.25 and 1.0, and a quaternion of 1.0 and zeros.
  h.parentFromCamera = {cv::Matx33d::eye(), {0.5, -0.25, 1.0}};
  return h;
}

// What PyYAML gives for these values through each tool's save call, with
// the frames and names the tool's launch files default to.
TEST(HandEyeMadeHere, IsWhatThePythonToolsWrite) {
  // The complete text is compared, key order included: easy_handeye sorts its keys, while
  // easy_handeye2 keeps the order of its message. The mount decides more than its own key, as the
  // namespace ends in eye_on_base here. Whole numbers carry ".0" so that Python reads floats.
  EXPECT_EQ(yamlHandEyeText(madeHere("easy_handeye", "eye_to_hand")),
            "parameters:\n  eye_on_hand: false\n  freehand_robot_movement: "
            "false\n  move_group: manipulator\n  move_group_namespace: /\n  "
            "namespace: /easy_handeye_eye_on_base/\n  robot_base_frame: "
            "base_link\n  robot_effector_frame: tool0\n  tracking_base_frame: "
            "camera_color_optical_frame\n  tracking_marker_frame: "
            "tracking_target\ntransformation:\n  qw: 1.0\n  qx: 0.0\n  qy: "
            "0.0\n  qz: 0.0\n  x: 0.5\n  y: -0.25\n  z: 1.0\n");
  EXPECT_EQ(yamlHandEyeText(madeHere("easy_handeye2", "eye_in_hand")),
            "parameters:\n  name: hand_eye\n  calibration_type: eye_in_hand\n "
            " robot_base_frame: base_link\n  robot_effector_frame: tool0\n  "
            "tracking_base_frame: camera_color_optical_frame\n  "
            "tracking_marker_frame: tracking_target\n  "
            "freehand_robot_movement: true\n  move_group_namespace: /\n  "
            "move_group: manipulator\ntransform:\n  translation:\n    x: 0.5\n "
            "   y: -0.25\n    z: 1.0\n  rotation:\n    x: 0.0\n    y: 0.0\n  "
            "  z: 0.0\n    w: 1.0\n");
}

// Python's tools read floats by YAML 1.1, where "1e-05" is a string.
TEST(HandEyeMadeHere, WritesFloatsThatYaml11ReadsAsFloats) {
  HandEye h = madeHere("easy_handeye", "eye_in_hand");
  // The shortest forms of the first two are "1e-05" and "-3", neither with a decimal point, so the
  // writer has to add ".0" to the mantissa or to the end. The third, "2.5e-07", already has one.
  h.parentFromCamera.translation = {1e-05, -3, 2.5e-07};
  const YAML::Node root = YAML::Load(yamlHandEyeText(h));
  for (const char* key : {"x", "y", "z", "qx", "qw"}) {
    const std::string number = root["transformation"][key].Scalar();
    EXPECT_NE(number.find('.'), std::string::npos) << key << ": " << number;
  }
  EXPECT_EQ(root["transformation"]["x"].Scalar(), "1.0e-05");
  EXPECT_EQ(root["transformation"]["y"].Scalar(), "-3.0");
}

TEST(HandEyeMadeHere, ViSPsLoaderReadsIt) {
  // With no source text to copy the layout from, the writer itself has to put the rows where the
  // loader looks for them. The comparison is exact: atof on a decimal that reads back unchanged
  // gives the same bits, and the rotation vector comes from the same helper that is called here.
  HandEye h = madeHere("visp", "eye_to_hand");
  h.parentFromCamera = kNewPose;
  const std::vector<double> data = vispLoad(yamlHandEyeText(h));
  ASSERT_EQ(data.size(), 6u);
  const cv::Vec3d thetaU = rotationVectorFromRotation(kNewPose.rotation);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(data[k], kNewPose.translation[k]);
    EXPECT_EQ(data[3 + k], thetaU[k]);
  }
}

TEST(HandEyeMadeHere, IndustrialCalibrationWritesEveryCopyOfThePose) {
  // The mount is left empty because the format does not state one, and writing must work without
  // it. The copies are checked one by one and then the file is read back as a whole.
  HandEye h = madeHere("industrial_calibration", "");
  h.parentFromCamera = kNewPose;
  const YAML::Node root = YAML::Load(yamlHandEyeText(h));
  const Eigen::Vector3d rpy =
      isometryOf(kNewPose).rotation().eulerAngles(2, 1, 0).reverse();
  EXPECT_NEAR(root["camera_mount_to_camera_rpy"]["x"].as<double>(), rpy.x(),
              1e-15);
  EXPECT_NEAR(root["camera_mount_to_camera_rpy"]["z"].as<double>(), rpy.z(),
              1e-15);
  EXPECT_EQ(root["camera_mount_to_camera_pos"]["y"].as<double>(),
            kNewPose.translation[1]);
  HandEye again;
  ASSERT_TRUE(readYamlHandEye(root, again));
  EXPECT_EQ(again.parentFromCamera.translation, kNewPose.translation);
}

TEST(HandEyeMadeHere, PlainStatesItsUnit) {
  // A filled text normally means editing in place, but a report is not edited: its JSON is dropped
  // and a plain file is written in its stead. The unit is not the default, so a writer that left
  // it out would turn millimetres into metres on the next reading.
  HandEye h = madeHere("calibcheck_report", "eye_to_hand");
  h.unit = "mm";
  h.text = "{\"summary\": {}}";  // an earlier report: written as plain
  HandEye again;
  ASSERT_TRUE(readYamlHandEye(YAML::Load(yamlHandEyeText(h)), again));
  EXPECT_EQ(again.format, ::HandEyeFormat::plain);
  EXPECT_EQ(again.unit, "mm");
}

// Frame names are text from elsewhere: whatever they hold, written from
// scratch each stays one string, and the file gains no key.
struct Name {
  // The frame is the raw name as a program would hold it, before any quoting.
  std::string name, frame;
};

void PrintTo(const Name& n, std::ostream* os) { *os << n.name; }

class HandEyeFrameName : public testing::TestWithParam<Name> {};

TEST_P(HandEyeFrameName, StaysOneString) {
  const std::string& frame = GetParam().frame;
  for (const std::string format : {"easy_handeye", "easy_handeye2"})
    for (const std::string mount : {"eye_to_hand", "eye_in_hand"}) {
      // Both mounts are tried because the parent frame goes under a different key for each:
      // robot_effector_frame for a camera on the hand, robot_base_frame for one beside the robot.
      HandEye h = madeHere(format, mount);
      h.parentFrame = frame;
      h.childFrame = frame + "_optical";
      const std::string written = yamlHandEyeText(h);
      const YAML::Node root = YAML::Load(written);
      HandEye again;
      ASSERT_TRUE(readYamlHandEye(root, again)) << written;
      EXPECT_EQ(again.parentFrame, frame) << written;
      EXPECT_EQ(again.childFrame, frame + "_optical") << written;
      EXPECT_EQ(again.mount, h.mount);
      // A name that broke out of its string, for example at its line end, could add keys and still
      // leave the right name behind. The counts rule that out: parameters and the transform at the
      // top, and nine parameters in both formats.
      EXPECT_EQ(root.size(), 2u) << written;
      EXPECT_EQ(root["parameters"].size(), 9u) << written;
      const bool onHand = h.mount == Mount::eyeInHand;
      // The robot frame that is not the parent is unknown to HandEye, so it has to keep the
      // default name and must not receive the parent's.
      const std::string other =
          onHand ? "robot_base_frame" : "robot_effector_frame";
      EXPECT_EQ(root["parameters"][other].Scalar(),
                onHand ? "base_link" : "tool0");
    }
}

// Some names would change type unquoted (true, Yes, 1.5), others would change structure (a dash,
// braces, a colon with a blank, a hash), and some hold characters that YAML treats as line breaks.
// A few literals are split before the letter b because b is a hexadecimal digit and would
// otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, HandEyeFrameName,
    testing::Values(Name{"plain", "ur5/base_link"}, Name{"newline", "cam\nera"},
                    Name{"doubleQuote", "a\"b"}, Name{"colonSpace", "x: y"},
                    Name{"hash", "n # c"}, Name{"singleQuotes", "'q'"},
                    Name{"boolWord", "true"}, Name{"yesWord", "Yes"},
                    Name{"dash", "- a"}, Name{"number", "1.5"},
                    Name{"backslash", "a\\b"}, Name{"braces", "{x}"},
                    Name{"utf8", "cam\xC3\xA9ra"},
                    Name{"nextLine",
                         "a\xC2\x85"
                         "b"},
                    Name{"lineSeparator",
                         "a\xE2\x80\xA8"
                         "b"},
                    Name{"tab", "t\tab"}, Name{"leadingSpace", " cam"},
                    Name{"control",
                         "a\x01"
                         "b"}),
    testutil::byName);

// The validity is stated by hand for each text and is used for two questions: what isValidUtf8
// says, and whether the writer accepts the text as a frame name.
struct Utf8 {
  std::string name, text;
  bool valid;
};

void PrintTo(const Utf8& u, std::ostream* os) { *os << u.name; }

class HandEyeUtf8 : public testing::TestWithParam<Utf8> {};

// Ties the two answers together: a text the check rejects must also make the writer throw, and a
// text it accepts must not. If the writer stopped using the check, the second half would show it.
TEST_P(HandEyeUtf8, IsTold) {
  EXPECT_EQ(isValidUtf8(GetParam().text), GetParam().valid);
  HandEye h = madeHere("easy_handeye", "eye_to_hand");
  h.parentFrame = GetParam().text.empty() ? "x" : GetParam().text;
  if (GetParam().valid) {
    EXPECT_NO_THROW(yamlHandEyeText(h));
  } else {
    EXPECT_THROW(yamlHandEyeText(h), HandEyeRefusal);
  }
}

// The refused rows are different kinds of error: a slash encoded in two bytes where one is enough,
// the surrogate U+D800, U+110000 just past the last code point U+10FFFF, a three-byte sequence
// with its last byte cut off, and a Latin-1 byte that announces continuation bytes which do not
// follow.
INSTANTIATE_TEST_SUITE_P(
    Texts, HandEyeUtf8,
    testing::Values(Utf8{"ascii", "base_link", true},
                    Utf8{"twoBytes", "cam\xC3\xA9ra", true},
                    Utf8{"fourBytes", "\xF0\x9F\x98\x80", true},
                    Utf8{"strayContinuation", "a\x80", false},
                    Utf8{"overlong", "\xC0\xAF", false},
                    Utf8{"surrogate", "\xED\xA0\x80", false},
                    Utf8{"pastLastCodePoint", "\xF4\x90\x80\x80", false},
                    Utf8{"cutShort", "\xE2\x82", false},
                    Utf8{"latin1", "cam\xE9ra", false}),
    testutil::byName);

// A mount that is not the file's word: the word is rewritten with it.
TEST(HandEyeMountWord, FollowsTheMount) {
  // Changes nothing but the mount and keeps the source text, so the writer has to notice the
  // difference and replace the word in place. Both notations are tried in opposite directions: the
  // boolean eye_on_hand goes from true to false, and calibration_type from eye_on_base to
  // eye_in_hand.
  HandEye h;
  h.text = kEasyHandeye;
  ASSERT_TRUE(readYamlHandEye(YAML::Load(h.text), h));
  h.mount = Mount::eyeToHand;
  HandEye again;
  ASSERT_TRUE(readYamlHandEye(YAML::Load(yamlHandEyeText(h)), again));
  EXPECT_EQ(again.mount, Mount::eyeToHand);
  // The same object is used again, so text and tree must be replaced together: the writer looks
  // for the numbers in h.text, which has to be the document the other fields were read from.
  h.text = kEasyHandeye2;
  ASSERT_TRUE(readYamlHandEye(YAML::Load(h.text), h));
  h.mount = Mount::eyeInHand;
  ASSERT_TRUE(readYamlHandEye(YAML::Load(yamlHandEyeText(h)), again));
  EXPECT_EQ(again.mount, Mount::eyeInHand);
}

}  // namespace
