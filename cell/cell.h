// Loading a cell: its input files read and checked in calibcheck's order
// (camera file, image list, robot poses), with one set of messages, for
// calibcheck's loading stage and for calibcheck-report alike.
#pragma once

#include <exception>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "io/pose_file.h"
#include "io/readers.h"
#include "io/rig.h"

struct Cell;

// Which files make the cell.
struct CellFiles {
  std::string rig;  // rig file; empty: calibcheck's constants
  std::string camera = data_camera;
  std::string images = imageListName;
  std::string robot = data_robot;
  std::string poses;  // a controller pose file, read in place of `robot`
  PoseFormat poseFormat = PoseFormat::quatWxyz;
  std::string poseFormatName;
  std::string handEye;   // a hand-eye calibration to check (--hand-eye)
  int tagIdOption = -1;  // --tag-id, which wins over the rig's
  // --error-measure, which wins likewise (none: auto).
  bool hasErrorMeasureOption = false;
  std::optional<ErrorMeasure> errorMeasureOption;
  // Whether the companion's other formats are read too: a ROS camera_info,
  // a .txt image list; calibcheck reads only its own files.
  bool otherFormats = true;
  // A recording read in place of the image list and the poses (and of the
  // camera file when `camera` is empty): fills the cell's imageList and
  // poses, and then its camera matrices, cameraFormat and imageSize. False
  // with its one line. calibcheck-report --bag sets it.
  std::function<bool(Cell& cell, bool readCamera, std::string& message)>
      recording;
};

// What the files say.
struct Cell {
  Rig rig = defaultRig();    // its rotation resolved for the input
  std::string cameraFormat;  // "opencv" or "ros camera_info"
  // The images' size the camera file or the rig states, or empty; and
  // which stated it: "the camera file" or "the rig".
  cv::Size imageSize;
  std::string imageSizeFrom;
  cv::Mat cameraMatrix, distCoeffs;  // as the camera file holds them
  Intrinsics camera;                 // the same, checked, in doubles
  std::vector<std::string> imageList;
  // calibcheck's robot file as read; empty for a controller pose file.
  cv::Mat robotPositions, robotQuaternions;
  // Per listed image: the rows as read, before the rig's conventions (what
  // the diagnosis re-reads under other conventions), and in calibcheck's
  // convention after them.
  std::vector<RobotPose> poses;
  std::vector<RobotRow> robotRows;
  // Whether the poses came from a controller pose file, and its format.
  bool fromPoseFile = false;
  PoseFormat poseFormat = PoseFormat::quatWxyz;
};

// Reads the rig, then the camera file, the image list and the robot poses,
// checks them, and turns the poses into calibcheck's robot rows under the
// rig's conventions. On the first failure returns false with its one line
// in `message`. With every file at its default this reads and says what
// calibcheck does.
bool loadCell(const CellFiles& files, Cell& cell, std::string& message);

// The rig and the camera file alone, read and checked as loadCell reads
// them: what a planner needs before any image is taken.
bool loadCamera(const CellFiles& files, Cell& cell, std::string& message);

// Empty when the camera file's matrices can be handed to the library's
// marker-pose, projection and PnP functions; otherwise what is wrong.
std::string cameraProblem(const cv::Mat& cameraMatrix,
                          const cv::Mat& distCoeffs);

// Empty when the first `count` rows of both robot matrices are usable:
// finite doubles of the right width, no zero quaternion; otherwise what is
// wrong.
std::string robotProblem(const cv::Mat& positions, const cv::Mat& quaternions,
                         int count);

// "CANNOT complete the check: " and the library's message folded onto one
// line: the end of a run that a library error no check foresaw stopped
// (such as a degenerate solve).
std::string unforeseenFailureLine(const std::exception& error);
