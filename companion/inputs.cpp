/*
 * Turns a cell and the names of its input files into label and value rows of text. The target's
 * kind picks the wording of the first rows, then come its place on the gripper, the table and the
 * rotations, and last where the rig, camera, images and poses came from. A recording ends the list
 * early with sources of its own.
 */
#include "companion/inputs.h"

#include "io/number_text.h"

// The rows keep the order in which they are appended, so moving a block moves its row. Values are
// finished text with units included, not numbers to read back.
std::vector<std::pair<std::string, std::string>> describeCell(
    const Cell& cell, const CellFiles& inputs) {
  const Rig& rig = cell.rig;
  // The leading space lets the unit be appended straight after a number or a closing bracket.
  const std::string unit = " " + rig.unit;
  std::vector<std::pair<std::string, std::string>> rows;
  const TargetSpec& t = rig.target;
  const auto size = [](const cv::Size& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
  };
  const auto length = [&](double v) { return significantDigits(v, 6) + unit; };
  // The branches name the board kinds and the listed tags; whatever remains is described as a
  // single tag, so a new target kind needs a branch of its own before the last one.
  if (t.kind == TargetKind::chessboard) {
    rows.emplace_back("target", "chessboard, " + size(t.innerCorners) +
                                    " inner corners, squares of " +
                                    length(t.squareSide));
  } else if (t.kind == TargetKind::charuco) {
    rows.emplace_back("target", "ChArUco board, " + size(t.squares) +
                                    " squares of " + length(t.squareSide) +
                                    ", " + rig.dictionary + " markers of " +
                                    length(rig.markerSide) +
                                    (t.legacyPattern ? ", legacy layout" : ""));
  } else if (t.kind == TargetKind::grid) {
    rows.emplace_back("target", "grid board, " + size(t.markers) + " " +
                                    rig.dictionary + " markers of " +
                                    length(rig.markerSide) + ", gap " +
                                    length(t.markerGap) + ", ids from " +
                                    std::to_string(t.firstId));
  } else if (t.kind == TargetKind::tags) {
    // Each listed tag where the rig puts it on the gripper.
    for (const ListedTag& tag : t.tags)
      rows.emplace_back(
          "tag " + std::to_string(tag.id),
          rig.dictionary + ", side " + significantDigits(tag.side, 6) + unit +
              ", on the gripper at (" + significantDigits(tag.offset[0], 6) +
              ", " + significantDigits(tag.offset[1], 6) + ", " +
              significantDigits(tag.offset[2], 6) + ")" + unit);
  } else {
    // A negative id means that the rig names no particular tag, so the row says so instead of
    // printing the number.
    rows.emplace_back(
        "tag", rig.dictionary + ", " +
                   (rig.tagId < 0 ? std::string("first marker seen")
                                  : "id " + std::to_string(rig.tagId)) +
                   ", side " + significantDigits(rig.markerSide, 6) + unit);
  }
  // The point is optional and is given in the board's frame, unlike the offset in the next row,
  // which is on the gripper.
  if (t.point)
    rows.emplace_back("reference point",
                      "(" + significantDigits((*t.point)[0], 6) + ", " +
                          significantDigits((*t.point)[1], 6) + ", " +
                          significantDigits((*t.point)[2], 6) + ")" + unit +
                          " in the board frame");
  // Listed tags are left out because each already has its own offset in its row above;
  // `rig.tagOffset` is shown for the other kinds.
  if (t.kind != TargetKind::tags)
    rows.emplace_back(isBoard(t.kind) ? "reference point on the gripper"
                                      : "tag on the gripper",
                      "(" + significantDigits(rig.tagOffset[0], 6) + ", " +
                          significantDigits(rig.tagOffset[1], 6) + ", " +
                          significantDigits(rig.tagOffset[2], 6) + ")" + unit);
  rows.emplace_back("table",
                    "world z " + significantDigits(rig.tableHeight, 6) + unit);
  rows.emplace_back(
      "rotations",
      rotationName(rig.rotation) + (rig.poseInverted ? ", rows inverted" : ""));
  // An empty path means that no rig file was named, and the row then names the built-in constants
  // as the source.
  rows.emplace_back("rig",
                    inputs.rig.empty() ? "calibcheck's constants" : inputs.rig);
  // A camera file named beside a bag is shown in place of the bag's camera_info. The return at the
  // end of this block keeps the rows for separate files from being added as a second camera,
  // images and poses.
  if (inputs.recording) {
    // A bag holds the images and the poses, and perhaps the camera.
    rows.emplace_back("camera",
                      inputs.camera.empty()
                          ? "camera_info in the bag"
                          : inputs.camera + " (" + cell.cameraFormat + ")");
    rows.emplace_back("images", inputs.images + " (a ROS 2 bag)");
    rows.emplace_back("poses", "tf in the bag");
    return rows;
  }
  rows.emplace_back("camera", inputs.camera + " (" + cell.cameraFormat + ")");
  rows.emplace_back("images", inputs.images);
  // Without a poses file the robot file is named, and no format is shown for it.
  rows.emplace_back("poses",
                    inputs.poses.empty()
                        ? inputs.robot
                        : inputs.poses + " (" + inputs.poseFormatName + ")");
  return rows;
}
