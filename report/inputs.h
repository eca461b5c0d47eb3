// calibcheck-report's inputs for any cell: the rig, the camera file
// (calibcheck's or a ROS camera_info file), the image list (calibcheck's or
// a text file) and the robot poses (calibcheck's robot file or a
// controller's pose file), each under any name.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/run_data.h"
#include "io/pose_file.h"
#include "io/readers.h"
#include "io/rig.h"

struct CellInputs {
  std::string rig;  // rig file; empty: calibcheck's constants
  std::string camera = data_camera;
  std::string images = imageListName;
  std::string robot = data_robot;
  std::string poses;  // a controller pose file, read in place of `robot`
  PoseFormat poseFormat = PoseFormat::quatWxyz;
  std::string poseFormatName;
  int tagIdOption = -1;  // --tag-id, which wins over the rig's
};

// What the cell's files said besides RunData.
struct Cell {
  Rig rig = defaultRig();
  std::string cameraFormat;  // "opencv" or "ros camera_info"
  cv::Size imageSize;        // the camera file's image size, or empty
  // The robot rows as read, before the rig's conventions: what the
  // diagnosis re-reads under other conventions.
  std::vector<RobotPose> poses;
};

// Reads the rig, then the camera file, the image list and the robot poses
// in calibcheck's order, checks them as calibcheck does, and sets run's tag
// offset, dictionary and robot rows (in calibcheck's convention) from the
// rig. On the first failure returns false with its one line in `message`.
// With every input at its default this reads and says what calibcheck does.
bool loadCell(RunData& run, const CellInputs& inputs, Cell& cell,
              std::string& message);

// The cell as the page shows it: (name, value) rows for the rig and the
// files read, lengths with the rig's unit.
std::vector<std::pair<std::string, std::string>> describeCell(
    const Cell& cell, const CellInputs& inputs);
