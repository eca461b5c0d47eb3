// Hand-eye calibration results, as the field's tools write them: the pose
// of the camera's optical frame (x right, y down, z forward) in the robot's
// base frame (a camera beside the robot) or in its gripper frame (a camera
// on the gripper).
//
// Every transform is read as tf reads one: parent to child is the child's
// pose in the parent, parentFromChild (geometry/rigid.h), the child being
// the camera. Lengths in the file's unit (metres for every ROS tool).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geometry/rigid.h"
#include "io/rig.h"

// The formats read and written (README's hand-eye table).
enum class HandEyeFormat {
  none,                   // not recognised (yet): writes as plain
  easyHandeye,            // easy_handeye (ROS 1)
  easyHandeye2,           // easy_handeye2 (ROS 2)
  moveitLaunchXml,        // moveit_launch_xml: a ROS 1 launch file
  ros2LaunchXml,          // ros2_launch_xml
  ros2LaunchYaml,         // ros2_launch_yaml
  moveitLaunchPy,         // moveit_launch_py: a ROS 2 launch.py
  visp,                   // visp
  industrialCalibration,  // industrial_calibration
  calibcheckReport,       // calibcheck_report: an earlier report.json
  plain,                  // plain: this tool's own YAML
};

// A format's name as the outputs say it (empty for none), and the format
// of a name; false for any other name.
std::string handEyeFormatName(HandEyeFormat format);
bool parseHandEyeFormat(const std::string& name, HandEyeFormat& format);

struct HandEye {
  HandEyeFormat format = HandEyeFormat::none;  // the format read
  std::optional<Mount> mount;  // where the file says which; else none
  Rigid3d parentFromCamera;    // worldFromCam or gripperFromCam, in `unit`
  // The length unit of the file's numbers: m for every ROS tool and ViSP;
  // plain YAML's `unit` and an earlier report's own.
  std::string unit = "m";
  std::string parentFrame, childFrame;  // where the file names them
  // The file as read (empty for a pose made here): a fitted file is this
  // text with the transform's numbers replaced, keeping its keys, names
  // and comments.
  std::string text;
  // A launch file's publishers and which of them is the hand-eye.
  int publisher = -1;
  std::string date;  // an earlier report's run, where it gives one
  // An earlier eye-in-hand report's solved tag centre (world), and with
  // several tags its id (-1 for one tag).
  bool hasTag = false;
  cv::Vec3d tagInWorld;
  int tagId = -1;
};

// Reads `path`, recognising its format by its content. False, with one line
// naming the file and what is missing or wrong in `error`, for a file that
// is none of the formats, or whose rotation is not a rotation (a quaternion
// not of unit length within 1e-3, a matrix not orthonormal within 1e-6).
// --hand-eye-frames PARENT CHILD: which of a launch file's publishers is
// the hand-eye; empty: the one whose child is the only camera frame.
struct HandEyeFrames {
  std::string parent, child;
};

bool readHandEye(const std::string& path, HandEye& handEye, std::string& error,
                 const HandEyeFrames& frames = {});

// The mount a parent frame's name suggests: eyeInHand for an end
// effector's (tool0, flange, ee_link, *_tcp, a gripper's or hand's),
// eyeToHand for the robot's base or the world (base_link, base, world,
// map); none for any other.
std::optional<Mount> mountOfFrame(const std::string& parentFrame);

// What a camera frame's name says: an optical frame (x right, y down, z
// forward: its name holds "optical"), or a body frame (x forward, y left,
// z up: camera_link, camera_base and the like). A name may say neither.
bool isOpticalFrameName(const std::string& frame);
bool isBodyFrameName(const std::string& frame);

// `handEye` as the tool of its format writes it (a calibcheck_report's pose
// as plain), with its frames' names where the format has them (else
// base_link or tool0 by its mount, and camera_optical); numbers in the
// shortest text that reads back as the same double.
std::string handEyeText(const HandEye& handEye);

// The file a fitted hand-eye of that format goes to: hand-eye-fitted and
// the format's own extension (.yaml, .calib, .launch, .launch.xml,
// .launch.yaml or .launch.py).
std::string fittedHandEyeName(HandEyeFormat format);

// Every name fittedHandEyeName gives.
const std::vector<std::string>& fittedHandEyeNames();
