// Robot controllers' pose files: one row per image of a position and an
// orientation in the controller's own notation.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

enum class PoseFormat {
  quatWxyz,  // x y z qw qx qy qz
  quatXyzw,  // x y z qx qy qz qw (ROS, tf)
  rotvec,    // x y z rx ry rz: axis times angle, radians (UR)
  abcDeg,    // x y z A B C, degrees: R = Rz(A) Ry(B) Rx(C) (KUKA)
  wprDeg,    // x y z W P R, degrees: R = Rz(R) Ry(P) Rx(W) (Fanuc, RPY)
  rpyRad,    // x y z roll pitch yaw, radians: R = Rz(yaw) Ry(pitch) Rx(roll)
             // (as ROS tools print it)
  matrix,    // 16 or 12 numbers: a 4 x 4 pose, or its top 3 rows, row order
};

// The format of a --pose-format name; false for an unknown name.
bool parsePoseFormat(const std::string& name, PoseFormat& format);
// The names, for messages and --help.
const std::vector<std::string>& poseFormatNames();

// One row of a pose file: the rotation R as the file gives it (a unit
// quaternion's matrix for quaternion rows) and the position.
struct RobotPose {
  cv::Matx33d rotation;
  cv::Vec3d position;
  // For quaternion rows: the four quaternion fields in file order, and
  // whether w came first; a slip of order is then re-readable.
  bool hasQuaternion = false;
  bool wFirst = true;
  cv::Vec4d quaternionFields;
  // The row's numbers as written, so that another format can read them.
  std::vector<double> fields;
};

// The row `fields` in `format`; false, with what is wrong in `problem`, for a
// wrong number of fields or a row that is not a pose in that format.
bool poseFromFields(PoseFormat format, const std::vector<double>& fields,
                    RobotPose& pose, std::string& problem);

// The row of numbers that `format` writes for a rotation R and a position:
// poseFromFields of it gives R and the position back (to rounding). A
// quaternion with w >= 0; Euler angles with the middle one within +-90
// degrees; the matrix's 12 numbers of its top 3 rows.
std::vector<double> fieldsOfPose(PoseFormat format, const cv::Matx33d& rotation,
                                 const cv::Vec3d& position);

// The formats whose rows have `count` fields.
std::vector<PoseFormat> formatsWithFields(size_t count);

// Reads the first `count` pose rows of `path` (fields separated by commas or
// white space; blank lines, lines starting with '#' and one leading header
// line of non-numbers are skipped; rows past `count` are not read). False,
// with one line naming the file and the line number in `error`, for a row
// with the wrong number of fields, a field that is not a finite number, a
// zero quaternion, a matrix whose rotation block is not a rotation (within
// 1e-6), or fewer than `count` rows.
bool readPoseFile(const std::string& path, PoseFormat format, int count,
                  std::vector<RobotPose>& poses, std::string& error);
