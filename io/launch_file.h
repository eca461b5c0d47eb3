// ROS launch files that publish static transforms, read as ROS reads them:
// ROS 1 XML (.launch), ROS 2 XML (.launch.xml), ROS 2 YAML (.launch.yaml)
// and ROS 2 Python (.launch.py). Comments, string literals and docstrings
// that are not a live node's arguments are skipped, so an old publisher
// left in a comment is never read.
//
// A static_transform_publisher from parent to child publishes the child's
// pose in the parent, parentFromChild (geometry/rigid.h), in metres.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "geometry/rigid.h"

enum class LaunchKind { ros1Xml, ros2Xml, ros2Yaml, ros2Python };

// How the transform was written, kept so that a rewrite writes it the same
// way: x y z qx qy qz qw, x y z yaw pitch roll (either with tf's period
// after the frames), or ROS 2's named --x ... options.
enum class TransformArgs { quaternion, yawPitchRoll, named };

struct StaticPublisher {
  // Frame ids as tf2 keeps them (one leading '/' dropped).
  std::string parentFrame, childFrame;
  Rigid3d parentFromChild;  // metres
  std::string nodeName;     // the node's name where the file gives one
  int line = 0;             // 1-based, where the node starts
  TransformArgs args = TransformArgs::quaternion;
  bool namedEuler = false;  // named form given as --roll --pitch --yaw
  // The span of the file's text that holds the arguments (the args
  // attribute's value between its quotes, the YAML scalar, the Python
  // list from bracket to bracket), which a rewrite replaces; the rest of
  // the file is kept byte for byte.
  size_t argsBegin = 0, argsEnd = 0;
  // Arguments as written, written back unchanged by a rewrite: in XML and
  // YAML the args value's text (entities and YAML escapes decoded; shell
  // quotes and $(arg ...) substitutions kept), in Python the list
  // element's source. The frames, and the arguments that are not the
  // transform (tf's period, ROS 1 remappings, ROS 2 --ros-args sections).
  std::string parentText, childText;
  std::vector<std::string> otherArgs;
};

struct LaunchFile {
  LaunchKind kind = LaunchKind::ros1Xml;
  std::vector<StaticPublisher> publishers;  // in file order
};

// Whether `text` is a launch file: false, with `error` empty, when it is
// none (so that another reader may try it); false with one line in
// `error` for a launch file whose static_transform_publisher cannot be
// read (what is wrong, and its line). `path` picks among kinds only where
// the content cannot (a .launch.yaml's YAML), and makes a file named as a
// launch file (.launch, .launch.xml, .launch.yaml, .py) one that is
// refused rather than passed on when it cannot be read.
//
// Publishers are read as the ROS tools read them: XML attributes decoded,
// args split as roslaunch and ros2 launch split them (shlex), $(arg x) and
// $(var x) resolved from the file's own <arg>/<let> defaults (anything
// else refused), nodes under an if/unless that is false skipped, and the
// transform parsed as tf's, ROS 1 tf2_ros's or ROS 2 tf2_ros's
// static_transform_publisher parses its argv. Linear in the text's size.
bool readLaunchFile(const std::string& text, const std::string& path,
                    LaunchFile& file, std::string& error);

// The hand-eye's publisher among `file`'s: with `parent` and `child` both
// non-empty, the one publishing exactly that pair; else the only one whose
// child is a camera frame (its name holds "cam" or "optical") and whose
// parent is not. False, with one line naming every publisher found
// (parent -> child, line) and asking for --hand-eye-frames PARENT CHILD,
// when none or several qualify (at most 20 are listed).
bool chooseHandEyePublisher(const LaunchFile& file, const std::string& parent,
                            const std::string& child, size_t& chosen,
                            std::string& error);

// `text` (a launch file `file` was read from) with publisher `chosen`'s
// args span rewritten: the transform `parentFromChild` in the same
// argument form (numbers as shortestDecimal writes them), then the frames
// and other arguments as written; every byte outside the span kept.
std::string withTransform(const std::string& text, const LaunchFile& file,
                          size_t chosen, const Rigid3d& parentFromChild);

// A complete launch file of `kind` that runs one static_transform_publisher
// named `nodeName` (made a valid ROS name: other characters '_') from
// `parent` to `child`, which ROS can launch as it is:
// ROS 1 with tf2_ros's x y z qx qy qz qw parent child, ROS 2 with the named
// --x ... --child-frame-id options. Every name is escaped for each layer
// that reads it (XML or YAML, ros2 launch's substitutions, shlex, Python
// literals), so that it reaches the program as it is and runs nothing.
std::string launchFileText(LaunchKind kind, const std::string& parent,
                           const std::string& child,
                           const Rigid3d& parentFromChild,
                           const std::string& nodeName);
