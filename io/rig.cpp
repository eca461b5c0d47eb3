#include "io/rig.h"

#include <cctype>
#include <cmath>
#include <set>

#include "io/name_table.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"

namespace {

struct DictionaryName {
  const char* name;
  int markers;
};

// In cv::aruco::PredefinedDictionaryType order.
const DictionaryName kDictionaries[] = {
    {"DICT_4X4_50", 50},           {"DICT_4X4_100", 100},
    {"DICT_4X4_250", 250},         {"DICT_4X4_1000", 1000},
    {"DICT_5X5_50", 50},           {"DICT_5X5_100", 100},
    {"DICT_5X5_250", 250},         {"DICT_5X5_1000", 1000},
    {"DICT_6X6_50", 50},           {"DICT_6X6_100", 100},
    {"DICT_6X6_250", 250},         {"DICT_6X6_1000", 1000},
    {"DICT_7X7_50", 50},           {"DICT_7X7_100", 100},
    {"DICT_7X7_250", 250},         {"DICT_7X7_1000", 1000},
    {"DICT_ARUCO_ORIGINAL", 1024}, {"DICT_APRILTAG_16h5", 30},
    {"DICT_APRILTAG_25h9", 35},    {"DICT_APRILTAG_36h10", 2320},
    {"DICT_APRILTAG_36h11", 587}};

const std::pair<RotationDirection, const char*> kRotationNames[] = {
    {RotationDirection::worldToGripper, "world_to_gripper"},
    {RotationDirection::gripperToWorld, "gripper_to_world"}};

const std::pair<QuaternionOrder, const char*> kQuaternionOrderNames[] = {
    {QuaternionOrder::wxyz, "wxyz"}, {QuaternionOrder::xyzw, "xyzw"}};

const std::pair<Mount, const char*> kMountNames[] = {
    {Mount::eyeToHand, "eye_to_hand"}, {Mount::eyeInHand, "eye_in_hand"}};

// Empty: auto.
const std::pair<std::optional<ErrorMeasure>, const char*> kErrorMeasureNames[] =
    {{ErrorMeasure::table, "table"},
     {ErrorMeasure::sight, "sight"},
     {ErrorMeasure::tag, "tag"},
     {std::nullopt, "auto"}};

}  // namespace

Rig defaultRig() {
  Rig rig;
  rig.dictionary = "DICT_4X4_50";
  rig.markerSide = 0.05;
  rig.tagOffset = {0.087, 0.032, 0};
  rig.tableHeight = 0.61;
  rig.unit = "m";
  rig.errorMeasure = std::nullopt;
  rig.mount = Mount::eyeToHand;
  for (const std::string& key : rigKeys()) rig.source[key] = "default";
  return rig;
}

const std::vector<std::string>& rigKeys() {
  static const std::vector<std::string> keys = {
      "dictionary",       "marker_side",    "tag_id",        "tag_offset",
      "table_height",     "unit",           "rotation",      "pose_inverted",
      "quaternion_order", "position_scale", "error_measure", "mount",
      "image_width",      "image_height"};
  return keys;
}

int dictionaryIndex(const std::string& name) {
  for (size_t k = 0; k < std::size(kDictionaries); ++k)
    if (name == kDictionaries[k].name) return static_cast<int>(k);
  return -1;
}

int dictionaryMarkerCount(int index) { return kDictionaries[index].markers; }

int dictionaryCount() { return static_cast<int>(std::size(kDictionaries)); }

std::string dictionaryName(int index) { return kDictionaries[index].name; }

std::string errorMeasureName(const std::optional<ErrorMeasure>& measure) {
  return nameIn(kErrorMeasureNames, measure);
}

std::string errorMeasureName(ErrorMeasure measure) {
  return errorMeasureName(std::optional<ErrorMeasure>(measure));
}

bool parseErrorMeasure(const std::string& name,
                       std::optional<ErrorMeasure>& measure) {
  const auto found = valueIn(kErrorMeasureNames, name);
  if (found) measure = *found;
  return found.has_value();
}

double metresPerUnit(const std::string& unit) {
  return unit == "m"    ? 1
         : unit == "cm" ? 0.01
         : unit == "mm" ? 0.001
         : unit == "in" ? 0.0254
                        : 0;
}

std::string mountName(Mount mount) { return nameIn(kMountNames, mount); }

bool parseMount(const std::string& name, Mount& mount) {
  const auto found = valueIn(kMountNames, name);
  if (found) mount = *found;
  return found.has_value();
}

std::string rotationName(RotationDirection rotation) {
  return nameIn(kRotationNames, rotation);
}

bool parseRotation(const std::string& name, RotationDirection& rotation) {
  const auto found = valueIn(kRotationNames, name);
  if (found) rotation = *found;
  return found.has_value();
}

std::string quaternionOrderName(QuaternionOrder order) {
  return nameIn(kQuaternionOrderNames, order);
}

bool parseQuaternionOrder(const std::string& name, QuaternionOrder& order) {
  const auto found = valueIn(kQuaternionOrderNames, name);
  if (found) order = *found;
  return found.has_value();
}

namespace {

bool readRigNodes(const std::string& path, Rig& rig, std::string& error) {
  YAML::Node root;
  std::string problem;
  if (!loadPlainYaml(path, root, problem)) {
    error = path + ": " + problem;
    return false;
  }
  if (root.IsNull()) return true;  // an empty file changes nothing
  if (!root.IsMap()) {
    error = path + ": expected a map of rig keys";
    return false;
  }
  Rig read = rig;
  const auto bad = [&](const std::string& key, const std::string& why) {
    error = path + ": " + key + ": " + why;
    return false;
  };
  const std::set<std::string> known(rigKeys().begin(), rigKeys().end());
  for (const auto& entry : root) {
    std::string key;
    try {
      key = entry.first.as<std::string>();
    } catch (const std::exception&) {
      return bad("?", "a key that is not a name");
    }
    if (!known.count(key)) return bad(key, "unknown key");
    const YAML::Node value = entry.second;
    double x = 0;
    std::string text;
    if (value.IsScalar()) text = value.Scalar();
    if (key == "dictionary") {
      if (!value.IsScalar() || dictionaryIndex(text) < 0)
        return bad(key, "unknown dictionary \"" + text +
                            "\" (DICT_4X4_50 ... DICT_APRILTAG_36h11)");
      read.dictionary = text;
    } else if (key == "marker_side" || key == "table_height") {
      if (!finiteNumber(value, x)) return bad(key, "expected a number");
      if (key == "marker_side" && !(x > 0))
        return bad(key, "expected a positive length, got " + text);
      (key == "marker_side" ? read.markerSide : read.tableHeight) = x;
    } else if (key == "tag_id") {
      if (!finiteNumber(value, x) || x != std::floor(x) || x < 0 || x > 1e6)
        return bad(key, "expected a whole number from 0");
      read.tagId = static_cast<int>(x);
    } else if (key == "tag_offset") {
      if (!value.IsSequence() || value.size() != 3)
        return bad(key, "expected [x, y, z]");
      for (int k = 0; k < 3; ++k)
        if (!finiteNumber(value[k], read.tagOffset[k]))
          return bad(key, "expected [x, y, z] of numbers");
    } else if (key == "unit") {
      bool plain = value.IsScalar() && !text.empty() && text.size() <= 16;
      for (const char c : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          c == '_' || static_cast<unsigned char>(c) >= 0x80);
      if (!plain)
        return bad(key, "expected a short name such as m or mm (letters)");
      read.unit = text;
    } else if (key == "rotation") {
      if (!parseRotation(text, read.rotation))
        return bad(key, "expected world_to_gripper or gripper_to_world");
      read.hasRotation = true;
    } else if (key == "quaternion_order") {
      QuaternionOrder order;
      if (!parseQuaternionOrder(text, order))
        return bad(key, "expected wxyz or xyzw");
      read.quaternionOrder = order;
    } else if (key == "position_scale") {
      if (!finiteNumber(value, x) || !(x > 0))
        return bad(key, "expected a positive factor");
      read.positionScale = x;
    } else if (key == "error_measure") {
      if (!parseErrorMeasure(text, read.errorMeasure))
        return bad(key, "expected table, sight, tag or auto");
    } else if (key == "mount") {
      if (!parseMount(text, read.mount))
        return bad(key, "expected eye_to_hand or eye_in_hand");
    } else if (key == "pose_inverted") {
      if (text != "true" && text != "false")
        return bad(key, "expected true or false");
      read.poseInverted = text == "true";
    } else if (key == "image_width" || key == "image_height") {
      if (!finiteNumber(value, x) || x != std::floor(x) || x < 1 || x > 1e6)
        return bad(key, "expected a whole number of pixels from 1");
      (key == "image_width" ? read.imageSize.width : read.imageSize.height) =
          static_cast<int>(x);
    }
    read.source[key] = "rig file";
  }
  // One without the other is no size; cv::Size is empty with either 0.
  if ((read.imageSize.width > 0) != (read.imageSize.height > 0)) {
    const bool width = read.imageSize.width > 0;
    return bad(width ? "image_width" : "image_height",
               std::string("given without ") +
                   (width ? "image_height" : "image_width"));
  }
  const int markers = dictionaryMarkerCount(dictionaryIndex(read.dictionary));
  if (read.tagId >= markers) {
    return bad("tag_id", std::to_string(read.tagId) + " is beyond " +
                             read.dictionary + "'s ids 0 to " +
                             std::to_string(markers - 1));
  }
  rig = read;
  return true;
}

}  // namespace

bool readRig(const std::string& path, Rig& rig, std::string& error) {
  // yaml-cpp throws where a node is not what its accessor expects.
  try {
    return readRigNodes(path, rig, error);
  } catch (const YAML::Exception& e) {
    error = path + ": " + e.what();
    return false;
  }
}

std::string rigFileText(const Rig& rig) {
  std::string text = "dictionary: " + rig.dictionary + "\n";
  text += "marker_side: " + shortestDecimal(rig.markerSide) + "\n";
  if (rig.tagId >= 0) text += "tag_id: " + std::to_string(rig.tagId) + "\n";
  text += "tag_offset: [" + shortestDecimal(rig.tagOffset[0]) + ", " +
          shortestDecimal(rig.tagOffset[1]) + ", " +
          shortestDecimal(rig.tagOffset[2]) + "]\n";
  text += "table_height: " + shortestDecimal(rig.tableHeight) + "\n";
  text += "unit: " + rig.unit + "\n";
  if (rig.hasRotation) text += "rotation: " + rotationName(rig.rotation) + "\n";
  text += std::string("pose_inverted: ") +
          (rig.poseInverted ? "true" : "false") + "\n";
  if (rig.quaternionOrder)
    text +=
        "quaternion_order: " + quaternionOrderName(*rig.quaternionOrder) + "\n";
  if (rig.positionScale != 1)
    text += "position_scale: " + shortestDecimal(rig.positionScale) + "\n";
  if (rig.errorMeasure)
    text += "error_measure: " + errorMeasureName(rig.errorMeasure) + "\n";
  if (rig.mount != Mount::eyeToHand)
    text += "mount: " + mountName(rig.mount) + "\n";
  if (!rig.imageSize.empty())
    text += "image_width: " + std::to_string(rig.imageSize.width) +
            "\nimage_height: " + std::to_string(rig.imageSize.height) + "\n";
  return text;
}
