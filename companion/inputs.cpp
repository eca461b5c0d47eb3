#include "companion/inputs.h"

#include "io/number_text.h"

std::vector<std::pair<std::string, std::string>> describeCell(
    const Cell& cell, const CellFiles& inputs) {
  const Rig& rig = cell.rig;
  const std::string unit = " " + rig.unit;
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back(
      "tag", rig.dictionary + ", " +
                 (rig.tagId < 0 ? std::string("first marker seen")
                                : "id " + std::to_string(rig.tagId)) +
                 ", side " + significantDigits(rig.markerSide, 6) + unit);
  rows.emplace_back("tag on the gripper",
                    "(" + significantDigits(rig.tagOffset[0], 6) + ", " +
                        significantDigits(rig.tagOffset[1], 6) + ", " +
                        significantDigits(rig.tagOffset[2], 6) + ")" + unit);
  rows.emplace_back("table",
                    "world z " + significantDigits(rig.tableHeight, 6) + unit);
  rows.emplace_back(
      "rotations",
      rotationName(rig.rotation) + (rig.poseInverted ? ", rows inverted" : ""));
  rows.emplace_back("rig",
                    inputs.rig.empty() ? "calibcheck's constants" : inputs.rig);
  rows.emplace_back("camera", inputs.camera + " (" + cell.cameraFormat + ")");
  rows.emplace_back("images", inputs.images);
  rows.emplace_back("poses",
                    inputs.poses.empty()
                        ? inputs.robot
                        : inputs.poses + " (" + inputs.poseFormatName + ")");
  return rows;
}
