/*
 * Exercises the launch file functions on ROS 1 XML and on ROS 2 XML, YAML and Python texts held as
 * strings, from parsing through choosing and rewriting to writing a new file. The read fixtures
 * serve two tests: one checks the parsed publisher, the other puts a new pose into the same text,
 * reads it back and compares the two parses. Refusal tests tell a launch file with an error
 * message from a text left to other readers, where the message stays empty. Written files are read
 * back by the same reader and, where python3 is found, also run through a small script that prints
 * the words a ROS tool would hand to the program. Small builder functions fix the line a node
 * stands on, and the line numbers expected in messages depend on that.
 */
#include "io/launch_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/rotation.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

const double kHalf = 0.7071067811865476;  // sqrt(1/2)
const double kQuarterTurn = 1.5707963267948966;

// tf2::Quaternion::setRPY as tf2 computes it, (x, y, z, w): the reference
// for what a yaw pitch roll argument means.
cv::Vec4d tf2SetRpy(double roll, double pitch, double yaw) {
  // Half angles, since a unit quaternion holds the sine and cosine of half the turn. With roll and
  // pitch 0 and yaw pi/2, cr = cp = 1 and sr = sp = 0, which leaves (0, 0, sin(pi/4), cos(pi/4)) =
  // (0, 0, kHalf, kHalf). Note the parameter order: roll comes first here, while the launch
  // arguments put yaw first.
  const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
  const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
  const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
          cr * cp * sy - sr * sp * cy, cr * cp * cy + sr * sp * sy};
}

// The fixtures keep quaternions in the order the launch arguments use, w last, and
// rotationFromQuaternion takes w first. Passing q[0] first would take x for w: the identity (0, 0,
// 0, 1) would become a half turn about z.
cv::Matx33d fromXyzw(const cv::Vec4d& q) {
  return rotationFromQuaternion(q[3], q[0], q[1], q[2]);
}

// For rotations that reach the two sides by different arithmetic, such as Euler angles against a
// quaternion. The index printed on failure counts row by row, so 5 is row 1, column 2.
void expectNear(const cv::Matx33d& a, const cv::Matx33d& b, double tolerance) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.val[k], b.val[k], tolerance) << k;
}

// Exact comparison, for rotations that both sides must have computed from the very same numbers.
// One lost digit in a written quaternion fails here, where expectNear might let it pass.
void expectSame(const cv::Matx33d& a, const cv::Matx33d& b) {
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.val[k], b.val[k]) << k;
}

// For texts that have to be accepted. It returns a value, so it can only use EXPECT, not ASSERT:
// after a failed read the test goes on with whatever `file` then holds. Callers therefore assert
// the number of publishers before they index into them. A successful read must also leave no
// message behind.
LaunchFile mustRead(const std::string& text, const std::string& path) {
  LaunchFile file;
  std::string error;
  EXPECT_TRUE(readLaunchFile(text, path, file, error)) << error;
  EXPECT_EQ(error, "");
  return file;
}

// One ROS 1 node on exactly one line, newline included, so a caller can count the lines its
// messages will name. `args` is pasted between double quotes without escaping: a caller that wants
// a quote or a tab in the value has to write it as an entity, such as &quot; or &#9;.
std::string node1(const std::string& pkg, const std::string& args,
                  const std::string& name = "cam_tf") {
  return "  <node pkg=\"" + pkg +
         "\" type=\"static_transform_publisher\" name=\"" + name +
         "\" args=\"" + args + "\"/>\n";
}

// MoveIt Calibration's ControlTabWidget::saveCameraPoseBtnClicked
// (moveit/moveit_calibration, handeye_control_widget.cpp), replicated:
// the same std::stringstream, default precision, spacing and comments.
// The rpy comment's numbers are never read.
std::string moveItLaunch(const cv::Vec3d& t, const cv::Vec4d& xyzw,
                         const cv::Vec3d& rEuler, const std::string& from,
                         const std::string& to) {
  // A stream at default precision prints six significant digits. The translation given by the
  // fixture, 1.15097 0.395431 0.19678, has no more than six, so it survives printing unchanged and
  // can be compared exactly after reading. The quaternion does not, and needs kMoveItQuaternion.
  std::stringstream ss;
  ss << "<launch>" << std::endl;
  ss << "  <!-- The rpy in the comment uses the extrinsic XYZ convention, "
        "which is the same as is used in a URDF. See"
     << std::endl;
  ss << "       http://wiki.ros.org/geometry2/RotationMethods and "
        "https://en.wikipedia.org/wiki/Euler_angles for more "
        "info. -->"
     << std::endl;
  // This comment holds an xyz and an rpy in quotes just ahead of the live node, so the fixture
  // also shows that attributes inside a comment are not picked up. Its angles do not belong to the
  // quaternion used below.
  ss << "  <!-- xyz=\"" << t[0] << " " << t[1] << " " << t[2] << "\" rpy=\""
     << rEuler[0] << " " << rEuler[1] << " " << rEuler[2] << "\" -->"
     << std::endl;
  ss << "  <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
        "name=\"camera_link_broadcaster\""
     << std::endl;
  // Three spaces part the translation from the quaternion, and the node itself spans two lines.
  // Splitting has to treat a run of blanks as one separator, or empty words would push the count
  // past the nine that make a quaternion.
  ss << "      args=\"" << t[0] << " " << t[1] << " " << t[2] << "   "
     << xyzw[0] << " " << xyzw[1] << " " << xyzw[2] << " " << xyzw[3] << " "
     << from << " " << to << "\" />" << std::endl;
  ss << "</launch>" << std::endl;
  return ss.str();
}

// The camera pose MoveIt wrote, and the quaternion as its text reads back
// (six significant digits).
const cv::Vec4d kMoveItQuaternion = [] {
  // quaternionFromRotation gives w first, the launch text wants x y z w, so position k takes
  // element (k + 1) % 4: 0, 1, 2 take x, y, z from 1, 2, 3, and 3 wraps round to w at 0.
  const cv::Vec4d q =
      quaternionFromRotation(rotationFromEulerZyx(2.9, 0.1, -1.6));
  // Each component goes through the same six-digit printing as in moveItLaunch and back. Comparing
  // with the unrounded quaternion instead would fail the 1e-12 tolerance, since rounding shifts a
  // component by up to about 5e-7.
  cv::Vec4d xyzw;
  for (int k = 0; k < 4; ++k) {
    std::stringstream s;
    s << q[(k + 1) % 4];
    xyzw[k] = std::stod(s.str());
  }
  return xyzw;
}();

// One text that must be accepted, with what the reader must say about one of its publishers. Both
// tests on LaunchReads take these cases, so a new case has to survive a rewrite as well as a read.
struct ReadCase {
  const char* name;
  const char* path;
  std::string text;
  LaunchKind kind;
  // Counted after commented-out nodes, quoted nodes, nodes under a false condition and nodes of
  // other packages have been left out. `index` has to be below it.
  size_t publishers;  // how many the file runs
  size_t index;       // the one checked
  // The frames appear twice: first resolved, then as written. For $(arg camera) the frame is
  // camera_color_optical_frame while the text stays $(arg camera); for a Python element the text
  // keeps its quotes, as in 'base_link'.
  std::string parent, child, parentText, childText;
  // Compared exactly, so the literal in the case must be the same decimal number as in the text.
  cv::Vec3d translation;
  cv::Vec4d xyzw;  // the rotation expected
  // Decides how the rewrite test compares rotations: a form that goes through angles is held to a
  // tolerance, a quaternion to the last bit.
  TransformArgs form;
  std::vector<std::string> otherArgs;
  std::string nodeName;
};

// Many texts carry a decoy next to the live node: a pose such as 9 9 9 or 0.52 0.1 0.8 in a
// comment, CDATA section, docstring, f-string or false group. Reading a decoy shows up as a wrong
// count or a wrong translation. Scope is tested the same way: a <let> inside a <group> must not
// change $(var cam) outside it, and an <arg> inside an <include> must not change the file's own
// `sim`, which stays true, so the node under unless="$(arg sim)" is skipped.
std::vector<ReadCase> readCases() {
  // Order x y z w, so the 1 stands last, as in the argument text "0 0 0 1".
  const cv::Vec4d identity{0, 0, 0, 1};
  // A quarter turn about z: sin and cos of 45 degrees are both kHalf.
  const cv::Vec4d quarterZ{0, 0, kHalf, kHalf};
  // The matching text is "0.3 -0.2 0.1", in the order yaw pitch roll, while tf2SetRpy takes roll,
  // pitch, yaw: hence the reversed arguments. The three angles differ in size and one is negative,
  // so swapping any two of them or losing a sign gives another rotation.
  const cv::Vec4d ypr =
      tf2SetRpy(0.1, -0.2, 0.3);  // yaw 0.3 pitch -0.2 roll 0.1
  // The number of words picks the form. Under tf2_ros, 3 + 4 + 2 = 9 words are a quaternion and 3
  // + 3 + 2 = 8 are yaw pitch roll. Under tf a period follows the frames, so 9 words there mean
  // yaw pitch roll and 10 a quaternion. Words are counted after substitution in ROS 1, where $(arg
  // pose) turns into seven of them; in ROS 2 XML a substituted "camera link" stays inside one
  // word.
  return {
      {"Ros1CommentedOutNodeBesideLive",
       "hand_eye.launch",
       "<launch>\n"
       "  <!-- the calibration before the camera was moved:\n" +
           node1("tf2_ros", "0.52 0.1 0.8 0 0 0 1 base_link camera_optical") +
           "  -->\n" +
           node1("tf2_ros", "0.5 0.1 0.8 0 0 0 1 base_link camera_optical") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_optical",
       "base_link",
       "camera_optical",
       {0.5, 0.1, 0.8},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"Ros1ProcessingInstructionAndCdata",
       "hand_eye.launch",
       "<?xml version=\"1.0\"?>\n"
       "<?old <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
       "args=\"9 9 9 0 0 0 1 base_link camera_link\"/> ?>\n"
       "<launch>\n  <group>\n"
       "    <![CDATA[ <node pkg=\"tf2_ros\" "
       "type=\"static_transform_publisher\" "
       "args=\"8 8 8 0 0 0 1 base_link camera_link\"/> ]]>\n  " +
           node1("tf2_ros", "0.1 0.2 0.3 0 0 0 1 base_link camera_link") +
           "  </group>\n</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"Ros1EntitiesQuotesAndRemapping",
       "hand_eye.launch",
       "<launch>\n"
       "  <node pkg='tf2_ros' type='static_transform_publisher' "
       "name='cam&amp;tf'\n"
       "        args='0.1 0 0\n          0 0 0 1 &quot;base\tlink&quot; "
       "camera&#x5F;optical&#9;__log:=/tmp/x.log'/>\n"
       "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base link",
       "camera_optical",
       "\"base link\"",
       "camera_optical",
       {0.1, 0, 0},
       identity,
       TransformArgs::quaternion,
       {"__log:=/tmp/x.log"},
       "cam&tf"},
      {"Ros1TfPeriodQuaternion",
       "hand_eye.launch",
       "<launch>\n" +
           node1("tf", "0.1 0.2 0.3 0 0 " + std::to_string(kHalf) + " " +
                           std::to_string(kHalf) +
                           " /base_link camera_link 100") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "/base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       {0, 0, 0.707107, 0.707107},
       TransformArgs::quaternion,
       {"100"},
       "cam_tf"},
      {"Ros1TfPeriodYawPitchRoll",
       "hand_eye.launch",
       "<launch>\n" +
           node1("tf", "0.1 0.2 0.3 0.3 -0.2 0.1 base_link camera_link 100") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       ypr,
       TransformArgs::yawPitchRoll,
       {"100"},
       "cam_tf"},
      {"Ros1Tf2NineArgsAreAQuaternion",
       "hand_eye.launch",
       "<launch>\n" +
           node1("tf2_ros",
                 "0.1 0.2 0.3 0 0 0.7071067811865476 "
                 "0.7071067811865476 base_link camera_link") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       quarterZ,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"Ros1Tf2YawPitchRoll",
       "hand_eye.launch",
       "<launch>\n" +
           node1("tf2_ros", "0.1 0.2 0.3 0.3 -0.2 0.1 base_link camera_link") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       ypr,
       TransformArgs::yawPitchRoll,
       {},
       "cam_tf"},
      {"Ros1ArgDefaults",
       "hand_eye.launch",
       "<launch>\n"
       "  <arg name=\"camera\" default=\"camera_color_optical_frame\"/>\n"
       "  <arg name=\"x\" value=\"0.25\"/>\n" +
           node1("tf2_ros", "$(arg x) 0 0 0 0 0 1 base_link $(arg camera)") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_color_optical_frame",
       "base_link",
       "$(arg camera)",
       {0.25, 0, 0},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"Ros1ArgHoldingSeveralWords",
       "hand_eye.launch",
       "<launch>\n"
       "  <arg name=\"pose\" default=\"0.1 0.2 0.3 0 0 0 1\"/>\n" +
           node1("tf2_ros", "$(arg pose) tool0 camera_link") + "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "tool0",
       "camera_link",
       "tool0",
       "camera_link",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"Ros1ConditionsAndInclude",
       "hand_eye.launch",
       "<launch>\n"
       "  <arg name=\"sim\" default=\"true\"/>\n"
       "  <include file=\"$(find robot)/launch/robot.launch\">\n"
       "    <arg name=\"sim\" value=\"false\"/>\n  </include>\n"
       "  <group if=\"false\">\n  " +
           node1("tf2_ros", "9 9 9 0 0 0 1 base_link camera_link", "old") +
           "  </group>\n"
           "  <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
           "name=\"real\" unless=\"$(arg sim)\" args=\"7 7 7 0 0 0 1 base_link "
           "camera_link\"/>\n"
           "  <node pkg=\"tf2_ros\" type=\"static_transform_publisher\" "
           "name=\"sim\" if=\" True \" args=\"0.1 0.2 0.3 0 0 0 1 base_link "
           "camera_link\"/>\n"
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::quaternion,
       {},
       "sim"},
      {"Ros1OtherNodesAndPackagesIgnored",
       "hand_eye.launch",
       "<launch>\n"
       "  <node pkg=\"robot_state_publisher\" type=\"robot_state_publisher\" "
       "name=\"rsp\"/>\n"
       "  <node pkg=\"my_tools\" type=\"static_transform_publisher\" "
       "name=\"x\" args=\"nonsense\"/>\n" +
           node1("tf2_ros", "0.1 0.2 0.3 0 0 0 1 base_link camera_link") +
           "</launch>\n",
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_link",
       "base_link",
       "camera_link",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"MoveItCalibrationSave",
       "camera.launch",
       moveItLaunch({1.15097, 0.395431, 0.19678}, kMoveItQuaternion,
                    {3.12081, 3.07245, 0.400267}, "base_link",
                    "camera_color_optical_frame"),
       LaunchKind::ros1Xml,
       1,
       0,
       "base_link",
       "camera_color_optical_frame",
       "base_link",
       "camera_color_optical_frame",
       {1.15097, 0.395431, 0.19678},
       kMoveItQuaternion,
       TransformArgs::quaternion,
       {},
       "camera_link_broadcaster"},
      {"Ros2XmlNamed",
       "hand_eye.launch.xml",
       "<launch>\n  <node pkg=\"tf2_ros\" exec=\"static_transform_publisher\" "
       "name=\"cam\"\n        args=\"--x 0.1 --y 0.2 --z 0.3 --qx 0 --qy 0 "
       "--qz 0.7071067811865476 --qw 0.7071067811865476 --frame-id base_link "
       "--child-frame-id camera_optical\"/>\n</launch>\n",
       LaunchKind::ros2Xml,
       1,
       0,
       "base_link",
       "camera_optical",
       "base_link",
       "camera_optical",
       {0.1, 0.2, 0.3},
       quarterZ,
       TransformArgs::named,
       {},
       "cam"},
      {"Ros2XmlVarEulerAndRosArgs",
       "hand_eye.launch.xml",
       "<launch>\n  <arg name=\"cam\" default=\"camera_link\"/>\n"
       "  <group>\n    <let name=\"cam\" value=\"not_this_one\"/>\n  </group>\n"
       "  <node pkg=\"tf2_ros\" exec=\"static_transform_publisher\" "
       "args=\"--x 0.1 --yaw 1.5707963267948966 --frame-id world "
       "--child-frame-id $(var cam) --ros-args -r __ns:=/calib\"/>\n"
       "</launch>\n",
       LaunchKind::ros2Xml,
       1,
       0,
       "world",
       "camera_link",
       "world",
       "$(var cam)",
       {0.1, 0, 0},
       tf2SetRpy(0, 0, kQuarterTurn),
       TransformArgs::named,
       {"--ros-args", "-r", "__ns:=/calib"},
       ""},
      // ros2 launch drops the backslash of \c before shlex, and keeps a
      // substitution's value in one word: both unlike roslaunch.
      {"Ros2XmlSubstitutionStaysOneWord",
       "hand_eye.launch.xml",
       "<launch>\n  <let name=\"frame\" value=\"camera link\"/>\n"
       "  <node pkg=\"tf2_ros\" exec=\"static_transform_publisher\" "
       "args=\"--frame-id 'tool\\_0' --child-frame-id $(var "
       "frame)_optical\"/>\n"
       "</launch>\n",
       LaunchKind::ros2Xml,
       1,
       0,
       "tool_0",
       "camera link_optical",
       "'tool\\_0'",
       "$(var frame)_optical",
       {0, 0, 0},
       identity,
       TransformArgs::named,
       {},
       ""},
      {"Ros2XmlPositionalYawPitchRoll",
       "hand_eye.launch.xml",
       "<launch>\n  <node pkg=\"tf2_ros\" exec=\"static_transform_publisher\" "
       "name=\"cam\" args=\"0.1 0.2 0.3 0.3 -0.2 0.1 tool0 camera_link\"/>\n"
       "</launch>\n",
       LaunchKind::ros2Xml,
       1,
       0,
       "tool0",
       "camera_link",
       "tool0",
       "camera_link",
       {0.1, 0.2, 0.3},
       ypr,
       TransformArgs::yawPitchRoll,
       {},
       "cam"},
      {"Ros2YamlNamedWithVar",
       "hand_eye.launch.yaml",
       "launch:\n"
       "- arg:\n    name: camera\n    default: camera_color_optical_frame\n"
       "# - node:\n#     pkg: tf2_ros\n#     exec: static_transform_publisher\n"
       "#     args: \"9 9 9 0 0 0 1 base_link camera_link\"\n"
       "- node:\n    pkg: tf2_ros\n    exec: static_transform_publisher\n"
       "    name: hand_eye\n"
       "    args: \"--x 0.5 --y -0.1 --z 0.9 --qx 0 --qy 0 --qz "
       "0.7071067811865476 --qw 0.7071067811865476 --frame-id base_link "
       "--child-frame-id $(var camera)\"  # from the last calibration\n",
       LaunchKind::ros2Yaml,
       1,
       0,
       "base_link",
       "camera_color_optical_frame",
       "base_link",
       "$(var camera)",
       {0.5, -0.1, 0.9},
       quarterZ,
       TransformArgs::named,
       {},
       "hand_eye"},
      {"Ros2YamlPlainArgsInGroups",
       "hand_eye.launch.yaml",
       "launch:\n- group:\n    children:\n    - node:\n        pkg: tf2_ros\n"
       "        exec: static_transform_publisher\n"
       "        args: 0.1 0.2 0.3 0 0 0 1 tool0 camera_link\n"
       "- group:\n    if: \"false\"\n    children:\n"
       "    - node: {pkg: tf2_ros, exec: static_transform_publisher, args: 9 9 "
       "9 0 0 0 1 tool0 camera_link}\n"
       "- node: {pkg: tf2_ros, exec: static_transform_publisher, args: '0.4 "
       "0.5 0.6 0.3 -0.2 0.1 tool0 ''camera link''', name: second}\n",
       LaunchKind::ros2Yaml,
       2,
       1,
       "tool0",
       "camera link",
       "tool0",
       "'camera link'",
       {0.4, 0.5, 0.6},
       ypr,
       TransformArgs::yawPitchRoll,
       {},
       "second"},
      {"Ros2YamlFoldedArgs",
       "hand_eye.launch.yaml",
       "launch:\n- node:\n    pkg: tf2_ros\n    exec: "
       "static_transform_publisher\n"
       "    args: >-\n      --x 0.1 --y 0.2 --z 0.3\n"
       "      --frame-id tool0 --child-frame-id camera_link\n"
       "    name: folded\n",
       LaunchKind::ros2Yaml,
       1,
       0,
       "tool0",
       "camera_link",
       "tool0",
       "camera_link",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::named,
       {},
       "folded"},
      {"PyOldNodeInDocstring",
       "hand_eye.launch.py",
       "\"\"\"Hand-eye result.\n\nBefore the camera moved:\n"
       "    Node(package='tf2_ros', executable='static_transform_publisher',\n"
       "         arguments=['0.52', '0.1', '0.8', '0', '0', '0', '1', "
       "'base_link', 'camera_optical'])\n\"\"\"\n"
       "from launch import LaunchDescription\n"
       "from launch_ros.actions import Node\n\n\n"
       "def generate_launch_description():\n"
       "    '''Node(package='tf2_ros', "
       "executable='static_transform_publisher', "
       "arguments=['9'])'''\n"
       "    return LaunchDescription([\n"
       "        Node(package='tf2_ros', "
       "executable='static_transform_publisher',\n"
       "             name='camera_tf',\n"
       "             arguments=['0.5', '0.1', '0.8', '0', '0', '0', '1',\n"
       "                        'base_link', 'camera_optical']),\n"
       "    ])\n",
       LaunchKind::ros2Python,
       1,
       0,
       "base_link",
       "camera_optical",
       "'base_link'",
       "'camera_optical'",
       {0.5, 0.1, 0.8},
       identity,
       TransformArgs::quaternion,
       {},
       "camera_tf"},
      {"PyHashCommentInArguments",
       "hand_eye.launch.py",
       "from launch import LaunchDescription\n"
       "from launch_ros.actions import Node\n\n\n"
       "def generate_launch_description():\n"
       "    return LaunchDescription([Node(\n"
       "        package='tf2_ros', executable='static_transform_publisher',\n"
       "        arguments=['--x', '0.5',  # metres, from the 2024 calibration\n"
       "                   # '--x', '0.52', 'wrong',\n"
       "                   '--y', '0.1', '--z', '0.8',\n"
       "                   '--qx', '0', '--qy', '0', '--qz', '0', '--qw', "
       "'1',\n"
       "                   '--frame-id', 'base_link',\n"
       "                   '--child-frame-id', 'camera_optical'],\n"
       "    )])\n",
       LaunchKind::ros2Python,
       1,
       0,
       "base_link",
       "camera_optical",
       "'base_link'",
       "'camera_optical'",
       {0.5, 0.1, 0.8},
       identity,
       TransformArgs::named,
       {},
       ""},
      {"PyPrefixesConcatenationAndFStrings",
       "hand_eye.launch.py",
       "from launch import LaunchDescription\n"
       "from launch_ros.actions import Node\n\n"
       "PREFIX = f\"{'cam'}_{\"x\"}\"  # quotes nested as Python 3.12 allows\n"
       "BYTES = rb'Node(package=\\'tf2_ros\\''\n"
       "NOTE = f'''{PREFIX!r:>{10}} Node(package='tf2_ros', "
       "executable='static_transform_publisher', arguments=['9'])'''\n"
       "OLD = f\"{\"Node(package='tf2_ros', executable='static_transform_"
       "publisher', arguments=['9'])\"}\"\n\n"
       "def generate_launch_description():\n"
       "    return LaunchDescription([\n"
       "        Node(package='tf2_ros',\n"
       "             executable='static_' 'transform_publisher',\n"
       "             name=u'cam' \"_tf\",\n"
       "             arguments=[r'0.5', \"0.\" '25', '-0.125',\n"
       "                        '0', '0', '0', '1',\n"
       "                        'base' + '_link',\n"
       "                        \"camera_\" + 'color_' 'optical_frame']),\n"
       "    ])\n",
       LaunchKind::ros2Python,
       1,
       0,
       "base_link",
       "camera_color_optical_frame",
       "'base' + '_link'",
       "\"camera_\" + 'color_' 'optical_frame'",
       {0.5, 0.25, -0.125},
       identity,
       TransformArgs::quaternion,
       {},
       "cam_tf"},
      {"PyOlderKeywordsYawPitchRoll",
       "hand_eye.launch.py",
       "import launch\nimport launch_ros.actions\n\n"
       "def generate_launch_description():\n"
       "    return launch.LaunchDescription([launch_ros.actions.Node(\n"
       "        package=\"tf2_ros\", "
       "node_executable=\"static_transform_publisher\",\n"
       "        node_name=\"camera_tf\", arguments=[\"0.1\", \"0.2\", \"0.3\", "
       "\"0.3\", \"-0.2\", \"0.1\", \"tool0\", \"camera_link\"])])\n",
       LaunchKind::ros2Python,
       1,
       0,
       "tool0",
       "camera_link",
       "\"tool0\"",
       "\"camera_link\"",
       {0.1, 0.2, 0.3},
       ypr,
       TransformArgs::yawPitchRoll,
       {},
       "camera_tf"},
      {"PyBareNodeWithoutExtension",
       "hand_eye",
       "Node(package='tf2_ros', executable='static_transform_publisher',\n"
       "     arguments=['--x', '0.1', '--y', '0.2', '--z', '0.3', '--qx', '0', "
       "'--qy', '0', '--qz', '0', '--qw', '1', '--frame-id', 'base_link', "
       "'--child-frame-id', 'cam'])\n",
       LaunchKind::ros2Python,
       1,
       0,
       "base_link",
       "cam",
       "'base_link'",
       "'cam'",
       {0.1, 0.2, 0.3},
       identity,
       TransformArgs::named,
       {},
       ""},
      {"PyCrLfAndLineContinuations",
       "hand_eye.launch.py",
       "# caméra\r\nfrom launch_ros.actions import Node\r\n"
       "Node(package='tf2_ros', executable='static_transform_publisher', \\\r\n"
       "     arguments=['0.1', '0', '0', '0', '0', '0', '1', 'tool0', "
       "'camera\\\r\n_link'])\r\n",
       LaunchKind::ros2Python,
       1,
       0,
       "tool0",
       "camera_link",
       "'tool0'",
       "'camera\\\r\n_link'",
       {0.1, 0, 0},
       identity,
       TransformArgs::quaternion,
       {},
       ""},
      {"PyTupleAndRosArgs",
       "hand_eye.launch.py",
       "from launch_ros.actions import Node\n"
       "def generate_launch_description():\n"
       "    world = Node(package='tf2_ros', "
       "executable='static_transform_publisher',\n"
       "                 arguments=['--frame-id', 'world', '--child-frame-id', "
       "'base_link'])\n"
       "    cam = Node(package='tf2_ros', "
       "executable='static_transform_publisher',\n"
       "               arguments=('--x', '0.1', '--frame-id', 'tool0',\n"
       "                          '--child-frame-id', 'camera_link',\n"
       "                          '--ros-args', '--log-level', 'warn'))\n"
       "    return LaunchDescription([world, cam])\n",
       LaunchKind::ros2Python,
       2,
       1,
       "tool0",
       "camera_link",
       "'tool0'",
       "'camera_link'",
       {0.1, 0, 0},
       identity,
       TransformArgs::named,
       {"'--ros-args'", "'--log-level'", "'warn'"},
       ""},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ReadCase. Without it a failure would print the parameter as raw bytes in place of its name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class LaunchReads : public testing::TestWithParam<ReadCase> {};

TEST_P(LaunchReads, ReadsThePublisherRosRuns) {
  const ReadCase& c = GetParam();
  const LaunchFile file = mustRead(c.text, c.path);
  EXPECT_EQ(file.kind, c.kind);
  // Stops the test here if the count is wrong, because the next line indexes into the vector.
  ASSERT_EQ(file.publishers.size(), c.publishers);
  const StaticPublisher& p = file.publishers[c.index];
  EXPECT_EQ(p.parentFrame, c.parent);
  EXPECT_EQ(p.childFrame, c.child);
  EXPECT_EQ(p.parentText, c.parentText);
  EXPECT_EQ(p.childText, c.childText);
  EXPECT_EQ(p.nodeName, c.nodeName);
  EXPECT_EQ(p.args, c.form);
  EXPECT_EQ(p.otherArgs, c.otherArgs);
  // Exact equality holds because the text's decimal and the literal in the case both round to the
  // nearest double. It would not if the reader scaled or accumulated digits with rounding errors.
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(p.parentFromChild.translation[k], c.translation[k]) << k;
  // The expected matrix for yaw pitch roll comes from tf2SetRpy, whose rounding may differ from
  // the reader's in the last bits; 1e-12 leaves room for that, but not for a wrong convention.
  expectNear(p.parentFromChild.rotation, fromXyzw(c.xyzw), 1e-12);
  // The span is where the arguments are written.
  ASSERT_LT(p.argsBegin, p.argsEnd);
  // With begin < end <= size, the substr below cannot throw and cannot be cut short.
  ASSERT_LE(p.argsEnd, c.text.size());
  // Only the first three characters are searched for, since the text is decoded and the span is
  // raw. In the entity case childText is camera_optical, but the file has camera&#x5F;optical:
  // "cam" is found there, the whole name would not be.
  EXPECT_NE(c.text.substr(p.argsBegin, p.argsEnd - p.argsBegin)
                .find(c.childText.substr(0, 3)),
            std::string::npos);
}

// withTransform on every fixture: only the span changes, and the file
// reads back with the new pose, the same form, frames and other args.
TEST_P(LaunchReads, RewriteKeepsEverythingButTheTransform) {
  const ReadCase& c = GetParam();
  const LaunchFile file = mustRead(c.text, c.path);
  ASSERT_EQ(file.publishers.size(), c.publishers);
  const StaticPublisher& old = file.publishers[c.index];
  // These numbers strain the writer: 0.123456789 has more digits than a default stream prints, and
  // -1e-5 is negative and small enough that some formats would switch to an exponent or round it
  // to zero. All three must come back exactly.
  const Rigid3d pose{rotationFromEulerZyx(0.4, -0.3, 0.2),
                     {0.123456789, -1e-5, 2.5}};
  const std::string out = withTransform(c.text, file, c.index, pose);
  // The number of bytes behind the old span. The new span may have another length, so the end of
  // the output is measured from its back, not from argsEnd.
  const size_t tail = c.text.size() - old.argsEnd;
  // Guards the two comparisons below: if the output were shorter than prefix and tail together,
  // out.size() - tail could wrap round or the two parts could overlap, and both might still match.
  ASSERT_GE(out.size(), old.argsBegin + tail);
  EXPECT_EQ(out.substr(0, old.argsBegin), c.text.substr(0, old.argsBegin));
  EXPECT_EQ(out.substr(out.size() - tail), c.text.substr(old.argsEnd));

  // The path is the same as for the first read, so the kind is picked under the same conditions.
  // Reading the result also shows that the new arguments are valid inside their quotes, scalar or
  // list.
  const LaunchFile back = mustRead(out, c.path);
  ASSERT_EQ(back.publishers.size(), file.publishers.size()) << out;
  for (size_t k = 0; k < back.publishers.size(); ++k) {
    // All publishers are compared, not only the rewritten one, so a span that ran into a
    // neighbouring node would show.
    const StaticPublisher& was = file.publishers[k];
    const StaticPublisher& now = back.publishers[k];
    EXPECT_EQ(now.parentFrame, was.parentFrame);
    EXPECT_EQ(now.childFrame, was.childFrame);
    EXPECT_EQ(now.parentText, was.parentText);
    EXPECT_EQ(now.childText, was.childText);
    EXPECT_EQ(now.otherArgs, was.otherArgs);
    EXPECT_EQ(now.nodeName, was.nodeName);
    EXPECT_EQ(now.args, was.args);
    EXPECT_EQ(now.namedEuler, was.namedEuler);
    // The line is where the node starts, ahead of its arguments, so it holds even if a folded or
    // multi-line list is rewritten with fewer lines. A publisher after the rewritten one could
    // move; in the fixtures the chosen one is the last.
    EXPECT_EQ(now.line, was.line);
    const Rigid3d& expected = k == c.index ? pose : was.parentFromChild;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(now.parentFromChild.translation[i], expected.translation[i]);
    // A publisher that was not chosen has unchanged text, so even its rotation must be bit for bit
    // the same.
    if (k != c.index) {
      expectSame(now.parentFromChild.rotation, was.parentFromChild.rotation);
    } else if (now.args == TransformArgs::yawPitchRoll || now.namedEuler) {
      // Here the pose was turned into three angles and back through sines and cosines, so the last
      // bits may differ although every written digit was read.
      expectNear(now.parentFromChild.rotation, pose.rotation, 1e-12);
    } else {
      // The quaternion written is the one read: no digit lost.
      const cv::Vec4d q = quaternionFromRotation(pose.rotation);
      // The expected matrix is rebuilt from the quaternion instead of using pose.rotation: matrix
      // to quaternion to matrix already rounds, and the exact comparison would fail on that, not
      // on the file.
      expectSame(now.parentFromChild.rotation,
                 rotationFromQuaternion(q[0], q[1], q[2], q[3]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LaunchFixtures, LaunchReads,
                         testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           // The case name becomes part of the test's name, so it must be unique
                           // within the suite and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// One launch file that must be refused with a message. `path` needs a launch file's name where the
// content alone would not tell, or the reader would pass the text on with an empty message.
struct RefusalCase {
  const char* name;
  const char* path;
  std::string text;
  std::vector<std::string> said;  // each in the one-line message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LaunchRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefusals, RefusesWithOneLineNamingNodeAndLine) {
  const RefusalCase& c = GetParam();
  LaunchFile file;
  // Three empty publishers mark the output beforehand. If the reader cleared or filled `file`
  // before it found the error, the size would no longer be 3 at the end of the test.
  file.publishers.resize(3);
  std::string error;
  EXPECT_FALSE(readLaunchFile(c.text, c.path, file, error));
  // An empty message would mean "not a launch file", which is another answer than a refusal, so
  // there is nothing more to check in that case.
  ASSERT_NE(error, "");
  // The offending text is quoted in the message, and that text can itself hold line breaks, so
  // this is not a matter of the fixed wording alone.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  for (const std::string& said : c.said)
    EXPECT_NE(error.find(said), std::string::npos) << error;
  EXPECT_EQ(file.publishers.size(), 3u) << "the output is kept";
}

std::string ros1(const std::string& args, const std::string& pkg = "tf2_ros") {
  return "<launch>\n" + node1(pkg, args) + "</launch>\n";
}

std::string ros2Py(const std::string& arguments) {
  return "from launch_ros.actions import Node\n"
         "def generate_launch_description():\n"
         "    return LaunchDescription([Node(package='tf2_ros',\n"
         "        executable='static_transform_publisher', name='cam_tf',\n"
         "        arguments=[" +
         arguments + "])])\n";
}

// Starts with a blank so that it can be appended straight to the numbers. It adds two words to the
// count: "0 0 0 0 0" + kCam makes the 7 words the SevenArgs case expects to be told about.
const std::string kCam = " base_link camera_link";

INSTANTIATE_TEST_SUITE_P(
    LaunchDefects, LaunchRefusals,
    testing::Values(
        RefusalCase{"UndeclaredArg",
                    "a.launch",
                    ros1("0 0 0 0 0 0 1 base_link $(arg camera)"),
                    {"static_transform_publisher \"cam_tf\" at line 2",
                     "$(arg camera)", "does not declare"}},
        RefusalCase{
            "ArgWithoutDefault",
            "a.launch",
            "<launch>\n  <arg name=\"camera\"/>\n" +
                node1("tf2_ros", "0 0 0 0 0 0 1 base_link $(arg camera)") +
                "</launch>\n",
            {"at line 3", "has no default"}},
        RefusalCase{"EnvSubstitution",
                    "a.launch",
                    ros1("$(env CAM_X) 0 0 0 0 0 1" + kCam),
                    {"at line 2", "$(env CAM_X) cannot be resolved"}},
        RefusalCase{
            "UnknownCondition",
            "a.launch",
            "<launch>\n  <group if=\"$(arg use_camera)\">\n  " +
                node1("tf2_ros", "0 0 0 0 0 0 1" + kCam) +
                "  </group>\n</launch>\n",
            {"at line 3", "whether it runs is unknown", "<group> at line 2"}},
        RefusalCase{
            "PythonVariableElement",
            "a.launch.py",
            ros2Py("'0', '0', '0',\n        x, '0', '0', '1', 'a', 'b'"),
            {"\"cam_tf\" at line 3", "argument 4 (line 6)", ": x"}},
        RefusalCase{"PythonCallElement",
                    "a.launch.py",
                    ros2Py("'--frame-id', LaunchConfiguration('parent'), "
                           "'--child-frame-id', 'cam'"),
                    {"argument 2 (line 5)", "LaunchConfiguration('parent')"}},
        RefusalCase{
            "PythonArgumentsNotAList",
            "a.launch.py",
            "from launch_ros.actions import Node\n"
            "Node(package='tf2_ros', executable='static_transform_publisher',\n"
            "     arguments='0 0 0 0 0 0 1 a b'.split())\n",
            {"at line 2", "arguments= is not a list"}},
        RefusalCase{
            "PythonFStringElement",
            "a.launch.py",
            ros2Py("'--frame-id', f'{base}', '--child-frame-id', 'cam'"),
            {"argument 2", "f'{base}'"}},
        RefusalCase{"PythonUnclosedString",
                    "a.launch.py",
                    "from launch_ros.actions import Node\nx = 'open\n",
                    {"line 2", "never closed"}},
        RefusalCase{"TwoDots",
                    "a.launch",
                    ros1("0.1.2 0 0 0 0 0 1" + kCam),
                    {"x is not a finite decimal number: \"0.1.2\""}},
        RefusalCase{"TrailingText",
                    "a.launch",
                    ros1("0 0 0 0 0 0 1.0x" + kCam),
                    {"qw is not a finite decimal number: \"1.0x\""}},
        RefusalCase{"Infinity",
                    "a.launch",
                    ros1("inf 0 0 0 0 0 1" + kCam),
                    {"x is not"}},
        RefusalCase{"NotANumber",
                    "a.launch",
                    ros1("0 nan 0 0 0 0 1" + kCam),
                    {"y is not"}},
        RefusalCase{"Hexadecimal",
                    "a.launch",
                    ros1("0 0 0x10 0 0 0 1" + kCam),
                    {"z is not"}},
        RefusalCase{"OutOfRange",
                    "a.launch",
                    ros1("1e999 0 0 0 0 0 1" + kCam),
                    {"x is not"}},
        RefusalCase{"NotUnitQuaternion",
                    "a.launch",
                    ros1("0 0 0 0 0 0 1.01" + kCam),
                    {"not of unit length (norm 1.01)"}},
        RefusalCase{"SevenArgs",
                    "a.launch",
                    ros1("0 0 0 0 0" + kCam),
                    {"tf2_ros's", "not 7 args"}},
        RefusalCase{"TfWithoutPeriod",
                    "a.launch",
                    ros1("0 0 0 0 0 0" + kCam, "tf"),
                    {"tf's", "not 8 args"}},
        RefusalCase{"TfPeriodNotANumber",
                    "a.launch",
                    ros1("0 0 0 0 0 0" + kCam + " fast", "tf"),
                    {"period_in_ms is not"}},
        RefusalCase{"SameFrames",
                    "a.launch",
                    ros1("0 0 0 0 0 0 1 camera_link /camera_link"),
                    {"publishes frame \"camera_link\" in itself"}},
        RefusalCase{
            "Ros2FlagsMixedWithPositional",
            "a.launch.py",
            ros2Py("'--x', '1', '0', '0', '0', '0', '0', '0', 'a', 'b'"),
            {"mixes the positional"}},
        RefusalCase{"Ros2QuaternionAndEuler",
                    "a.launch.py",
                    ros2Py("'--qw', '1', '--yaw', '0', '--frame-id', 'a', "
                           "'--child-frame-id', 'b'"),
                    {"both a quaternion"}},
        RefusalCase{"Ros2NoChildFrame",
                    "a.launch.py",
                    ros2Py("'--x', '1', '--frame-id', 'a'"),
                    {"no --child-frame-id"}},
        RefusalCase{"Ros2FlagWithoutValue",
                    "a.launch.py",
                    ros2Py("'--frame-id', 'a', '--child-frame-id', 'b', '--x'"),
                    {"--x has no value"}},
        RefusalCase{
            "Ros2Help",
            "a.launch.xml",
            "<launch><node pkg=\"tf2_ros\" exec=\"static_transform_publisher\""
            " args=\"--help\"/></launch>",
            {"at line 1", "publishes nothing"}},
        RefusalCase{
            "Ros2UnclosedQuote",
            "a.launch.xml",
            "<launch><node pkg=\"tf2_ros\" exec=\"static_transform_publisher\""
            " args=\"0 0 0 0 0 0 1 base 'camera link\"/></launch>",
            {"a quote is never closed"}},
        RefusalCase{
            "Ros2StrayWords",
            "a.launch.xml",
            "<launch><node pkg=\"tf2_ros\" exec=\"static_transform_publisher\""
            " args=\"--frame-id a --child-frame-id b 0.5\"/></launch>",
            {"1 args are none of those, the first \"0.5\""}},
        RefusalCase{"UndefinedEntity",
                    "a.launch",
                    "<launch>\n  <node args=\"&nbsp;\"/>\n</launch>\n",
                    {"line 2", "&nbsp;"}},
        RefusalCase{
            "UnclosedElement",
            "a.launch",
            "<launch>\n  <group>\n" + node1("tf2_ros", "0") + "</launch>\n",
            {"line 4", "closes no open"}},
        RefusalCase{"UnclosedComment",
                    "a.launch",
                    "<launch>\n<!-- \n" + node1("tf2_ros", "0") + "</launch>\n",
                    {"line 2", "comment is never closed"}},
        RefusalCase{"MixedDialects",
                    "a.launch",
                    "<launch>\n<node pkg=\"a\" type=\"b\"/>\n"
                    "<node pkg=\"a\" exec=\"b\"/>\n</launch>\n",
                    {"line 3", "mixes ROS 1"}},
        RefusalCase{"YamlArgsNotText",
                    "a.launch.yaml",
                    "launch:\n- node:\n    pkg: tf2_ros\n"
                    "    exec: static_transform_publisher\n    args: [1, 2]\n",
                    {"at line 2", "its args is not text"}},
        RefusalCase{
            "YamlRepeatedKey",
            "a.launch.yaml",
            "launch:\n- node:\n    pkg: tf2_ros\n"
            "    exec: static_transform_publisher\n"
            "    args: 0 0 0 0 0 0 1 a b\n    args: 1 0 0 0 0 0 1 a b\n",
            {"line 6", "\"args\" is given twice"}},
        RefusalCase{"YamlNotALaunch",
                    "a.launch.yaml",
                    "hello: [1, 2]\n",
                    {"no launch: list"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.name);
    });

// The pair is the case's name and its text. The path is the same for the whole suite and is set in
// the test.
class LaunchNotALaunchFile
    : public testing::TestWithParam<std::pair<const char*, std::string>> {};

TEST_P(LaunchNotALaunchFile, LeavesItToOtherReaders) {
  LaunchFile file;
  // Starts non-empty, so the test fails if the reader returns false without clearing the message.
  // A caller that looks at `error` to decide whether to try another reader would otherwise see an
  // old one.
  std::string error = "stale";
  // The plain .yaml name matters: under a launch file's name the same kind of text is refused with
  // a message, as YamlNotALaunch shows for a.launch.yaml.
  EXPECT_FALSE(readLaunchFile(GetParam().second, "hand_eye.yaml", file, error));
  EXPECT_EQ(error, "");
}

// The texts come close to a launch file without being one: XML with another root element, an
// unfinished <launch tag, and JSON whose "launch" key holds a number and not a list. Broken YAML
// and an empty text have to be left alone too.
INSTANTIATE_TEST_SUITE_P(
    LaunchOthers, LaunchNotALaunchFile,
    testing::Values(
        std::pair<const char*, std::string>{
            "EasyHandeye",
            "parameters:\n  eye_on_hand: false\ntransformation:\n  x: 0.1\n"
            "  qw: 1\n"},
        std::pair<const char*, std::string>{
            "OpenCvStorage",
            "<?xml version=\"1.0\"?>\n<opencv_storage>\n<a>1</a>\n"
            "</opencv_storage>\n"},
        std::pair<const char*, std::string>{"BrokenXml", "<launch"},
        std::pair<const char*, std::string>{"Json", "{\"launch\": 3}"},
        std::pair<const char*, std::string>{"Empty", ""},
        std::pair<const char*, std::string>{"NotYaml", "a: [\n"}),
    [](const auto& info) { return std::string(info.param.first); });

// A set of publishers given only by their frames, and which one should be taken for the hand-eye.
// The poses do not matter to the choice, so the test gives them all the identity.
struct ChooseCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> frames;  // in file order
  // Both empty selects by the camera names; both set asks for exactly that pair.
  std::string parent, child;  // --hand-eye-frames, or empty
  int chosen;                 // -1: refused
  std::vector<std::string> said;
};

void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class LaunchChoose : public testing::TestWithParam<ChooseCase> {};

TEST_P(LaunchChoose, PicksTheHandEyeOrNamesEveryPublisher) {
  const ChooseCase& c = GetParam();
  std::string text = "<launch>\n";
  for (const auto& frames : c.frames)
    text +=
        node1("tf2_ros", "0 0 0 0 0 0 1 " + frames.first + " " + frames.second);
  const LaunchFile file = mustRead(text + "</launch>\n", "a.launch");
  // A value no case expects, so a success that never sets the index is caught.
  size_t chosen = 99;
  std::string error;
  const bool ok =
      chooseHandEyePublisher(file, c.parent, c.child, chosen, error);
  EXPECT_EQ(ok, c.chosen >= 0) << error;
  // On a refusal `chosen` is not checked, so callers should not rely on its value then.
  if (c.chosen >= 0) {
    EXPECT_EQ(chosen, static_cast<size_t>(c.chosen));
  }
  // Checked for successes as well, where an empty message passes.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  for (const std::string& said : c.said)
    EXPECT_NE(error.find(said), std::string::npos) << error;
}

// A camera name counts in any letter case, as Camera_Link shows, and a publisher whose parent is a
// camera too, such as camera_link to camera_color_optical_frame, is passed over. An asked-for
// frame may carry a leading slash: /tool0 finds tool0. Naming a pair does not help when two
// publishers send it: that is refused as several. With no publisher at all the text is still read
// as a launch file, and the refusal comes from the choice.
INSTANTIATE_TEST_SUITE_P(
    LaunchCases, LaunchChoose,
    testing::Values(
        ChooseCase{"CameraAfterWorld",
                   {{"world", "base_link"},
                    {"base_link", "camera_color_optical_frame"}},
                   "",
                   "",
                   1,
                   {}},
        ChooseCase{"CameraToCameraIsNoHandEye",
                   {{"camera_link", "camera_color_optical_frame"},
                    {"tool0", "Camera_Link"}},
                   "",
                   "",
                   1,
                   {}},
        ChooseCase{"NoCamera",
                   {{"world", "base_link"}, {"base_link", "tool0"}},
                   "",
                   "",
                   -1,
                   {"world -> base_link (line 2), base_link -> tool0 (line 3)",
                    "--hand-eye-frames PARENT CHILD"}},
        ChooseCase{"TwoCameras",
                   {{"world", "base_link"},
                    {"base_link", "left_camera_optical"},
                    {"tool0", "right_camera_optical"}},
                   "",
                   "",
                   -1,
                   {"several",
                    "base_link -> left_camera_optical (line 3), "
                    "tool0 -> right_camera_optical (line 4)",
                    "--hand-eye-frames PARENT CHILD"}},
        ChooseCase{"ExplicitFrames",
                   {{"base_link", "left_camera_optical"},
                    {"tool0", "right_camera_optical"}},
                   "/tool0",
                   "right_camera_optical",
                   1,
                   {}},
        ChooseCase{"ExplicitFramesAbsent",
                   {{"world", "base_link"}, {"base_link", "cam"}},
                   "tool0",
                   "cam",
                   -1,
                   {"no static_transform_publisher publishes tool0 -> cam",
                    "world -> base_link (line 2), base_link -> cam (line 3)"}},
        ChooseCase{"ExplicitFramesTwice",
                   {{"tool0", "cam"}, {"tool0", "cam"}},
                   "tool0",
                   "cam",
                   -1,
                   {"several", "(line 2), tool0 -> cam (line 3)"}},
        ChooseCase{
            "NoPublisher", {}, "", "", -1, {"no static_transform_publisher"}}),
    [](const testing::TestParamInfo<ChooseCase>& info) {
      return std::string(info.param.name);
    });

// A name whose ending fits the kind, for reading a written file back. There is no default case, so
// a compiler that checks switches over enums can point here when a kind is added.
const char* pathFor(LaunchKind kind) {
  switch (kind) {
    case LaunchKind::ros1Xml:
      return "hand_eye.launch";
    case LaunchKind::ros2Xml:
      return "hand_eye.launch.xml";
    case LaunchKind::ros2Yaml:
      return "hand_eye.launch.yaml";
    case LaunchKind::ros2Python:
      return "hand_eye.launch.py";
  }
  // Reached only with a value that is none of the enumerators; it keeps the function from ending
  // without a return.
  return "";
}

std::string kindName(const testing::TestParamInfo<LaunchKind>& info) {
  // Indexed by the enumerator's value, so the order must match LaunchKind: ros1Xml is 0 and
  // ros2Python is 3. A new kind needs an entry here and in the `modes` array of the hostile names
  // test.
  const char* const names[] = {"Ros1Xml", "Ros2Xml", "Ros2Yaml", "Ros2Python"};
  return names[static_cast<int>(info.param)];
}

class LaunchWritten : public testing::TestWithParam<LaunchKind> {};

TEST_P(LaunchWritten, ReadsBackThePoseAndFrames) {
  // Large angles, a small negative offset and a whole number, so that sign, exponent and a value
  // without a decimal point all pass through the writer.
  const Rigid3d pose{rotationFromEulerZyx(-2.5, 0.7, 3.0), {0.35, -1.25e-3, 7}};
  // The node name holds a blank and an exclamation mark, neither allowed in a ROS name. Each
  // becomes one underscore, which gives camera_broadcaster_ below; the frames need no change.
  const std::string text = launchFileText(GetParam(), "tool0", "camera_optical",
                                          pose, "camera broadcaster!");
  const LaunchFile file = mustRead(text, pathFor(GetParam()));
  EXPECT_EQ(file.kind, GetParam());
  ASSERT_EQ(file.publishers.size(), 1u);
  const StaticPublisher& p = file.publishers[0];
  EXPECT_EQ(p.parentFrame, "tool0");
  EXPECT_EQ(p.childFrame, "camera_optical");
  EXPECT_EQ(p.nodeName, "camera_broadcaster_");
  // The form differs by kind: ROS 1 gets positional numbers, the three ROS 2 kinds get the named
  // options.
  EXPECT_EQ(p.args, GetParam() == LaunchKind::ros1Xml
                        ? TransformArgs::quaternion
                        : TransformArgs::named);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(p.parentFromChild.translation[k], pose.translation[k]);
  // The writer puts down a quaternion, so the rotation read back is compared with the matrix made
  // from that quaternion. Exact equality then says that no digit of the four numbers was lost.
  const cv::Vec4d q = quaternionFromRotation(pose.rotation);
  expectSame(p.parentFromChild.rotation,
             rotationFromQuaternion(q[0], q[1], q[2], q[3]));
}

INSTANTIATE_TEST_SUITE_P(LaunchKinds, LaunchWritten,
                         testing::Values(LaunchKind::ros1Xml,
                                         LaunchKind::ros2Xml,
                                         LaunchKind::ros2Yaml,
                                         LaunchKind::ros2Python),
                         kindName);

// ---------------------------------------------------------------------------
// Hostile frame names, checked against the ROS tools' own parsers where
// the machine has them: Python for launch.py, and Python's minidom, PyYAML
// and shlex, which roslaunch and ros2 launch use, for the others.

std::string findPython() {
  // getenv returns null when the variable is unset, and building a stream from null is undefined,
  // hence the empty string in its place.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/python3";
    // An empty entry, as between two colons, would give "/python3" at the root, so it is skipped.
    // The first executable found wins, the order in which a shell searches.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Empty tells the callers to skip the comparison with Python, not to fail.
  return "";
}

// Two lowercase digits a byte, the same as Python's bytes.hex(), so the strings can be compared
// directly. It lets a name with a line break travel on one output line: "a\nb" becomes 610a62.
std::string hex(const std::string& s) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  // Unsigned on purpose: with a signed char, a byte of 0x80 or above would be negative and c >> 4
  // would index in front of the digits.
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "camera_optical'+str(__import__('os').system('touch X'))+'",
      "camera\noptical", "cam \"era\" \\ $(env HOME) $(arg x) &amp; <b> \t'"};
  // Static, so the list is built once and the reference stays valid. The first name closes a
  // single-quoted Python literal and would create a file X if it ran as code. The other two bring
  // a line break, both kinds of quote, a backslash, a tab, $(...) substitutions, markup, and an
  // &amp; that must arrive as those five characters.
  return names;
}

// Prints the node's name and each argv word, hex, one a line, as the tool
// that runs it reads them.
const char* const kOracle = R"PY(
import os, re, shlex, sys
mode, path = sys.argv[1], sys.argv[2]
if mode == 'py':
    stubs = sys.argv[3]
    sys.path.insert(0, stubs)
    ns = {}
    exec(compile(open(path).read(), path, 'exec'), ns)
    node = ns['generate_launch_description']().entities[0]
    name, words = node.kwargs['name'], list(node.kwargs['arguments'])
else:
    if mode == 'yaml':
        import yaml
        node = yaml.safe_load(open(path))['launch'][0]['node']
        name, args = node['name'], node['args']
    else:
        from xml.dom import minidom
        node = minidom.parse(path).getElementsByTagName('node')[0]
        name, args = node.getAttribute('name'), node.getAttribute('args')
    if mode == 'ros1':
        # roslaunch resolves $(...) in the text, then shlex-splits it.
        assert '$(' not in args, args
    else:
        # ros2 launch's frontend: \$( is text; \c is c; then shlex per text.
        assert not re.search(r'(?<!\\)\$\(', args + name), args
        args, name = (re.sub(r'\\(.)', r'\1', s) for s in (args, name))
    words = shlex.split(args)
for s in [name] + words:
    print(s.encode('utf-8', 'surrogateescape').hex())
)PY";

class LaunchHostileNames : public testing::TestWithParam<LaunchKind> {};

TEST_P(LaunchHostileNames, ReachTheProgramAsTheyAreAndRunNothing) {
  const Rigid3d pose{rotationFromEulerZyx(0.1, 0.2, 0.3), {0.5, 0.25, 1}};
  const std::string python = findPython();
  for (const std::string& name : hostileNames()) {
    SCOPED_TRACE(name);
    // The parent gets "base " in front because a publisher from a frame to itself is refused, and
    // so that the two frames can be told apart in the output. The same raw text also goes in as
    // the node's name, which is changed to a valid one, while the frames must stay as they are.
    const std::string text =
        launchFileText(GetParam(), "base " + name, name, pose, name);
    // The reader's own view comes first and needs no Python. It has to undo the same layers of
    // escaping that the writer put on.
    const LaunchFile file = mustRead(text, pathFor(GetParam()));
    ASSERT_EQ(file.publishers.size(), 1u);
    EXPECT_EQ(file.publishers[0].parentFrame, "base " + name);
    EXPECT_EQ(file.publishers[0].childFrame, name);
    const std::string& nodeName = file.publishers[0].nodeName;
    // Every character outside this set must have been replaced, so the search for one finds
    // nothing.
    EXPECT_EQ(
        nodeName.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
        std::string::npos)
        << nodeName;
    // Placed after the reader's checks, so those have run for this name even where the rest is
    // skipped.
    if (python.empty()) GTEST_SKIP() << "no python3 to run the launch files";

    // A new directory for each name, so a file X can only come from the run that is being checked.
    TempDir dir;
    std::filesystem::create_directories(dir.file("stubs/launch"));
    std::filesystem::create_directories(dir.file("stubs/launch_ros"));
    // Small Python modules in place of the ROS packages, so that the written .launch.py can be
    // executed without ROS installed. They only store what they are given: the script takes
    // entities[0] and then its kwargs['name'] and kwargs['arguments'].
    dir.write(
        "stubs/launch/__init__.py",
        "class LaunchDescription:\n"
        "    def __init__(self, entities): self.entities = list(entities)\n");
    // Empty, but its presence makes the directory a regular package from which launch_ros.actions
    // can be imported.
    dir.write("stubs/launch_ros/__init__.py", "");
    dir.write("stubs/launch_ros/actions.py",
              "class Node:\n    def __init__(self, **kwargs): self.kwargs = "
              "kwargs\n");
    dir.write("file", text);
    // Which branch of the script reads the file, indexed by the enumerator's value, so the order
    // must follow LaunchKind.
    const char* const modes[] = {"ros1", "ros2", "yaml", "py"};
    // With -c, Python puts the words after the script into sys.argv from index 1: mode, file,
    // stubs. The stubs directory is passed for every kind, but only the py branch looks at it.
    // "file" is relative, and so is the X that a name would create, so both belong to the
    // directory given last.
    const testutil::RunResult run = testutil::runProgram(
        python,
        {"-c", kOracle, modes[static_cast<int>(GetParam())], "file",
         dir.file("stubs")},
        dir.path());
    // This covers the script's own assertions as well, for example that no $( is left for the tool
    // to resolve.
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The file would exist if the expression in the first name had been executed instead of kept
    // as text.
    EXPECT_FALSE(std::filesystem::exists(dir.file("X")));
    std::vector<std::string> printed;
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    // Needed before the indexing below, where size() - 3 would wrap round on a shorter output.
    ASSERT_GE(printed.size(), 3u);
    // The script prints the node's name ahead of the argument words.
    EXPECT_EQ(printed[0], hex(nodeName));
    // The frames are the last two words, after their flags in ROS 2.
    EXPECT_EQ(printed[printed.size() - 1], hex(name));
    // In ROS 1 the line ends in parent child, so the parent is second from the end. In ROS 2 it
    // ends in parent --child-frame-id child, so the flag between them makes it third from the end.
    EXPECT_EQ(
        printed[printed.size() - (GetParam() == LaunchKind::ros1Xml ? 2 : 3)],
        hex("base " + name));
  }
}

INSTANTIATE_TEST_SUITE_P(LaunchKinds, LaunchHostileNames,
                         testing::Values(LaunchKind::ros1Xml,
                                         LaunchKind::ros2Xml,
                                         LaunchKind::ros2Yaml,
                                         LaunchKind::ros2Python),
                         kindName);

// roslaunch's split of args (minidom, then shlex) against this reader's,
// for the quoting and escapes people write.
TEST(LaunchShlex, SplitsArgsAsRoslaunchDoes) {
  // As written in the args attribute (so " is &quot;).
  const std::vector<std::string> frames = {"&quot;base link&quot;",
                                           "'it''s'",
                                           "a\\ b",
                                           "&quot;q\\&quot;uote&quot;",
                                           "'back\\slash'",
                                           "&quot;tab&#9;in&quot;",
                                           "x'y z'w",
                                           "&apos;&apos;x",
                                           "&quot;\\\\\\n&quot;"};
  const std::string python = findPython();
  // Skipped at the start here, since the whole test is a comparison with Python.
  if (python.empty()) GTEST_SKIP() << "no python3 to compare with";
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    const std::string text = ros1("0 0 0 0 0 0 1 world " + frame);
    const LaunchFile file = mustRead(text, "a.launch");
    ASSERT_EQ(file.publishers.size(), 1u);
    TempDir dir;
    dir.write("file", text);
    // No stubs directory is passed; the script reads that argument only in the py branch.
    const testutil::RunResult run = testutil::runProgram(
        python, {"-c", kOracle, "ros1", "file"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> printed;
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    // The name, 3 + 4 numbers and 2 frames make 10 lines. A frame that was split at its blank
    // would give 11, so this also checks that each one stays a single word.
    ASSERT_EQ(printed.size(), 10u);
    // The last line is the child frame as Python split it; the reader's childFrame must hold the
    // same bytes.
    EXPECT_EQ(printed.back(), hex(file.publishers[0].childFrame));
  }
}

// ---------------------------------------------------------------------------
// Size and nesting: one pass over the text. The old scan took 188 s on the
// first of these.

TEST(LaunchLargeFiles, ReadsTwoMegabytesOfPublishersInOnePass) {
  // The YAML entries are the shortest, at 108 bytes each, so 20000 of them give about 2.16 million
  // bytes, just above the size checked below. Lowering this number or shortening an entry can
  // break that check.
  const int count = 20000;
  const std::string xml =
      "<launch>\n" +
      testutil::repeat(
          "  <!-- a comment -->\n" +
              node1("tf2_ros", "0.1 0.2 0.3 0 0 0 1 base_link camera_link"),
          count) +
      "</launch>\n";
  const std::string py =
      "from launch_ros.actions import Node\n"
      "def generate_launch_description():\n    return LaunchDescription([\n" +
      testutil::repeat(
          "        # a comment\n        Node(package='tf2_ros', "
          "executable='static_transform_publisher', arguments=['0.1', '0.2', "
          "'0.3', '0', '0', '0', '1', 'base_link', 'camera_link']),\n",
          count) +
      "    ])\n";
  const std::string yaml =
      "launch:\n" +
      testutil::repeat(
          "- node: {pkg: tf2_ros, exec: static_transform_publisher, "
          "args: \"0.1 0.2 0.3 0 0 0 1 base_link camera_link\"}\n",
          count);
  // No time limit is set in the test: a reader whose work grew with the square of the size would
  // show as a run that takes far too long.
  for (const auto& [text, path] :
       {std::pair{xml, "a.launch"}, std::pair{py, "a.launch.py"},
        std::pair{yaml, "a.launch.yaml"}}) {
    SCOPED_TRACE(path);
    EXPECT_GT(text.size(), 2000000u);
    const LaunchFile file = mustRead(text, path);
    // Must hold before back() is called, which is undefined on an empty vector.
    ASSERT_EQ(file.publishers.size(), static_cast<size_t>(count));
    EXPECT_EQ(file.publishers.back().childFrame, "camera_link");
  }
}

TEST(LaunchLargeFiles, DeepNestingNeitherRecursesNorHangs) {
  // Deep enough that a parser using one stack frame or more per level would be likely to overflow
  // the stack, which would end the whole test program and not just fail one check.
  const int depth = 200000;
  LaunchFile file;
  std::string error;
  // Nested groups that are properly closed are accepted at this depth, and the node in the
  // innermost one is still found.
  EXPECT_TRUE(readLaunchFile("<launch>" + testutil::repeat("<group>", depth) +
                                 node1("tf2_ros", "0 0 0 0 0 0 1 a cam") +
                                 testutil::repeat("</group>", depth) +
                                 "</launch>",
                             "a.launch", file, error))
      << error;
  EXPECT_EQ(file.publishers.size(), 1u);
  // The brackets are never closed, so the text is refused. The .launch.py name makes this a
  // refusal with a message, which the next check needs.
  EXPECT_FALSE(readLaunchFile("Node(" + testutil::repeat("[", depth),
                              "a.launch.py", file, error));
  EXPECT_NE(error.find("do not match"), std::string::npos) << error;
  // Each level opens an f-string inside the replacement field of the one before, so strings and
  // braces nest in turn, and nothing is closed.
  EXPECT_FALSE(readLaunchFile("x = f'" + testutil::repeat("{f'", depth),
                              "a.launch.py", file, error));
  EXPECT_NE(error.find("never closed"), std::string::npos) << error;
  // YAML differs from the XML above: the depth itself is limited, and the message names the
  // nesting and not the missing brackets.
  EXPECT_FALSE(readLaunchFile("launch:\n" + testutil::repeat("[", depth),
                              "a.launch.yaml", file, error));
  EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;
}

}  // namespace
