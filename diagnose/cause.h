// The causes the diagnosis weighs, and their names as report.json, the page
// and the terminal write them. Names enter and leave only at the readers
// and writers; the diagnosis and its reports compare the enum.
#pragma once

#include <optional>
#include <ostream>
#include <string>

enum class Cause {
  tagOffset,          // the tag's centre in the gripper frame
  focalLength,        // the camera file's fx and fy
  principalPoint,     // its cx and cy
  cameraResolution,   // the file is for another image size of the sensor
  markerSide,         // the printed black square's side
  quaternionOrder,    // the robot file's quaternions as x y z w
  rotationDirection,  // its rotations the other way round
  poseInverted,       // its poses inverted
  positionUnit,       // its positions in another unit
  poseFormat,         // its rows of six in another format
  mount,              // the camera on the gripper, not beside the robot
  cameraOffset,       // a camera on the gripper: the hand-eye's origin
  cameraRotation,     //   its turn
  cameraFrame,        //   the hand-eye given for camera_link
};

// The cause's name: "tag_offset", "focal_length", ...
const char* causeName(Cause cause);
// Writes the cause's name (for logs and test messages).
std::ostream& operator<<(std::ostream& out, Cause cause);
// The cause a name names, or none.
std::optional<Cause> causeFromName(const std::string& name);
// The causes whose cure is the hand-eye calibration's file.
bool isHandEyeCause(Cause cause);
