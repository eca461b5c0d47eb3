/*
 * Reads a rig file over an existing Rig, checks it, and writes a Rig back as text. readRig works
 * on a copy: it stores and marks the keys one by one in file order, then checks those that depend
 * on each other, and only then replaces the caller's rig, so a failed read changes nothing there.
 * The checks across keys wait for the end because a key may depend on one written below it. The
 * "rig file" marks in Rig::source tell these checks which keys were given. The name tables serve
 * both reading and writing.
 */
#include "io/rig.h"

#include <cctype>
#include <cmath>
#include <set>

#include "io/name_table.h"
#include "io/number_text.h"
#include "io/plain_yaml.h"

namespace {

// A row's place in the table is the dictionary's index, so inserting or moving a row shifts the
// index of the others. Marker ids run from 0 to markers - 1.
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

// Used in both directions, so the name that rigFileText writes is also the one that parseRotation
// looks up.
const std::pair<RotationDirection, const char*> kRotationNames[] = {
    {RotationDirection::worldToGripper, "world_to_gripper"},
    {RotationDirection::gripperToWorld, "gripper_to_world"}};

const std::pair<QuaternionOrder, const char*> kQuaternionOrderNames[] = {
    {QuaternionOrder::wxyz, "wxyz"}, {QuaternionOrder::xyzw, "xyzw"}};

// A new kind also needs its rules in checkTargetKeys, its keys in targetText and its name in the
// message of readTargetKey.
const std::pair<TargetKind, const char*> kTargetNames[] = {
    {TargetKind::tag, "tag"},
    {TargetKind::chessboard, "chessboard"},
    {TargetKind::charuco, "charuco"},
    {TargetKind::grid, "grid"},
    {TargetKind::tags, "tags"}};

const std::pair<Mount, const char*> kMountNames[] = {
    {Mount::eyeToHand, "eye_to_hand"}, {Mount::eyeInHand, "eye_in_hand"}};

// Empty: auto.
const std::pair<std::optional<ErrorMeasure>, const char*> kErrorMeasureNames[] =
    {{ErrorMeasure::table, "table"},
     {ErrorMeasure::sight, "sight"},
     {ErrorMeasure::tag, "tag"},
     {std::nullopt, "auto"}};

}  // namespace

// Fields not set here keep the initialisers of Rig: no tag id (-1), no stated rotation, a position
// scale of 1 and a single tag as target. Every key gets a source, even one whose value is still
// unset.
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
  // Built on the first call, so it is ready even for code that runs during static initialisation,
  // and the returned reference stays valid. A new key needs an entry here, or readRigNodes refuses
  // it, and also a branch there, or it is marked as read without being stored.
  static const std::vector<std::string> keys = {
      "dictionary",       "marker_side",    "tag_id",         "tag_offset",
      "table_height",     "unit",           "rotation",       "pose_inverted",
      "quaternion_order", "position_scale", "error_measure",  "mount",
      "image_width",      "image_height",   "target",         "inner_corners",
      "squares",          "square_side",    "legacy_pattern", "markers",
      "marker_gap",       "first_id",       "target_point",   "tags"};
  return keys;
}

// The match is exact, including case: "DICT_5X5_100" gives 5, "dict_5x5_100" gives -1.
int dictionaryIndex(const std::string& name) {
  for (size_t k = 0; k < std::size(kDictionaries); ++k)
    if (name == kDictionaries[k].name) return static_cast<int>(k);
  return -1;
}

// The index must be from 0 to dictionaryCount() - 1. Nothing is checked here, so a -1 from
// dictionaryIndex has to be caught before the call; the same holds for dictionaryName.
int dictionaryMarkerCount(int index) { return kDictionaries[index].markers; }

int dictionaryCount() { return static_cast<int>(std::size(kDictionaries)); }

std::string dictionaryName(int index) { return kDictionaries[index].name; }

std::string errorMeasureName(const std::optional<ErrorMeasure>& measure) {
  return nameIn(kErrorMeasureNames, measure);
}

// The explicit optional selects the other overload. Passing the bare measure would match this
// function again and recurse without end.
std::string errorMeasureName(ErrorMeasure measure) {
  return errorMeasureName(std::optional<ErrorMeasure>(measure));
}

bool parseErrorMeasure(const std::string& name,
                       std::optional<ErrorMeasure>& measure) {
  return parseIn(kErrorMeasureNames, name, measure);
}

// A rig may carry a unit outside this list, so test for 0 before dividing by the result.
double metresPerUnit(const std::string& unit) {
  return unit == "m"    ? 1
         : unit == "cm" ? 0.01
         : unit == "mm" ? 0.001
         : unit == "in" ? 0.0254
                        : 0;
}

std::string mountName(Mount mount) { return nameIn(kMountNames, mount); }

std::string targetName(TargetKind kind) { return nameIn(kTargetNames, kind); }

bool parseTarget(const std::string& name, TargetKind& kind) {
  return parseIn(kTargetNames, name, kind);
}

bool parseMount(const std::string& name, Mount& mount) {
  return parseIn(kMountNames, name, mount);
}

std::string rotationName(RotationDirection rotation) {
  return nameIn(kRotationNames, rotation);
}

bool parseRotation(const std::string& name, RotationDirection& rotation) {
  return parseIn(kRotationNames, name, rotation);
}

std::string quaternionOrderName(QuaternionOrder order) {
  return nameIn(kQuaternionOrderNames, order);
}

bool parseQuaternionOrder(const std::string& name, QuaternionOrder& order) {
  return parseIn(kQuaternionOrderNames, name, order);
}

namespace {

// A whole number within [least, most].
bool wholeNumber(const YAML::Node& node, double least, double most, int& n) {
  // The range is tested while the value is still a double, because converting one that does not
  // fit an int is undefined. 3.0 counts as whole, 2.5 does not, and n is written only on success.
  double x = 0;
  if (!finiteNumber(node, x) || x != std::floor(x) || x < least || x > most)
    return false;
  n = static_cast<int>(x);
  return true;
}

// [cols, rows], each a whole number from `least`.
bool countPair(const YAML::Node& node, int least, cv::Size& size) {
  // The limit of 1e4 keeps the product of both counts at or below 1e8, so area() fits an int
  // later. A bad second number leaves the width already written, which is harmless because
  // readRigNodes then drops its copy.
  return node.IsSequence() && node.size() == 2 &&
         wholeNumber(node[0], least, 1e4, size.width) &&
         wholeNumber(node[1], least, 1e4, size.height);
}

bool point3(const YAML::Node& node, cv::Vec3d& point) {
  // The length is tested before any element is read. As in countPair, a bad later element leaves
  // the earlier ones written.
  if (!node.IsSequence() || node.size() != 3) return false;
  for (int k = 0; k < 3; ++k)
    if (!finiteNumber(node[k], point[k])) return false;
  return true;
}

// One entry of `tags`: {id, offset, side}; side 0 when not given.
bool listedTag(const YAML::Node& node, ListedTag& tag, std::string& why) {
  if (!node.IsMap()) {
    why = "expected a list of {id, offset, side}";
    return false;
  }
  // Unknown names are refused before the values are read, so a misspelled "side" is reported and
  // does not silently become the default side.
  for (const auto& field : node) {
    const std::string name = field.first.Scalar();
    if (name != "id" && name != "offset" && name != "side") {
      why = "unknown key \"" + name + "\" in a tag (id, offset, side)";
      return false;
    }
  }
  if (!node["id"] || !wholeNumber(node["id"], 0, 1e6, tag.id)) {
    why = "each tag needs an id, a whole number from 0";
    return false;
  }
  // A missing offset is not an error yet: whether it may be left out depends on the mount, which
  // can stand further down in the file. checkTargetPrint decides.
  tag.hasOffset = static_cast<bool>(node["offset"]);
  if (tag.hasOffset && !point3(node["offset"], tag.offset)) {
    why = "tag " + std::to_string(tag.id) + ": expected offset [x, y, z]";
    return false;
  }
  // A side that is left out stays 0, which checkTargetPrint takes as "use marker_side". A written
  // 0 is refused here, so the two cannot be confused.
  if (node["side"] &&
      (!finiteNumber(node["side"], tag.side) || !(tag.side > 0))) {
    why = "tag " + std::to_string(tag.id) + ": expected a positive side";
    return false;
  }
  return true;
}

// These keys go to readTargetKey. marker_side is not among them although some boards need it,
// because it is stored in Rig itself and also serves the single tag.
bool isTargetKey(const std::string& key) {
  return key == "target" || key == "inner_corners" || key == "squares" ||
         key == "markers" || key == "square_side" || key == "marker_gap" ||
         key == "first_id" || key == "legacy_pattern" ||
         key == "target_point" || key == "tags";
}

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

// One of the target's own keys into `t`; false with why.
bool readTargetKey(const std::string& key, const YAML::Node& value,
                   TargetSpec& t, std::string& why) {
  double x = 0;
  const std::string text = value.IsScalar() ? value.Scalar() : "";
  if (key == "target") {
    if (!parseTarget(text, t.kind))
      return fail(why, "expected tag, chessboard, charuco, grid or tags");
  } else if (key == "inner_corners") {
    if (!countPair(value, 3, t.innerCorners))
      return fail(why, "expected [cols, rows], whole numbers from 3");
  } else if (key == "squares" || key == "markers") {
    // Both keys hold a pair of counts, but squares start from 3 and markers from 1; a single
    // marker is still a grid.
    if (!countPair(value, key == "squares" ? 3 : 1,
                   key == "squares" ? t.squares : t.markers))
      return fail(why, key == "squares"
                           ? "expected [cols, rows], whole numbers from 3"
                           : "expected [cols, rows], whole numbers from 1");
  } else if (key == "square_side" || key == "marker_gap") {
    if (!finiteNumber(value, x)) return fail(why, "expected a number");
    // Written as !(x > 0) so that zero is refused along with negative lengths.
    if (!(x > 0)) return fail(why, "expected a positive length, got " + text);
    (key == "square_side" ? t.squareSide : t.markerGap) = x;
  } else if (key == "first_id") {
    if (!wholeNumber(value, 0, 1e6, t.firstId))
      return fail(why, "expected a whole number from 0");
  } else if (key == "legacy_pattern") {
    // Only these two spellings pass; other YAML forms of a boolean, such as yes or True, are
    // refused.
    if (text != "true" && text != "false")
      return fail(why, "expected true or false");
    t.legacyPattern = text == "true";
  } else if (key == "target_point") {
    cv::Vec3d point;
    if (!point3(value, point))
      return fail(why, "expected [x, y, z] of numbers");
    t.point = point;
  } else if (key == "tags") {
    if (!value.IsSequence() || value.size() == 0)
      return fail(why, "expected a list of {id, offset, side}");
    // Replaces the tags that the rig may already hold from an earlier read; without this the lists
    // would be joined.
    t.tags.clear();
    for (const YAML::Node& entry : value) {
      ListedTag tag;
      if (!listedTag(entry, tag, why)) return false;
      t.tags.push_back(tag);
    }
  }
  return true;
}

// Each board's own keys given, and no other board's.
bool checkTargetKeys(Rig& rig, std::string& key, std::string& why) {
  // Works on the source marks and not on the values, so a default does not count as given. A mark
  // that the rig already carried before this read does count.
  const TargetKind k = rig.target.kind;
  const std::string kind = targetName(k);
  const auto given = [&](const char* name) {
    // operator[] on the map adds an empty entry for a key it lacks, which is why the rig cannot be
    // const here.
    return rig.source[name] == "rig file";
  };
  // marker_side is required for ChArUco and grid boards although it has a default, so that a board
  // is not measured with a length nobody stated. A chessboard file with only inner_corners fails
  // with key square_side and "a chessboard target needs it".
  const std::vector<const char*> own =
      k == TargetKind::chessboard
          ? std::vector<const char*>{"inner_corners", "square_side"}
      : k == TargetKind::charuco
          ? std::vector<const char*>{"squares", "square_side", "marker_side"}
      : k == TargetKind::grid
          ? std::vector<const char*>{"markers", "marker_side", "marker_gap"}
      : k == TargetKind::tags ? std::vector<const char*>{"tags"}
                              : std::vector<const char*>{};
  for (const char* name : own) {
    if (!given(name)) {
      key = name;
      why = "a " + kind + " target needs it";
      return false;
    }
  }
  // The final true is for names outside the loop below, which asks only about keys that belong to
  // particular targets.
  const auto allowed = [&](const std::string& name) {
    if (name == "squares" || name == "legacy_pattern")
      return k == TargetKind::charuco;
    if (name == "inner_corners") return k == TargetKind::chessboard;
    if (name == "square_side")
      return k == TargetKind::chessboard || k == TargetKind::charuco;
    if (name == "markers" || name == "marker_gap" || name == "first_id")
      return k == TargetKind::grid;
    if (name == "tags") return k == TargetKind::tags;
    if (name == "target_point") return isBoard(k);
    return true;
  };
  // marker_side is left out of this list on purpose: targets that do not use it may still carry
  // it, and rigFileText writes it for all of them.
  for (const char* name :
       {"inner_corners", "squares", "square_side", "legacy_pattern", "markers",
        "marker_gap", "first_id", "target_point", "tags"}) {
    if (given(name) && !allowed(name)) {
      key = name;
      why = "not a key of a " + kind + " target";
      return false;
    }
  }
  return true;
}

// A board that can be printed: ChArUco markers inside their squares, and
// every id it needs in the dictionary; listed tags once each, with a side.
bool checkTargetPrint(Rig& rig, std::string& key, std::string& why) {
  TargetSpec& t = rig.target;
  // The dictionary name must be a known one here; a name from the file was checked when it was
  // read.
  const int dictionarySize =
      dictionaryMarkerCount(dictionaryIndex(rig.dictionary));
  const auto beyond = [&](int last) {
    return " needs ids up to " + std::to_string(last) + ", beyond " +
           rig.dictionary + "'s 0 to " + std::to_string(dictionarySize - 1);
  };
  const auto size = [](const cv::Size& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
  };
  // An equal size is refused too: the marker has to be strictly smaller than its square.
  if (t.kind == TargetKind::charuco && !(rig.markerSide < t.squareSide)) {
    key = "marker_side";
    why = shortestDecimal(rig.markerSide) +
          " is not smaller than square_side " + shortestDecimal(t.squareSide);
    return false;
  }
  // Half of the squares, rounded down, carry a marker. With DICT_4X4_50, an 11 x 10 board has 110
  // squares and 55 markers, so it needs ids up to 54 and is refused, while 10 x 10 needs exactly
  // 50 and passes.
  if (t.kind == TargetKind::charuco && t.squares.area() / 2 > dictionarySize) {
    key = "squares";
    why = "a " + size(t.squares) + " board" + beyond(t.squares.area() / 2 - 1);
    return false;
  }
  // Ids run on from firstId without gaps: a 5 x 7 grid from id 20 ends at 20 + 35 - 1 = 54, too
  // far for a dictionary of 50. For other targets the value means nothing and is not used.
  const int lastGridId = t.firstId + t.markers.area() - 1;
  if (t.kind == TargetKind::grid && lastGridId >= dictionarySize) {
    key = "first_id";
    why = "a " + size(t.markers) + " grid from id " +
          std::to_string(t.firstId) + beyond(lastGridId);
    return false;
  }
  if (t.kind != TargetKind::tags) return true;
  std::set<int> ids;
  // Set once for the failures in the loop; on success the caller does not look at it.
  key = "tags";
  for (ListedTag& tag : t.tags) {
    if (tag.id >= dictionarySize) {
      why = "id " + std::to_string(tag.id) + " is beyond " + rig.dictionary +
            "'s ids 0 to " + std::to_string(dictionarySize - 1);
      return false;
    }
    // insert reports in second whether the id was new, so one call both tests and records it.
    if (!ids.insert(tag.id).second) {
      why = "id " + std::to_string(tag.id) + " is listed twice";
      return false;
    }
    // Filled in only now because marker_side may follow the tags in the file. Later code then
    // finds a side in each listed tag.
    if (tag.side == 0) tag.side = rig.markerSide;
    if (!tag.hasOffset && rig.mount != Mount::eyeInHand) {
      why = "tag " + std::to_string(tag.id) +
            ": expected offset [x, y, z], where it sits on the gripper (only "
            "below a camera on the gripper, mount: eye_in_hand, are the "
            "tags' places solved)";
      return false;
    }
  }
  return true;
}

// A chessboard whose inner corners are even by even or odd by odd looks
// the same turned half way round: the detector may number its corners
// from either end, so only the centre is a point the images can tell.
bool checkTargetPoint(const Rig& rig, std::string& key, std::string& why) {
  const TargetSpec& t = rig.target;
  const cv::Size c = t.innerCorners;
  // Corner counts of different parity, such as 9 x 6, tell the two ends apart, so any point is
  // accepted. An unset point stands for the centre and passes as well.
  if (t.kind != TargetKind::chessboard || !t.point ||
      c.width % 2 != c.height % 2)
    return true;
  // n corners span n - 1 squares and the origin is the first corner. For 8 x 6 corners and a side
  // of 0.03 the centre is (7 * 0.03 / 2, 5 * 0.03 / 2, 0) = (0.105, 0.075, 0).
  const cv::Vec3d centre((c.width - 1) * t.squareSide / 2,
                         (c.height - 1) * t.squareSide / 2, 0);
  // The tolerance allows for rounding in a centre typed as decimals, and it scales with the square
  // so that it works in any unit.
  if (cv::norm(*t.point - centre) <= 1e-9 * t.squareSide) return true;
  key = "target_point";
  why = "a " + std::to_string(c.width) + " x " + std::to_string(c.height) +
        " chessboard looks the same turned half way round, so only its "
        "centre is a point the images can tell; leave target_point out";
  return false;
}

// The target's keys together. False with the key and why.
bool checkTarget(Rig& rig, std::string& key, std::string& why) {
  // The order matters: the first check makes sure that the sizes and sides the other two calculate
  // with were given. The first failure stops the chain, so key and why describe that one.
  return checkTargetKeys(rig, key, why) && checkTargetPrint(rig, key, why) &&
         checkTargetPoint(rig, key, why);
}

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
  // Everything below writes to this copy, so any early return or exception leaves the caller's rig
  // as it was.
  Rig read = rig;
  const auto bad = [&](const std::string& key, const std::string& why) {
    error = path + ": " + key + ": " + why;
    return false;
  };
  const std::set<std::string> known(rigKeys().begin(), rigKeys().end());
  for (const auto& entry : root) {
    std::string key;
    try {
      // as<std::string> throws for a key that is itself a list or a map. Catching it here gives a
      // message in the same form as the others, with "?" in place of the name.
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
      // Refusing unknown names here keeps a -1 from this file out of the table lookups after the
      // loop.
      if (!value.IsScalar() || dictionaryIndex(text) < 0)
        return bad(key, "unknown dictionary \"" + text +
                            "\" (DICT_4X4_50 ... DICT_APRILTAG_36h11)");
      read.dictionary = text;
    } else if (key == "marker_side" || key == "table_height") {
      if (!finiteNumber(value, x)) return bad(key, "expected a number");
      // Only the marker side must be positive; a table height may be zero or negative, as it is a
      // coordinate.
      if (key == "marker_side" && !(x > 0))
        return bad(key, "expected a positive length, got " + text);
      (key == "marker_side" ? read.markerSide : read.tableHeight) = x;
    } else if (key == "tag_id") {
      // The limit of 1e6 makes the cast to int fit; the dictionary's own limit is tested after the
      // loop. As negative ids are refused, -1 can only mean that no id was given.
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
      // Bytes from 0x80 up let in UTF-8 letters, so the limit of 16 counts bytes, not characters.
      // The cast is needed because isalnum is undefined for negative values. Punctuation is
      // refused, which suits rigFileText writing the unit without quotes.
      for (const char c : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          c == '_' || static_cast<unsigned char>(c) >= 0x80);
      if (!plain)
        return bad(key, "expected a short name such as m or mm (letters)");
      read.unit = text;
    } else if (key == "rotation") {
      if (!parseRotation(text, read.rotation))
        return bad(key, "expected world_to_gripper or gripper_to_world");
      // Tells a stated world_to_gripper from the same value as a mere default.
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
    } else if (isTargetKey(key)) {
      std::string why;
      if (!readTargetKey(key, value, read.target, why)) return bad(key, why);
    } else if (key == "image_width" || key == "image_height") {
      // 0 is refused because it stands for "not given" in the check of the pair below.
      if (!finiteNumber(value, x) || x != std::floor(x) || x < 1 || x > 1e6)
        return bad(key, "expected a whole number of pixels from 1");
      (key == "image_width" ? read.imageSize.width : read.imageSize.height) =
          static_cast<int>(x);
    }
    // Reached only after the key's value was accepted. checkTargetKeys relies on this mark to know
    // what the file gave.
    read.source[key] = "rig file";
  }
  // One without the other is no size; cv::Size is empty with either 0.
  if ((read.imageSize.width > 0) != (read.imageSize.height > 0)) {
    // The message names the key that is present: a lone image_width gives "image_width: given
    // without image_height".
    const bool width = read.imageSize.width > 0;
    return bad(width ? "image_width" : "image_height",
               std::string("given without ") +
                   (width ? "image_height" : "image_width"));
  }
  // Done after the loop because dictionary may stand below tag_id. Id 50 is refused with
  // DICT_4X4_50, whose ids end at 49, and accepted with DICT_4X4_100; the unset -1 passes.
  const int markers = dictionaryMarkerCount(dictionaryIndex(read.dictionary));
  if (read.tagId >= markers) {
    return bad("tag_id", std::to_string(read.tagId) + " is beyond " +
                             read.dictionary + "'s ids 0 to " +
                             std::to_string(markers - 1));
  }
  std::string key, why;
  if (!checkTarget(read, key, why)) return bad(key, why);
  // The only write to the caller's rig, made once all checks have passed.
  rig = read;
  return true;
}

}  // namespace

bool readRig(const std::string& path, Rig& rig, std::string& error) {
  // yaml-cpp throws where a node is not what its accessor expects.
  try {
    // An exception leaves before the final assignment, so the rig is unchanged in that case too.
    // Exceptions of other types are not caught here and reach the caller.
    return readRigNodes(path, rig, error);
  } catch (const YAML::Exception& e) {
    error = path + ": " + e.what();
    return false;
  }
}

namespace {

// Width first, matching the [cols, rows] that countPair reads.
std::string pairText(const cv::Size& size) {
  return "[" + std::to_string(size.width) + ", " + std::to_string(size.height) +
         "]";
}

std::string tripleText(const cv::Vec3d& v) {
  return "[" + shortestDecimal(v[0]) + ", " + shortestDecimal(v[1]) + ", " +
         shortestDecimal(v[2]) + "]";
}

// A board's keys; nothing for the single tag.
std::string targetText(const TargetSpec& t) {
  // Without a target line the reader keeps the kind it started with, which is the single tag in
  // defaultRig().
  if (t.kind == TargetKind::tag) return "";
  std::string text = "target: " + targetName(t.kind) + "\n";
  switch (t.kind) {
    case TargetKind::chessboard:
      text += "inner_corners: " + pairText(t.innerCorners) + "\n";
      text += "square_side: " + shortestDecimal(t.squareSide) + "\n";
      break;
    // marker_side is missing here because rigFileText writes it for every target; checkTargetKeys
    // therefore finds it when the text is read back.
    case TargetKind::charuco:
      text += "squares: " + pairText(t.squares) + "\n";
      text += "square_side: " + shortestDecimal(t.squareSide) + "\n";
      text += std::string("legacy_pattern: ") +
              (t.legacyPattern ? "true" : "false") + "\n";
      break;
    case TargetKind::grid:
      text += "markers: " + pairText(t.markers) + "\n";
      text += "marker_gap: " + shortestDecimal(t.markerGap) + "\n";
      text += "first_id: " + std::to_string(t.firstId) + "\n";
      break;
    case TargetKind::tags:
      text += "tags:\n";
      // checkTargetPrint has filled the sides of a rig that was read from a file. A rig built in
      // code needs positive sides of its own, since listedTag refuses a written 0.
      for (const ListedTag& tag : t.tags)
        text += "  - {id: " + std::to_string(tag.id) +
                (tag.hasOffset ? ", offset: " + tripleText(tag.offset) : "") +
                ", side: " + shortestDecimal(tag.side) + "}\n";
      break;
    case TargetKind::tag:
      break;
  }
  if (t.point) text += "target_point: " + tripleText(*t.point) + "\n";
  return text;
}

}  // namespace

// An optional key is left out while it has its default, so the text describes the same cell only
// when read over defaultRig(); over another rig, that rig's values would remain for the missing
// keys. The source marks are not written.
std::string rigFileText(const Rig& rig) {
  std::string text = "dictionary: " + rig.dictionary + "\n";
  text += "marker_side: " + shortestDecimal(rig.markerSide) + "\n";
  // -1 must not be written, because readRig accepts only ids from 0.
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
  // No line stands for auto, the default; readRig would also accept the word itself.
  if (rig.errorMeasure)
    text += "error_measure: " + errorMeasureName(rig.errorMeasure) + "\n";
  if (rig.mount != Mount::eyeToHand)
    text += "mount: " + mountName(rig.mount) + "\n";
  // cv::Size is empty if either side is 0, so the two lines are written together or not at all, as
  // readRig demands.
  if (!rig.imageSize.empty())
    text += "image_width: " + std::to_string(rig.imageSize.width) +
            "\nimage_height: " + std::to_string(rig.imageSize.height) + "\n";
  text += targetText(rig.target);
  return text;
}
