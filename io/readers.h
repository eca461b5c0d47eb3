// Readers of the tool's three input files. All three are OpenCV persistence
// files (YAML, XML or JSON, recognised by the library); the readers only open
// a file and copy its nodes out. Each returns false when the file cannot be
// opened or the library rejects its content, and true otherwise: a missing
// key leaves its matrix empty and is judged later, by the load checks.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Input file names, relative to the working folder.
extern const std::string data_camera;    // "data_camera.yml"
extern const std::string imageListName;  // "imageFile.xml"
extern const std::string data_robot;     // "data_robot.yml"

// Reads "camera_matrix" and "distortion_coefficients". On failure both
// outputs keep their old contents.
bool readCameraParameters(std::string path, cv::Mat& cameraMatrix,
                          cv::Mat& distCoeffs);

// Empties `list`, then fills it with the string elements of the file's first
// top-level node, which must be a sequence. Non-string elements read as "".
bool readStringList(const std::string& path, std::vector<std::string>& list);

// Reads "quaternions" (N x 4, w x y z) and "position" (N x 3) from
// data_robot. On failure both outputs keep their old contents.
bool read_robot_data(cv::Mat& positions, cv::Mat& quaternions);

// One row of calibcheck's robot file: the gripper's origin in the world,
// and the quaternion (w x y z, of any length) of gripperFromWorld's rotation,
// the rotation from world into gripper coordinates (the tag centre is then
// gripperInWorld + R^T * tagInGripper).
struct RobotRow {
  cv::Vec3d gripperInWorld;
  cv::Vec4d gripperFromWorldWxyz;
};

// The first `count` rows of the robot matrices, which must hold at least
// that many rows of 3 and 4 doubles (the load checks them first).
std::vector<RobotRow> robotRowsOf(const cv::Mat& positions,
                                  const cv::Mat& quaternions, int count);
