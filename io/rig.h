// The rig: how a cell is built. Which tag, where it sits on the gripper,
// where the table is, and how the robot's poses are to be read. Every value
// defaults to calibcheck's constants; calibcheck-report reads a rig file
// (--rig) and the renderer writes one for the scenes it draws.
#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

// How a pose's rotation R is read: world_to_gripper (R maps world into
// gripper coordinates; tag centre = p + R^T * offset; calibcheck's file) or
// gripper_to_world (R maps gripper into world coordinates; tag centre =
// p + R * offset; what robot controllers report).
enum class RotationDirection { worldToGripper, gripperToWorld };

// The component order of a quaternion row's four numbers.
enum class QuaternionOrder { wxyz, xyzw };

// How a run measures each image's error.
enum class ErrorMeasure {
  table,  // calibcheck's: on the table plane (PlaneError::error)
  sight,  // off the camera's line of sight at the tag (sightError)
  tag,    // the 3-D distance of the two tag centres (tagError)
};

// Where the camera is: eyeToHand (beside the robot, the tag on the
// gripper) or eyeInHand (on the gripper, the tag fixed on the table plane;
// the hand-eye file gives the camera's pose in the gripper).
enum class Mount { eyeToHand, eyeInHand };

// What the camera measures: one square tag (calibcheck's), or a board.
enum class TargetKind { tag, chessboard, charuco, grid, tags };

// One tag of a `tags` target: its marker id, its centre in the gripper
// frame (tagInGripper), and the side of its black square. Below a camera on
// the gripper the tags lie on the table, each one's place solved from the
// images: the offset may then be left out, and is not used.
struct ListedTag {
  int id = 0;
  cv::Vec3d offset;
  double side = 0;
  bool hasOffset = true;
};

// The target's own keys. Lengths in the rig's unit. The board frame is
// OpenCV's for each board (target/board.h): origin at the board's first
// corner, x along its columns, y along its rows, z into the board.
struct TargetSpec {
  TargetKind kind = TargetKind::tag;
  cv::Size innerCorners;       // chessboard: inner corners (cols, rows)
  cv::Size squares;            // charuco: squares (cols, rows)
  cv::Size markers;            // grid: markers (cols, rows)
  double squareSide = 0;       // chessboard, charuco: a square's side
  double markerGap = 0;        // grid: the gap between markers
  int firstId = 0;             // grid: the first marker's id
  bool legacyPattern = false;  // charuco: the older layout of boards with
                               // an even number of rows (target/board.h)
  // The reference point in the board frame; none: the board's centre.
  std::optional<cv::Vec3d> point;
  std::vector<ListedTag> tags;  // tags: each listed tag
};

// A cell's description; defaultRig() holds calibcheck's values.
struct Rig {
  std::string dictionary;  // an OpenCV predefined dictionary
  double markerSide = 0;   // side of the black square (a ChArUco or grid
                           // board's markers, a tags target's default)
  int tagId = -1;  // the tag's id; -1: the first marker the detector reports
  cv::Vec3d tagOffset;       // tag centre in the gripper frame: tagInGripper; a
                             // `tags` target's loaded cell: its first tag's
  double tableHeight = 0;    // world z of the table plane
  std::string unit;          // the one length unit: every rig length and
                             // the positions after positionScale are in it
  bool hasRotation = false;  // rotation given; else it follows the input
  RotationDirection rotation = RotationDirection::worldToGripper;
  bool poseInverted = false;  // rows are the world's pose in the gripper
  // The component order of quaternion rows; none: the format's own (w x y
  // z for calibcheck's robot file).
  std::optional<QuaternionOrder> quaternionOrder;
  double positionScale = 1;  // turns the file's positions into `unit`
  // How an image's error is measured; none: auto (table for a camera that
  // looks down on the table, else sight).
  std::optional<ErrorMeasure> errorMeasure;
  Mount mount = Mount::eyeToHand;
  TargetSpec target;  // `target` and its keys
  // The images' size the cell captures, px (image_width, image_height):
  // an image of another size is skipped. Empty: any.
  cv::Size imageSize;

  // Where each key's value came from: "default", "rig file" or "option".
  std::map<std::string, std::string> source;
};

// calibcheck's cell, every source "default": the one place that writes
// its constants (a DICT_4X4_50 tag of side 0.05 m, 0.087 0.032 0 m from the
// gripper's origin, the table at world z 0.61 m). Both programs and the
// renderer start from it.
Rig defaultRig();

// The rig file keys, in the order they are written and shown.
const std::vector<std::string>& rigKeys();

// OpenCV's predefined dictionaries: the index of a name is its
// cv::aruco::PredefinedDictionaryType value. -1 for an unknown name.
int dictionaryIndex(const std::string& name);
// Number of markers in the dictionary of that index.
int dictionaryMarkerCount(int index);
// The predefined dictionaries' count, and the name of the one of that index.
int dictionaryCount();
std::string dictionaryName(int index);

// The rig file's names of the rotation directions (world_to_gripper,
// gripper_to_world) and of the quaternion orders (wxyz, xyzw). Parsing is
// false for any other name.
std::string rotationName(RotationDirection rotation);
bool parseRotation(const std::string& name, RotationDirection& rotation);
std::string quaternionOrderName(QuaternionOrder order);
bool parseQuaternionOrder(const std::string& name, QuaternionOrder& order);

// A chessboard, ChArUco or grid board: a pose from many corners.
inline bool isBoard(TargetKind kind) {
  return kind == TargetKind::chessboard || kind == TargetKind::charuco ||
         kind == TargetKind::grid;
}

// The length a print's scale changes: a chessboard's or ChArUco board's
// square side, else the marker side.
inline double printedLength(const Rig& rig) {
  const TargetKind kind = rig.target.kind;
  return kind == TargetKind::chessboard || kind == TargetKind::charuco
             ? rig.target.squareSide
             : rig.markerSide;
}

// Every printed length of the target times `scale`: a print scaled as a
// whole.
inline void scalePrint(Rig& rig, double scale) {
  rig.markerSide *= scale;
  rig.target.squareSide *= scale;
  rig.target.markerGap *= scale;
  if (rig.target.point) *rig.target.point *= scale;
  for (ListedTag& tag : rig.target.tags) tag.side *= scale;
}

// The rig file's names of the targets: tag, chessboard, charuco, grid,
// tags. Parsing is false for any other name.
std::string targetName(TargetKind kind);
bool parseTarget(const std::string& name, TargetKind& kind);

// The rig file's names of the mounts: eye_to_hand, eye_in_hand. Parsing
// is false for any other name.
std::string mountName(Mount mount);
bool parseMount(const std::string& name, Mount& mount);

// Metres in one `unit` for the units that have a size (m, cm, mm, in);
// 0 for any other name a rig may give.
double metresPerUnit(const std::string& unit);

// The names of error_measure's values: table, sight, tag, and auto for
// none (the run chooses). Parsing is false for any other name.
std::string errorMeasureName(ErrorMeasure measure);
std::string errorMeasureName(const std::optional<ErrorMeasure>& measure);
bool parseErrorMeasure(const std::string& name,
                       std::optional<ErrorMeasure>& measure);

// Reads the keys present in the rig file `path` over `rig` (plain YAML, or
// OpenCV's YAML or JSON), marking them "rig file". False, with one line
// naming the file and the key in `error`, for an unreadable file, an
// unknown key, a value of the wrong type or length, an unknown dictionary
// name, a marker side that is not positive, a tag id beyond the dictionary,
// or an image width or height that is not a whole number of pixels from 1
// or is given without the other.
bool readRig(const std::string& path, Rig& rig, std::string& error);

// The rig as a plain YAML rig file (every key; the rotation only when set,
// the quaternion order, position scale and mount only when not the
// default, the image size only when stated).
std::string rigFileText(const Rig& rig);
