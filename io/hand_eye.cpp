#include <Eigen/Geometry>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/rotation.h"
#include "io/hand_eye_formats.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"
#include "io/storage.h"
#include "io/text.h"

namespace {

// A lookup of a key that is not there gives a node whose type cannot be
// asked for; IsDefined can be.
bool isMap(const YAML::Node& node) { return node.IsDefined() && node.IsMap(); }

double numberAt(const YAML::Node& map, const char* key,
                const std::string& where) {
  double value = 0;
  if (!isMap(map) || !map[key] || !finiteNumber(map[key], value))
    throw HandEyeRefusal{where + " has no number " + key};
  return value;
}

}  // namespace

std::vector<double> numbersOf(const YAML::Node& list, size_t count,
                              const std::string& what) {
  std::vector<double> values;
  // A flat list, or a list of one-element rows (ViSP, OpenCV matrices).
  if (list.IsDefined() && list.IsSequence()) {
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

// ---------------------------------------------------------------------------
// Where each number of the transform sits in a document, so that a fitted
// file is the file read with only those numbers replaced.

// What a number of the transform is: translation, quaternion, rotation
// vector, roll-pitch-yaw (Rz(yaw) Ry(pitch) Rx(roll), radians), an element
// of a 4 x 4 matrix (row order), or the file's mount word.
enum class Component {
  tx,
  ty,
  tz,
  qw,
  qx,
  qy,
  qz,
  rx,
  ry,
  rz,
  roll,
  pitch,
  yaw,
  matrix,
  onHand,           // a YAML boolean: true for a camera on the gripper
  calibrationType,  // easy_handeye2's eye_in_hand or eye_on_base
};

// A map key, or a sequence index (index >= 0).
struct Step {
  std::string key;
  int index = -1;
};
using Path = std::vector<Step>;

struct Slot {
  Path path;
  Component part;
  int element = 0;  // of the matrix, row order
};

Path operator+(Path path, const char* key) {
  path.push_back({key, -1});
  return path;
}

Path operator+(Path path, int index) {
  path.push_back({"", index});
  return path;
}

YAML::Node undefinedNode() { return YAML::Node(YAML::NodeType::Undefined); }

YAML::Node nodeAt(const YAML::Node& node, const Path& path, size_t from = 0) {
  if (!node.IsDefined()) return undefinedNode();
  if (from == path.size()) return node;
  const Step& step = path[from];
  if (step.index >= 0) {
    if (!node.IsSequence() || static_cast<size_t>(step.index) >= node.size())
      return undefinedNode();
    return nodeAt(node[static_cast<size_t>(step.index)], path, from + 1);
  }
  if (!node.IsMap()) return undefinedNode();
  return nodeAt(node[step.key], path, from + 1);
}

std::string pathText(const Path& path) {
  std::string text;
  for (const Step& step : path) {
    if (step.index >= 0) {
      text += "[" + std::to_string(step.index) + "]";
    } else {
      text += (text.empty() ? "" : ".") + step.key;
    }
  }
  return text;
}

// Reads the numbers of one layout from `root`, noting where each is.
struct Reader {
  const YAML::Node& root;
  std::vector<Slot>& slots;

  // The number under `key` of the map at `map`.
  double at(const Path& map, const char* key, Component part) {
    const double value = numberAt(nodeAt(root, map), key, pathText(map));
    slots.push_back({map + key, part});
    return value;
  }

  // The `count` numbers of the list at `list` (flat, or rows of one), the
  // k-th being parts[k] (or element k of a matrix).
  std::vector<double> list(const Path& list, size_t count,
                           const std::string& what,
                           const std::vector<Component>& parts) {
    const YAML::Node node = nodeAt(root, list);
    const std::vector<double> values = numbersOf(node, count, what);
    for (size_t k = 0; k < count; ++k) {
      Path at = list + static_cast<int>(k);
      if (node[k].IsSequence()) at = at + 0;
      if (parts.empty()) {
        slots.push_back({at, Component::matrix, static_cast<int>(k)});
      } else {
        slots.push_back({at, parts[k]});
      }
    }
    return values;
  }

  // The map at `map` holds numbers x, y and z: notes them as `parts`
  // without reading them (a copy of the transform its tool writes too).
  void alsoAt(const Path& map, const char* const (&keys)[3], Component a,
              Component b, Component c) {
    const YAML::Node node = nodeAt(root, map);
    const Component parts[3] = {a, b, c};
    double value = 0;
    for (int k = 0; k < 3; ++k)
      if (!isMap(node) || !finiteNumber(node[keys[k]], value)) return;
    for (int k = 0; k < 3; ++k) slots.push_back({map + keys[k], parts[k]});
  }
};

Rigid3d poseOf(const cv::Matx33d& rotation, double x, double y, double z) {
  return {rotation, {x, y, z}};
}

// tf's key set x y z qx qy qz qw, in the map at `map`.
Rigid3d xyzQuaternion(Reader& r, const Path& map) {
  const double x = r.at(map, "x", Component::tx),
               y = r.at(map, "y", Component::ty),
               z = r.at(map, "z", Component::tz);
  const double qx = r.at(map, "qx", Component::qx),
               qy = r.at(map, "qy", Component::qy),
               qz = r.at(map, "qz", Component::qz),
               qw = r.at(map, "qw", Component::qw);
  return poseOf(fromQuaternion(qw, qx, qy, qz), x, y, z);
}

// ---------------------------------------------------------------------------
// Scalars as YAML 1.1 reads them: the Python tools write and read these
// files with PyYAML.

bool isPlain(const YAML::Node& node) { return node.Tag() == "?"; }

// A boolean as PyYAML resolves one: its resolver's eighteen words, plain
// (a quoted "true" is a string), or any case under an explicit !!bool. "y"
// and "n" are strings to PyYAML, though YAML 1.1's type list names them.
bool yaml11Bool(const YAML::Node& node, bool& value) {
  if (!node || !node.IsScalar()) return false;
  std::string word = node.Scalar();
  if (node.Tag() == "tag:yaml.org,2002:bool") {
    for (char& c : word)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (!isPlain(node)) {
    return false;
  }
  for (const char* t :
       {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
    if (word == t) return value = true;
  for (const char* f :
       {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})
    if (word == f) {
      value = false;
      return true;
    }
  return false;
}

// The frame name under `key` of `map` (empty where there is none).
std::string frameAt(const YAML::Node& map, const char* key,
                    const std::string& where) {
  const YAML::Node node = isMap(map) ? map[key] : undefinedNode();
  if (!node || node.IsNull()) return "";
  const std::string name = where.empty() ? key : where + "." + key;
  if (!node.IsScalar()) throw HandEyeRefusal{name + " is not a frame name"};
  if (!isValidUtf8(node.Scalar()))
    throw HandEyeRefusal{name + " is not UTF-8 text"};
  return node.Scalar();
}

// ---------------------------------------------------------------------------
// The layouts.

// easy_handeye (ROS 1). Since 2020: parameters (eye_on_hand, the four
// frames, namespace, move_group, ...) and transformation. From 2017 to
// 2020 the same keys flat at the top (yaml.dump's flow style for the
// transformation until 2019); before June 2017 the frames were
// base_link_frame or tool_frame and optical_origin_frame.
bool readEasyHandeye(const YAML::Node& root, HandEye& h,
                     std::vector<Slot>& slots) {
  const YAML::Node parameters = root["parameters"];
  const bool nested = isMap(parameters) && parameters["eye_on_hand"];
  if (!root["transformation"] || (!nested && !root["eye_on_hand"]))
    return false;
  h.format = HandEyeFormat::easyHandeye;
  h.unit = "m";
  const YAML::Node params = nested ? parameters : root;
  const Path at = nested ? Path{{"parameters"}} : Path{};
  const std::string where = nested ? "parameters" : "";
  bool onHand = false;
  if (!yaml11Bool(params["eye_on_hand"], onHand))
    throw HandEyeRefusal{pathText(at + "eye_on_hand") +
                         " is neither true nor false (true/false, yes/no or "
                         "on/off)"};
  slots.push_back({at + "eye_on_hand", Component::onHand});
  h.mount = onHand ? Mount::eyeInHand : Mount::eyeToHand;
  h.parentFrame = frameAt(
      params, onHand ? "robot_effector_frame" : "robot_base_frame", where);
  if (h.parentFrame.empty() && !nested)
    h.parentFrame =
        frameAt(params, onHand ? "tool_frame" : "base_link_frame", where);
  h.childFrame = frameAt(params, "tracking_base_frame", where);
  if (h.childFrame.empty() && !nested)
    h.childFrame = frameAt(params, "optical_origin_frame", where);
  Reader r{root, slots};
  h.parentFromCamera = xyzQuaternion(r, {{"transformation"}});
  return true;
}

// easy_handeye2 (ROS 2), rosidl's message_to_yaml of HandeyeCalibration:
// parameters (name, calibration_type, the four frames, ...) and transform
// (translation x y z, rotation x y z w). Before August 2023 a boolean
// eye_in_hand stood where calibration_type stands.
bool readEasyHandeye2(const YAML::Node& root, HandEye& h,
                      std::vector<Slot>& slots) {
  const YAML::Node parameters = root["parameters"];
  if (!root["transform"] || !isMap(parameters) ||
      (!parameters["calibration_type"] && !parameters["eye_in_hand"]))
    return false;
  h.format = HandEyeFormat::easyHandeye2;
  h.unit = "m";
  bool onHand = false;
  if (parameters["calibration_type"]) {
    const YAML::Node type = parameters["calibration_type"];
    const std::string word = type.IsScalar() ? type.Scalar() : "";
    if (word != "eye_in_hand" && word != "eye_on_base")
      throw HandEyeRefusal{
          "parameters.calibration_type is neither eye_in_hand nor "
          "eye_on_base"};
    onHand = word == "eye_in_hand";
    slots.push_back(
        {{{"parameters"}, {"calibration_type"}}, Component::calibrationType});
  } else {
    if (!yaml11Bool(parameters["eye_in_hand"], onHand))
      throw HandEyeRefusal{
          "parameters.eye_in_hand is neither true nor false (true/false, "
          "yes/no or on/off)"};
    slots.push_back({{{"parameters"}, {"eye_in_hand"}}, Component::onHand});
  }
  h.mount = onHand ? Mount::eyeInHand : Mount::eyeToHand;
  h.parentFrame =
      frameAt(parameters, onHand ? "robot_effector_frame" : "robot_base_frame",
              "parameters");
  h.childFrame = frameAt(parameters, "tracking_base_frame", "parameters");
  const YAML::Node transform = root["transform"];
  if (!isMap(transform) || !transform["translation"] || !transform["rotation"])
    throw HandEyeRefusal{"transform has no translation and rotation"};
  Reader r{root, slots};
  const Path t = {{"transform"}, {"translation"}};
  const Path q = {{"transform"}, {"rotation"}};
  const double w = r.at(q, "w", Component::qw), x = r.at(q, "x", Component::qx),
               y = r.at(q, "y", Component::qy), z = r.at(q, "z", Component::qz);
  const cv::Matx33d rotation = fromQuaternion(w, x, y, z);
  h.parentFromCamera =
      poseOf(rotation, r.at(t, "x", Component::tx), r.at(t, "y", Component::ty),
             r.at(t, "z", Component::tz));
  return true;
}

// ViSP's pose vector (vpPoseVector::saveYAML): rows: 6, cols: 1 and data,
// t then theta-u (the rotation vector), metres and radians.
bool readVisp(const YAML::Node& root, HandEye& h, std::vector<Slot>& slots) {
  if (!root["rows"] || !root["cols"] || !root["data"]) return false;
  h.format = HandEyeFormat::visp;
  h.unit = "m";
  const YAML::Node rows = root["rows"], cols = root["cols"];
  if (!rows.IsScalar() || rows.Scalar() != "6" || !cols.IsScalar() ||
      cols.Scalar() != "1")
    throw HandEyeRefusal{"a ViSP pose vector has rows: 6 and cols: 1"};
  Reader r{root, slots};
  const std::vector<double> v =
      r.list({{"data"}}, 6, "data",
             {Component::tx, Component::ty, Component::tz, Component::rx,
              Component::ry, Component::rz});
  h.parentFromCamera =
      poseOf(rotationFromRotationVector({v[3], v[4], v[5]}), v[0], v[1], v[2]);
  return true;
}

// industrial_calibration's ExtrinsicHandEyeResult (yaml-cpp's emitter).
// Since 1.2: camera_mount_to_camera (x y z qw qx qy qz), with copies as
// camera_mount_to_camera_rpy and _pos. In 1.0 and 1.1 only those two:
// _pos {x, y, z} and _rpy {x: roll, y: pitch, z: yaw}, Eigen's
// eulerAngles(2, 1, 0) reversed, so Rz(z) Ry(y) Rx(x) as URDF's rpy (the
// library's own reader of _rpy turns its x and z about each other's axes;
// this is what the writer wrote). Its predecessor robot_cal_tools wrote
// the whole pose under _pos (late 2020 to May 2021).
bool readIndustrial(const YAML::Node& root, HandEye& h,
                    std::vector<Slot>& slots) {
  const YAML::Node pose = root["camera_mount_to_camera"];
  const YAML::Node pos = root["camera_mount_to_camera_pos"];
  const YAML::Node rpy = root["camera_mount_to_camera_rpy"];
  if (!pose && !pos) return false;
  h.format = HandEyeFormat::industrialCalibration;
  h.unit = "m";
  Reader r{root, slots};
  const char* const xyz[3] = {"x", "y", "z"};
  if (pose && pose.IsSequence()) {
    const std::vector<double> v =
        r.list({{"camera_mount_to_camera"}}, 7,
               "camera_mount_to_camera (x y z qw qx qy qz)",
               {Component::tx, Component::ty, Component::tz, Component::qw,
                Component::qx, Component::qy, Component::qz});
    h.parentFromCamera =
        poseOf(fromQuaternion(v[3], v[4], v[5], v[6]), v[0], v[1], v[2]);
  } else if (pose) {
    h.parentFromCamera = xyzQuaternion(r, {{"camera_mount_to_camera"}});
    r.alsoAt({{"camera_mount_to_camera_pos"}}, xyz, Component::tx,
             Component::ty, Component::tz);
  } else if (isMap(pos) && pos["qw"]) {
    h.parentFromCamera = xyzQuaternion(r, {{"camera_mount_to_camera_pos"}});
  } else {
    if (!rpy)
      throw HandEyeRefusal{
          "camera_mount_to_camera_pos without camera_mount_to_camera_rpy"};
    const Path t = {{"camera_mount_to_camera_pos"}};
    const Path a = {{"camera_mount_to_camera_rpy"}};
    const double x = r.at(t, "x", Component::tx),
                 y = r.at(t, "y", Component::ty),
                 z = r.at(t, "z", Component::tz);
    const double roll = r.at(a, "x", Component::roll),
                 pitch = r.at(a, "y", Component::pitch),
                 yaw = r.at(a, "z", Component::yaw);
    h.parentFromCamera =
        poseOf(rotationFromEulerZyx(yaw, pitch, roll), x, y, z);
    return true;
  }
  r.alsoAt({{"camera_mount_to_camera_rpy"}}, xyz, Component::roll,
           Component::pitch, Component::yaw);
  return true;
}

// A length unit as a rig file names one (io/rig.cpp): a short word of
// letters, digits and '_'.
bool isUnitName(const std::string& name) {
  bool plain = !name.empty() && name.size() <= 16 && isValidUtf8(name);
  for (const char c : name)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                      static_cast<unsigned char>(c) >= 0x80);
  return plain;
}

// This tool's own: translation [x, y, z] and one of quaternion_xyzw,
// rotation_vector or matrix (4 x 4, row order), in `unit` (m by default).
bool readPlain(const YAML::Node& root, HandEye& h, std::vector<Slot>& slots) {
  const YAML::Node q = root["quaternion_xyzw"];
  const YAML::Node rv = root["rotation_vector"];
  const YAML::Node m = root["matrix"];
  if (!root["translation"] && !m) return false;
  h.format = HandEyeFormat::plain;
  h.unit = "m";
  if (root["unit"]) {
    const YAML::Node unit = root["unit"];
    if (!unit.IsScalar() || !isUnitName(unit.Scalar()))
      throw HandEyeRefusal{
          "unit: expected a short name such as m or mm (letters)"};
    h.unit = unit.Scalar();
  }
  if ((q ? 1 : 0) + (rv ? 1 : 0) + (m ? 1 : 0) != 1)
    throw HandEyeRefusal{
        "give one of quaternion_xyzw, rotation_vector or matrix"};
  Reader r{root, slots};
  if (m) {
    std::vector<double> v;
    if (m.IsSequence() && m.size() == 4 && m[0].IsSequence() &&
        m[0].size() != 1) {
      for (int row = 0; row < 4; ++row) {
        const YAML::Node line = m[row];
        if (!line.IsSequence() || line.size() != 4)
          throw HandEyeRefusal{"matrix (4 x 4) is not 16 numbers"};
        for (int c = 0; c < 4; ++c) {
          double value = 0;
          if (!finiteNumber(line[c], value))
            throw HandEyeRefusal{
                "matrix (4 x 4) holds something other than numbers"};
          v.push_back(value);
          slots.push_back(
              {Path{{"matrix"}} + row + c, Component::matrix, row * 4 + c});
        }
      }
    } else {
      v = r.list({{"matrix"}}, 16, "matrix (4 x 4)", {});
    }
    // The last row is the constant 0 0 0 1: not a number to write.
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [](const Slot& s) {
                                 return s.part == Component::matrix &&
                                        s.element >= 12;
                               }),
                slots.end());
    const cv::Matx33d rotation(v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9],
                               v[10]);
    if (!isRotation(rotation, 1e-6) || v[12] != 0 || v[13] != 0 || v[14] != 0 ||
        v[15] != 1)
      throw HandEyeRefusal{"the matrix is not a rigid transform"};
    h.parentFromCamera = poseOf(rotation, v[3], v[7], v[11]);
    if (root["translation"]) {
      const std::vector<double> t =
          r.list({{"translation"}}, 3, "translation",
                 {Component::tx, Component::ty, Component::tz});
      if (cv::norm(cv::Vec3d(t[0], t[1], t[2]) -
                   h.parentFromCamera.translation) > 0)
        throw HandEyeRefusal{"translation and the matrix's differ"};
    }
    return true;
  }
  const std::vector<double> t =
      r.list({{"translation"}}, 3, "translation",
             {Component::tx, Component::ty, Component::tz});
  if (q) {
    const std::vector<double> v =
        r.list({{"quaternion_xyzw"}}, 4, "quaternion_xyzw",
               {Component::qx, Component::qy, Component::qz, Component::qw});
    h.parentFromCamera =
        poseOf(fromQuaternion(v[3], v[0], v[1], v[2]), t[0], t[1], t[2]);
  } else {
    const std::vector<double> v =
        r.list({{"rotation_vector"}}, 3, "rotation_vector",
               {Component::rx, Component::ry, Component::rz});
    h.parentFromCamera = poseOf(rotationFromRotationVector({v[0], v[1], v[2]}),
                                t[0], t[1], t[2]);
  }
  return true;
}

bool readLayout(const YAML::Node& root, HandEye& h, std::vector<Slot>& slots) {
  return readEasyHandeye(root, h, slots) || readEasyHandeye2(root, h, slots) ||
         readVisp(root, h, slots) || readIndustrial(root, h, slots) ||
         readPlain(root, h, slots);
}

// ---------------------------------------------------------------------------
// The text as YAML: lines that are not YAML made comments in place, so that
// every position stays that of the file.

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// ViSP's layout: "rows:", "cols:" and "data:" each at the start of a line.
// Every other line above "data:" is header, which ViSP's loader skips.
bool vispView(const std::string& text, std::string& view) {
  std::vector<size_t> header;
  bool rows = false, cols = false, data = false;
  for (size_t at = 0; at < text.size() && !data;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (startsWith(text, at, "rows:")) {
      rows = true;
    } else if (startsWith(text, at, "cols:")) {
      cols = true;
    } else if (startsWith(text, at, "data:")) {
      data = true;
    } else if (text.find_first_not_of(" \t\r", at) < end &&
               text[text.find_first_not_of(" \t\r", at)] != '#') {
      header.push_back(at);
    }
    at = end + 1;
  }
  if (!rows || !cols || !data) return false;
  view = text;
  for (const size_t at : header) view[at] = '#';
  return true;
}

std::string yamlView(const std::string& text, HandEyeFormat format) {
  std::string view;
  if (format == HandEyeFormat::visp && vispView(text, view)) return view;
  view = text;
  // OpenCV's "%YAML:1.0", which YAML 1.2 parsers refuse as a directive.
  if (startsWith(view, 0, "%YAML:")) view[0] = '#';
  return view;
}

bool parseView(const std::string& view, YAML::Node& root) {
  if (nestingDepth(view) > kMaxNestingDepth) return false;
  try {
    root = YAML::Load(view);
  } catch (const YAML::Exception&) {
    return false;
  }
  return root.IsMap();
}

// ---------------------------------------------------------------------------
// Writing.

// A double as PyYAML writes a float: repr (the shortest text that reads
// back), with ".0" where repr has no point, since YAML 1.1 reads "1e-05"
// and "1" as no float.
std::string pythonFloat(double value) {
  std::string text = shortestDecimal(value);
  if (text.find('.') == std::string::npos) {
    const size_t e = text.find('e');
    if (e == std::string::npos) {
      text += ".0";
    } else {
      text.insert(e, ".0");
    }
  }
  return text;
}

bool isPythonFormat(HandEyeFormat format) {
  return format == HandEyeFormat::easyHandeye ||
         format == HandEyeFormat::easyHandeye2;
}

// `text` as a YAML scalar that every reader (yaml-cpp, PyYAML) reads back as
// the same string: plain for a tf-like name that no reader could take for
// another type, else double-quoted with escapes. Throws HandEyeRefusal for
// text that is not UTF-8.
std::string yamlString(const std::string& text) {
  if (!isValidUtf8(text))
    throw HandEyeRefusal{"the name \"" + text + "\" is not UTF-8 text"};
  bool plain =
      !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) ||
                        text[0] == '_' || text[0] == '/');
  for (const char c : text)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                      c == '/' || c == '.' || c == '-');
  std::string lower;
  for (const char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word :
       {"y", "n", "yes", "no", "true", "false", "on", "off", "null"})
    plain = plain && lower != word;
  if (plain) return text;
  std::string quoted = "\"";
  char code[12];
  for (size_t k = 0; k < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c == '\n') {
        quoted += "\\n";
      } else if (c == '\t') {
        quoted += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(code, sizeof(code), "\\x%02X", c);
        quoted += code;
      } else {
        quoted += static_cast<char>(c);
      }
      ++k;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned long point = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t j = 1; j < length; ++j)
      point = (point << 6) | (static_cast<unsigned char>(text[k + j]) & 0x3F);
    // C1 controls, YAML 1.1's line breaks (NEL, LS, PS) and the BOM and
    // non-characters PyYAML refuses as unprintable: escaped.
    if (point <= 0x9F || point == 0x2028 || point == 0x2029 ||
        point == 0xFEFF || point == 0xFFFE || point == 0xFFFF) {
      std::snprintf(code, sizeof(code), "\\u%04lX", point);
      quoted += code;
    } else {
      quoted.append(text, k, length);
    }
    k += length;
  }
  return quoted + "\"";
}

// The numbers of a pose, each as every layout's parts name it.
struct PoseNumbers {
  cv::Vec3d t;
  cv::Vec4d q;  // w x y z
  cv::Vec3d rotationVector, rollPitchYaw;
  cv::Matx33d rotation;
};

// Roll, pitch, yaw as industrial_calibration writes them: Eigen's
// eulerAngles(2, 1, 0) (yaw in [0, pi]), reversed.
cv::Vec3d eigenRollPitchYaw(const cv::Matx33d& rotation) {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rotation(r, c);
  const Eigen::Vector3d zyx = m.eulerAngles(2, 1, 0);
  return {zyx[2], zyx[1], zyx[0]};
}

PoseNumbers numbersOfPose(const Rigid3d& pose) {
  return {pose.translation, quaternionFromRotation(pose.rotation),
          rotationVectorFromRotation(pose.rotation),
          eigenRollPitchYaw(pose.rotation), pose.rotation};
}

// The text of `slot` for pose `p` and mount `mount`.
std::string slotText(const Slot& slot, const PoseNumbers& p,
                     const std::optional<Mount>& mount, bool python) {
  const auto number = [python](double v) {
    return python ? pythonFloat(v) : shortestDecimal(v);
  };
  switch (slot.part) {
    case Component::tx:
      return number(p.t[0]);
    case Component::ty:
      return number(p.t[1]);
    case Component::tz:
      return number(p.t[2]);
    case Component::qw:
      return number(p.q[0]);
    case Component::qx:
      return number(p.q[1]);
    case Component::qy:
      return number(p.q[2]);
    case Component::qz:
      return number(p.q[3]);
    case Component::rx:
      return number(p.rotationVector[0]);
    case Component::ry:
      return number(p.rotationVector[1]);
    case Component::rz:
      return number(p.rotationVector[2]);
    case Component::roll:
      return number(p.rollPitchYaw[0]);
    case Component::pitch:
      return number(p.rollPitchYaw[1]);
    case Component::yaw:
      return number(p.rollPitchYaw[2]);
    case Component::matrix: {
      const int row = slot.element / 4, c = slot.element % 4;
      return number(c == 3 ? p.t[row] : p.rotation(row, c));
    }
    case Component::onHand:
      return mount == Mount::eyeInHand ? "true" : "false";
    case Component::calibrationType:
      return mount == Mount::eyeInHand ? "eye_in_hand" : "eye_on_base";
  }
  return "";
}

bool isMountWord(Component part) {
  return part == Component::onHand || part == Component::calibrationType;
}

// Whether `text` reads as `h`'s format with `h`'s pose (the translation to
// the bit, the rotation within rounding) and mount.
bool readsAs(const std::string& text, const HandEye& h,
             const std::optional<Mount>& mount) {
  YAML::Node root;
  HandEye again;
  std::vector<Slot> slots;
  try {
    if (!parseView(yamlView(text, h.format), root) ||
        !readLayout(root, again, slots))
      return false;
  } catch (const HandEyeRefusal&) {
    return false;
  } catch (const YAML::Exception&) {
    return false;
  }
  return again.format == h.format && again.mount == mount &&
         again.parentFromCamera.translation == h.parentFromCamera.translation &&
         cv::norm(again.parentFromCamera.rotation - h.parentFromCamera.rotation,
                  cv::NORM_INF) <= 1e-9;
}

bool samePath(const Path& a, const Path& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].index != b[k].index || a[k].key != b[k].key) return false;
  return true;
}

// The parsed tree again, with the slots' scalars replaced: comments and
// anchors are lost, every key and value kept.
void emitNode(YAML::Emitter& out, const YAML::Node& node, const Path& path,
              const std::vector<std::pair<Path, std::string>>& values) {
  for (const auto& value : values)
    if (samePath(value.first, path)) {
      out << value.second;
      return;
    }
  const std::string& tag = node.Tag();
  const std::string core = "tag:yaml.org,2002:";
  if (!tag.empty() && tag != "?" && tag != "!") {
    if (tag.compare(0, core.size(), core) == 0) {
      out << YAML::SecondaryTag(tag.substr(core.size()));
    } else {
      out << YAML::VerbatimTag(tag);
    }
  }
  if (node.IsMap()) {
    out << (node.Style() == YAML::EmitterStyle::Flow ? YAML::Flow : YAML::Block)
        << YAML::BeginMap;
    for (const auto& entry : node) {
      out << YAML::Key;
      emitNode(out, entry.first, {}, {});
      out << YAML::Value;
      const std::string key =
          entry.first.IsScalar() ? entry.first.Scalar() : std::string("\n");
      emitNode(out, entry.second, path + key.c_str(), values);
    }
    out << YAML::EndMap;
  } else if (node.IsSequence()) {
    out << (node.Style() == YAML::EmitterStyle::Flow ? YAML::Flow : YAML::Block)
        << YAML::BeginSeq;
    for (size_t k = 0; k < node.size(); ++k)
      emitNode(out, node[k], path + static_cast<int>(k), values);
    out << YAML::EndSeq;
  } else if (node.IsScalar()) {
    if (tag == "!") out << YAML::DoubleQuoted;
    out << node.Scalar();
  } else {
    out << YAML::Null;
  }
}

// `h.text` with the slots' numbers replaced; false where the text is not
// the layout of `h.format` any more, or neither way gives a text that
// reads back as `h`.
bool keptText(const HandEye& h, std::string& out) {
  YAML::Node root;
  HandEye read;
  std::vector<Slot> slots;
  try {
    if (!parseView(yamlView(h.text, h.format), root) ||
        !readLayout(root, read, slots) || read.format != h.format)
      return false;
  } catch (const HandEyeRefusal&) {
    return false;
  } catch (const YAML::Exception&) {
    return false;
  }
  const std::optional<Mount> mount = h.mount ? h.mount : read.mount;
  // A layout without a mount word reads back without one.
  const bool hasWord =
      std::any_of(slots.begin(), slots.end(),
                  [](const Slot& slot) { return isMountWord(slot.part); });
  const std::optional<Mount> readMount = hasWord ? mount : read.mount;
  PoseNumbers p = numbersOfPose(h.parentFromCamera);
  // The quaternion's sign nearest the file's, so that a small correction
  // reads as one.
  cv::Vec4d old(0, 0, 0, 0);
  for (const Slot& slot : slots) {
    double value = 0;
    const int k = slot.part == Component::qw   ? 0
                  : slot.part == Component::qx ? 1
                  : slot.part == Component::qy ? 2
                  : slot.part == Component::qz ? 3
                                               : -1;
    if (k >= 0 && finiteNumber(nodeAt(root, slot.path), value)) old[k] = value;
  }
  if (old.dot(p.q) < 0) p.q = -p.q;
  const bool python = isPythonFormat(h.format);
  std::vector<std::pair<Path, std::string>> values;
  for (const Slot& slot : slots) {
    if (isMountWord(slot.part) && mount == read.mount) continue;
    values.push_back({slot.path, slotText(slot, p, mount, python)});
  }

  // In place: each number's scalar where the parser saw it, checked to be
  // that scalar's text before it is replaced.
  const size_t base = startsWith(h.text, 0, "\xEF\xBB\xBF") ? 3 : 0;
  std::vector<std::pair<size_t, size_t>> spans;  // position, length
  bool located = true;
  for (const auto& value : values) {
    const YAML::Node node = nodeAt(root, value.first);
    const YAML::Mark mark = node.Mark();
    if (!node.IsScalar() || !isPlain(node) || mark.is_null() || mark.pos < 0) {
      located = false;
      break;
    }
    const size_t at = base + static_cast<size_t>(mark.pos);
    const std::string& scalar = node.Scalar();
    if (scalar.empty() || h.text.compare(at, scalar.size(), scalar) != 0) {
      located = false;
      break;
    }
    spans.push_back({at, scalar.size()});
  }
  if (located) {
    std::vector<size_t> order(spans.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return spans[a].first > spans[b].first;
    });
    std::string text = h.text;
    for (size_t k = 0; k < order.size(); ++k) {
      const auto& span = spans[order[k]];
      if (k > 0 && span.first + span.second > spans[order[k - 1]].first) {
        located = false;  // one scalar for two numbers (an alias)
        break;
      }
      text.replace(span.first, span.second, values[order[k]].second);
    }
    if (located && readsAs(text, h, readMount)) {
      out = text;
      return true;
    }
  }
  YAML::Emitter emitter;
  emitNode(emitter, root, {}, values);
  if (!emitter.good()) return false;
  std::string text = emitter.c_str();
  text += "\n";
  if (!readsAs(text, h, readMount)) return false;
  out = text;
  return true;
}

}  // namespace

bool readYamlHandEye(const YAML::Node& root, HandEye& h) {
  std::vector<Slot> slots;
  return readLayout(root, h, slots);
}

bool readVispText(const std::string& text, HandEye& h) {
  std::string view;
  if (!vispView(text, view)) return false;
  h.format = HandEyeFormat::visp;
  if (nestingDepth(view) > kMaxNestingDepth)
    throw HandEyeRefusal{"nests deeper than " +
                         std::to_string(kMaxNestingDepth) + " levels"};
  YAML::Node root;
  try {
    root = YAML::Load(view);
  } catch (const YAML::Exception& e) {
    throw HandEyeRefusal{std::string("is not YAML below its header: ") +
                         e.what()};
  }
  if (!root.IsMap())
    throw HandEyeRefusal{"is not a map of rows, cols and data"};
  std::vector<std::string> keys;
  for (const auto& entry : root) {
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
      throw HandEyeRefusal{"the key \"" + key + "\" is given twice"};
    keys.push_back(key);
  }
  std::vector<Slot> slots;
  readVisp(root, h, slots);
  // The header the eye-to-hand app writes: "Robot reference to camera
  // frames transformation (rMc)".
  std::string header;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (view[at] != text[at]) header += text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  if (header.find("(rMc)") != std::string::npos) h.mount = Mount::eyeToHand;
  if (header.find("(eMc)") != std::string::npos) h.mount = Mount::eyeInHand;
  return true;
}

std::string yamlHandEyeText(const HandEye& handEye) {
  const HandEyeFormat format = handEye.format;
  const bool yamlFormat = format == HandEyeFormat::easyHandeye ||
                          format == HandEyeFormat::easyHandeye2 ||
                          format == HandEyeFormat::visp ||
                          format == HandEyeFormat::industrialCalibration ||
                          format == HandEyeFormat::plain;
  std::string kept;
  if (yamlFormat && !handEye.text.empty() && keptText(handEye, kept))
    return kept;

  const bool onHand = handEye.mount == Mount::eyeInHand;
  const PoseNumbers p = numbersOfPose(handEye.parentFromCamera);
  const std::string parent =
      yamlString(!handEye.parentFrame.empty() ? handEye.parentFrame
                 : onHand                     ? "tool0"
                                              : "base_link");
  const std::string base = onHand ? "base_link" : parent;
  const std::string effector = onHand ? parent : "tool0";
  const std::string child =
      yamlString(handEye.childFrame.empty() ? "camera_color_optical_frame"
                                            : handEye.childFrame);
  if (format == HandEyeFormat::easyHandeye) {
    // HandeyeCalibration.to_yaml: yaml.dump(..., default_flow_style=False),
    // keys sorted; namespace and marker as its calibrate.launch's defaults.
    const auto n = pythonFloat;
    return std::string("parameters:\n  eye_on_hand: ") +
           (onHand ? "true" : "false") +
           "\n  freehand_robot_movement: false\n  move_group: manipulator\n"
           "  move_group_namespace: /\n  namespace: /easy_handeye_eye_on_" +
           (onHand ? "hand" : "base") + "/\n  robot_base_frame: " + base +
           "\n  robot_effector_frame: " + effector +
           "\n  tracking_base_frame: " + child +
           "\n  tracking_marker_frame: tracking_target\ntransformation:\n"
           "  qw: " +
           n(p.q[0]) + "\n  qx: " + n(p.q[1]) + "\n  qy: " + n(p.q[2]) +
           "\n  qz: " + n(p.q[3]) + "\n  x: " + n(p.t[0]) +
           "\n  y: " + n(p.t[1]) + "\n  z: " + n(p.t[2]) + "\n";
  }
  if (format == HandEyeFormat::easyHandeye2) {
    // message_to_yaml: the message's field order, block style.
    const auto n = pythonFloat;
    return std::string("parameters:\n  name: hand_eye\n  calibration_type: ") +
           (onHand ? "eye_in_hand" : "eye_on_base") +
           "\n  robot_base_frame: " + base +
           "\n  robot_effector_frame: " + effector +
           "\n  tracking_base_frame: " + child +
           "\n  tracking_marker_frame: tracking_target\n"
           "  freehand_robot_movement: true\n  move_group_namespace: /\n"
           "  move_group: manipulator\ntransform:\n  translation:\n    x: " +
           n(p.t[0]) + "\n    y: " + n(p.t[1]) + "\n    z: " + n(p.t[2]) +
           "\n  rotation:\n    x: " + n(p.q[1]) + "\n    y: " + n(p.q[2]) +
           "\n    z: " + n(p.q[3]) + "\n    w: " + n(p.q[0]) + "\n";
  }
  const auto n = shortestDecimal;
  const std::string x = n(p.t[0]), y = n(p.t[1]), z = n(p.t[2]);
  if (format == HandEyeFormat::visp) {
    // vpArray2D::saveYAML without a header, as the eye-in-hand app writes
    // eMc.yaml ("data: " with its space).
    const cv::Vec3d& r = p.rotationVector;
    return "rows: 6\ncols: 1\ndata: \n  - [" + x + "]\n  - [" + y + "]\n  - [" +
           z + "]\n  - [" + n(r[0]) + "]\n  - [" + n(r[1]) + "]\n  - [" +
           n(r[2]) + "]\n";
  }
  if (format == HandEyeFormat::industrialCalibration) {
    // The camera's part of ExtrinsicHandEyeResult (1.2 and later); the
    // solver's costs and target pose are not known here.
    const cv::Vec3d& a = p.rollPitchYaw;
    return "camera_mount_to_camera:\n  x: " + x + "\n  y: " + y +
           "\n  z: " + z + "\n  qw: " + n(p.q[0]) + "\n  qx: " + n(p.q[1]) +
           "\n  qy: " + n(p.q[2]) + "\n  qz: " + n(p.q[3]) +
           "\ncamera_mount_to_camera_rpy:\n  x: " + n(a[0]) +
           "\n  y: " + n(a[1]) + "\n  z: " + n(a[2]) +
           "\ncamera_mount_to_camera_pos:\n  x: " + x + "\n  y: " + y +
           "\n  z: " + z + "\n";
  }
  std::string text = "translation: [" + x + ", " + y + ", " + z +
                     "]\nquaternion_xyzw: [" + n(p.q[1]) + ", " + n(p.q[2]) +
                     ", " + n(p.q[3]) + ", " + n(p.q[0]) + "]\n";
  if (!handEye.unit.empty() && handEye.unit != "m")
    text += "unit: " + yamlString(handEye.unit) + "\n";
  return text;
}
