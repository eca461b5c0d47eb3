#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "geometry/rotation.h"
#include "io/hand_eye_formats.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"
#include "io/storage.h"

namespace {

double numberAt(const YAML::Node& map, const char* key,
                const std::string& where) {
  double value = 0;
  if (!map.IsMap() || !map[key] || !finiteNumber(map[key], value))
    throw HandEyeRefusal{where + " has no number " + key};
  return value;
}

}  // namespace

std::vector<double> numbersOf(const YAML::Node& list, size_t count,
                              const std::string& what) {
  std::vector<double> values;
  // A flat list, or a list of one-element rows (ViSP, OpenCV matrices).
  if (list.IsSequence()) {
    for (const YAML::Node& item : list) {
      const YAML::Node& value =
          item.IsSequence() && item.size() == 1 ? item[0] : item;
      double number = 0;
      if (!finiteNumber(value, number))
        throw HandEyeRefusal{what + " holds something other than numbers"};
      values.push_back(number);
    }
  }
  if (values.size() != count)
    throw HandEyeRefusal{what + " is not " + std::to_string(count) +
                         " numbers"};
  return values;
}

cv::Matx33d fromQuaternion(double w, double x, double y, double z) {
  const double norm = std::sqrt(w * w + x * x + y * y + z * z);
  if (!(std::abs(norm - 1) <= 1e-3))
    throw HandEyeRefusal{"the quaternion is not a rotation (length " +
                         std::to_string(norm) + ")"};
  return rotationFromQuaternion(w, x, y, z);
}

namespace {

Rigid3d poseOf(const cv::Matx33d& rotation, double x, double y, double z) {
  return {rotation, {x, y, z}};
}

// tf's key sets.
Rigid3d xyzQuaternion(const YAML::Node& map, const std::string& where) {
  return poseOf(
      fromQuaternion(numberAt(map, "qw", where), numberAt(map, "qx", where),
                     numberAt(map, "qy", where), numberAt(map, "qz", where)),
      numberAt(map, "x", where), numberAt(map, "y", where),
      numberAt(map, "z", where));
}

std::string text(const YAML::Node& node) {
  return node && node.IsScalar() ? node.Scalar() : "";
}

bool readEasyHandeye(const YAML::Node& root, HandEye& h) {
  if (!root["transformation"] || !root["parameters"] ||
      !root["parameters"]["eye_on_hand"])
    return false;
  h.format = "easy_handeye";
  const std::string onHand = text(root["parameters"]["eye_on_hand"]);
  if (onHand != "true" && onHand != "false")
    throw HandEyeRefusal{"parameters.eye_on_hand is neither true nor false"};
  h.mount = onHand == "true" ? "eye_in_hand" : "eye_to_hand";
  h.parentFrame =
      text(root["parameters"][onHand == "true" ? "robot_effector_frame"
                                               : "robot_base_frame"]);
  h.childFrame = text(root["parameters"]["tracking_base_frame"]);
  h.parentFromCamera = xyzQuaternion(root["transformation"], "transformation");
  return true;
}

bool readEasyHandeye2(const YAML::Node& root, HandEye& h) {
  if (!root["transform"] || !root["parameters"] ||
      !root["parameters"]["calibration_type"])
    return false;
  h.format = "easy_handeye2";
  const std::string type = text(root["parameters"]["calibration_type"]);
  if (type != "eye_in_hand" && type != "eye_on_base")
    throw HandEyeRefusal{
        "parameters.calibration_type is neither eye_in_hand nor "
        "eye_on_base"};
  h.mount = type == "eye_in_hand" ? "eye_in_hand" : "eye_to_hand";
  h.parentFrame =
      text(root["parameters"][type == "eye_in_hand" ? "robot_effector_frame"
                                                    : "robot_base_frame"]);
  h.childFrame = text(root["parameters"]["tracking_base_frame"]);
  const YAML::Node t = root["transform"]["translation"];
  const YAML::Node r = root["transform"]["rotation"];
  if (!t || !r)
    throw HandEyeRefusal{"transform has no translation and rotation"};
  h.parentFromCamera =
      poseOf(fromQuaternion(numberAt(r, "w", "transform.rotation"),
                            numberAt(r, "x", "transform.rotation"),
                            numberAt(r, "y", "transform.rotation"),
                            numberAt(r, "z", "transform.rotation")),
             numberAt(t, "x", "transform.translation"),
             numberAt(t, "y", "transform.translation"),
             numberAt(t, "z", "transform.translation"));
  return true;
}

// ViSP's pose vector: t then theta-u, the rotation vector.
bool readVisp(const YAML::Node& root, HandEye& h) {
  if (!root["rows"] || !root["cols"] || !root["data"]) return false;
  h.format = "visp";
  if (text(root["rows"]) != "6" || text(root["cols"]) != "1")
    throw HandEyeRefusal{"a ViSP pose vector has rows: 6 and cols: 1"};
  const std::vector<double> v = numbersOf(root["data"], 6, "data");
  h.parentFromCamera =
      poseOf(rotationFromRotationVector({v[3], v[4], v[5]}), v[0], v[1], v[2]);
  return true;
}

bool readIndustrial(const YAML::Node& root, HandEye& h) {
  const YAML::Node pose = root["camera_mount_to_camera"];
  if (!pose) return false;
  h.format = "industrial_calibration";
  if (pose.IsSequence()) {
    const std::vector<double> v =
        numbersOf(pose, 7, "camera_mount_to_camera (x y z qw qx qy qz)");
    h.parentFromCamera =
        poseOf(fromQuaternion(v[3], v[4], v[5], v[6]), v[0], v[1], v[2]);
  } else {
    h.parentFromCamera = xyzQuaternion(pose, "camera_mount_to_camera");
  }
  return true;
}

bool readPlain(const YAML::Node& root, HandEye& h) {
  const YAML::Node q = root["quaternion_xyzw"];
  const YAML::Node r = root["rotation_vector"];
  const YAML::Node m = root["matrix"];
  if (!root["translation"] && !m) return false;
  h.format = "plain";
  if ((q ? 1 : 0) + (r ? 1 : 0) + (m ? 1 : 0) != 1)
    throw HandEyeRefusal{
        "give one of quaternion_xyzw, rotation_vector or matrix"};
  if (m) {
    const std::vector<double> v = numbersOf(
        m.IsSequence() && m.size() == 4 && m[0].IsSequence()
            ? [&] {
                YAML::Node flat;
                for (const YAML::Node& row : m)
                  for (const YAML::Node& value : row) flat.push_back(value);
                return flat;
              }()
            : m,
        16, "matrix (4 x 4)");
    const cv::Matx33d rotation(v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9],
                               v[10]);
    if (!isRotation(rotation, 1e-6) || v[12] != 0 || v[13] != 0 || v[14] != 0 ||
        v[15] != 1)
      throw HandEyeRefusal{"the matrix is not a rigid transform"};
    h.parentFromCamera = poseOf(rotation, v[3], v[7], v[11]);
    if (root["translation"]) {
      const std::vector<double> t =
          numbersOf(root["translation"], 3, "translation");
      if (cv::norm(cv::Vec3d(t[0], t[1], t[2]) -
                   h.parentFromCamera.translation) > 0)
        throw HandEyeRefusal{"translation and the matrix's differ"};
    }
    return true;
  }
  const std::vector<double> t =
      numbersOf(root["translation"], 3, "translation");
  if (q) {
    const std::vector<double> v = numbersOf(q, 4, "quaternion_xyzw");
    h.parentFromCamera =
        poseOf(fromQuaternion(v[3], v[0], v[1], v[2]), t[0], t[1], t[2]);
  } else {
    const std::vector<double> v = numbersOf(r, 3, "rotation_vector");
    h.parentFromCamera = poseOf(rotationFromRotationVector({v[0], v[1], v[2]}),
                                t[0], t[1], t[2]);
  }
  return true;
}

}  // namespace

bool readYamlHandEye(const YAML::Node& root, HandEye& h) {
  return readEasyHandeye(root, h) || readEasyHandeye2(root, h) ||
         readVisp(root, h) || readIndustrial(root, h) || readPlain(root, h);
}

std::string yamlHandEyeText(const HandEye& handEye) {
  const std::string& format = handEye.format;
  const bool onHand = handEye.mount == "eye_in_hand";
  const cv::Vec3d& t = handEye.parentFromCamera.translation;
  const cv::Vec4d q = quaternionFromRotation(handEye.parentFromCamera.rotation);
  const cv::Vec3d r =
      rotationVectorFromRotation(handEye.parentFromCamera.rotation);
  const auto n = shortestDecimal;
  const std::string parent = !handEye.parentFrame.empty() ? handEye.parentFrame
                             : onHand                     ? "tool0"
                                                          : "base_link";
  const std::string child =
      handEye.childFrame.empty() ? "camera_optical" : handEye.childFrame;
  const std::string x = n(t[0]), y = n(t[1]), z = n(t[2]);
  const std::string qw = n(q[0]), qx = n(q[1]), qy = n(q[2]), qz = n(q[3]);
  if (format == "easy_handeye")
    return std::string("parameters:\n  eye_on_hand: ") +
           (onHand ? "true\n  robot_effector_frame: "
                   : "false\n  robot_base_frame: ") +
           parent + "\n  tracking_base_frame: " + child +
           "\ntransformation:\n  x: " + x + "\n  y: " + y + "\n  z: " + z +
           "\n  qx: " + qx + "\n  qy: " + qy + "\n  qz: " + qz +
           "\n  qw: " + qw + "\n";
  if (format == "easy_handeye2")
    return std::string("parameters:\n  calibration_type: ") +
           (onHand ? "eye_in_hand\n  robot_effector_frame: "
                   : "eye_on_base\n  robot_base_frame: ") +
           parent + "\n  tracking_base_frame: " + child +
           "\ntransform:\n  translation: {x: " + x + ", y: " + y + ", z: " + z +
           "}\n  rotation: {x: " + qx + ", y: " + qy + ", z: " + qz +
           ", w: " + qw + "}\n";
  if (format == "visp")
    return "rows: 6\ncols: 1\ndata:\n  - [" + x + "]\n  - [" + y + "]\n  - [" +
           z + "]\n  - [" + n(r[0]) + "]\n  - [" + n(r[1]) + "]\n  - [" +
           n(r[2]) + "]\n";
  if (format == "industrial_calibration")
    return "camera_mount_to_camera:\n  x: " + x + "\n  y: " + y +
           "\n  z: " + z + "\n  qw: " + qw + "\n  qx: " + qx + "\n  qy: " + qy +
           "\n  qz: " + qz + "\n";
  return "translation: [" + x + ", " + y + ", " + z + "]\nquaternion_xyzw: [" +
         qx + ", " + qy + ", " + qz + ", " + qw + "]\n";
}
