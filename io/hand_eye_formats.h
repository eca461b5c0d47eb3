// The hand-eye formats that are YAML documents: the results of
// easy_handeye, easy_handeye2, industrial_calibration and ViSP, and plain
// YAML. For io/hand_eye_file.cpp, which picks among every format.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "io/hand_eye.h"

// A file of a known format that cannot be used: what is wrong, for the one
// line that names the file.
struct HandEyeRefusal {
  std::string why;
};

// Reads `root` (parsed from `h.text`) as the first YAML layout it is;
// false when it is none. Throws HandEyeRefusal for a file of a known layout
// that is wrong.
bool readYamlHandEye(const YAML::Node& root, HandEye& h);

// `h` in its YAML format, as its tool writes it; numbers in the shortest
// text that reads back as the same double.
std::string yamlHandEyeText(const HandEye& h);

// The `count` numbers of a flat list, or of a list of one-element rows
// (ViSP, OpenCV matrices); throws HandEyeRefusal naming `what` otherwise.
std::vector<double> numbersOf(const YAML::Node& list, size_t count,
                              const std::string& what);

// The rotation of a quaternion of unit length within 1e-3; throws
// HandEyeRefusal otherwise.
cv::Matx33d fromQuaternion(double w, double x, double y, double z);
