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

// Reads `text` as ViSP's pose vector file (lines "rows:", "cols:" and
// "data:" at the start of a line): the header vpArray2D::saveYAML writes
// above them is free text, not YAML, and is skipped as ViSP's own loader
// skips it. False for any other text. Its header sets the mount where it
// names the pose, "(rMc)" or "(eMc)". Throws HandEyeRefusal for a ViSP file
// that is wrong.
bool readVispText(const std::string& text, HandEye& h);

// `h` in its YAML format. With the file as read (`h.text`), that text with
// only the transform's numbers (and the mount word, where `h.mount` differs)
// replaced in place, keeping every other key, value and comment; where a
// number cannot be found in the text, the document re-emitted from its
// parsed tree with every other key and value kept. Without it, the file as
// its tool writes one, frame names written as YAML strings that read back
// unchanged. Numbers in the shortest text that reads back as the same
// double (as PyYAML writes floats, for the Python tools' files). Throws
// HandEyeRefusal for a frame name that is not UTF-8 (isValidUtf8, io/text.h),
// which no YAML file can hold.
std::string yamlHandEyeText(const HandEye& h);

// The `count` numbers of a flat list, or of a list of one-element rows
// (ViSP, OpenCV matrices); throws HandEyeRefusal naming `what` otherwise.
std::vector<double> numbersOf(const YAML::Node& list, size_t count,
                              const std::string& what);

// The rotation of a quaternion of unit length within 1e-3; throws
// HandEyeRefusal otherwise.
cv::Matx33d fromQuaternion(double w, double x, double y, double z);
