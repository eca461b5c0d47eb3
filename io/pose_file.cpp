/*
 * Converts between rows of numbers and robot poses in the notations of PoseFormat. readPoseFile
 * splits the text into lines and fields, checks their count and values, and hands each row to
 * poseOf; poseFromFields does the same for a row already in memory. fieldsOfPose goes the other
 * way, from a rotation and a position to a row. Names and enum values are tied by position in
 * kNames, and poseOf relies on its callers having checked the row's length.
 */
#include "io/pose_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "geometry/rotation.h"
#include "io/storage.h"

namespace {

// Must stay in the order of PoseFormat: parsePoseFormat, formatsWithFields and readPoseFile cast
// between an index here and the enum value.
const std::vector<std::string> kNames = {
    "xyz-quat-wxyz", "xyz-quat-xyzw", "xyz-rotvec", "xyz-abc-deg",
    "xyz-wpr-deg",   "xyz-rpy-rad",   "matrix"};

// Splits a line at commas and white space.
std::vector<std::string> fieldsOf(const std::string& line) {
  // Runs of separators count as one, so "1,,2" gives two fields: a value left out shows up as a
  // wrong field count, not as an empty field.
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\r') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// Whether `text` is a number as a whole (finite or not).
bool isNumber(const std::string& text, double& value) {
  // strtod stops at the first character it cannot use, so "1.5mm" fails the end test below. "nan"
  // and "inf" pass; readPoseFile refuses them separately.
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

double radians(double degrees) { return degrees * M_PI / 180; }

// Also bounds the radian formats, through radians(): about 17453 rad.
constexpr double kMaxDegrees = 1e6;

// A matrix row may also have 12 fields; callers test for that themselves, since only 16 is
// returned here. A format added to the enum falls into the default of 6 unless it gets its own
// case.
size_t fieldCount(PoseFormat format) {
  switch (format) {
    case PoseFormat::quatWxyz:
    case PoseFormat::quatXyzw:
      return 7;
    case PoseFormat::matrix:
      return 16;
    default:
      return 6;
  }
}

// The pose of one row of numbers; empty `problem` when it is one.
RobotPose poseOf(PoseFormat format, const std::vector<double>& v,
                 std::string& problem) {
  // The indexing below is unchecked: `v` must already have a length that suits `format`.
  RobotPose pose;
  pose.position = {v[0], v[1], v[2]};
  switch (format) {
    case PoseFormat::quatWxyz:
    case PoseFormat::quatXyzw: {
      const bool wFirst = format == PoseFormat::quatWxyz;
      const double w = wFirst ? v[3] : v[6];
      const double x = wFirst ? v[4] : v[3];
      const double y = wFirst ? v[5] : v[4];
      const double z = wFirst ? v[6] : v[5];
      // Only the exact zero quaternion is refused; one of another length goes on to
      // rotationFromQuaternion as written.
      if (w == 0 && x == 0 && y == 0 && z == 0) {
        problem = "the quaternion has zero length";
        break;
      }
      pose.rotation = rotationFromQuaternion(w, x, y, z);
      pose.hasQuaternion = true;
      pose.wFirst = wFirst;
      pose.quaternionFields = {v[3], v[4], v[5], v[6]};
      break;
    }
    case PoseFormat::rotvec:
      // Beyond a million degrees a turn is rounding, not a pose.
      if (!(cv::norm(cv::Vec3d(v[3], v[4], v[5])) <= radians(kMaxDegrees))) {
        problem = "the rotation vector turns more than 1e6 degrees";
        break;
      }
      pose.rotation = rotationFromRotationVector({v[3], v[4], v[5]});
      break;
    case PoseFormat::abcDeg:
    case PoseFormat::wprDeg:
      // Written as a negated <= so that a NaN, which poseFromFields does not filter out, is
      // refused as well.
      if (!(std::abs(v[3]) <= kMaxDegrees && std::abs(v[4]) <= kMaxDegrees &&
            std::abs(v[5]) <= kMaxDegrees)) {
        problem = "an angle is beyond 1e6 degrees";
        break;
      }
      // The row lists the x turn first while rotationFromEulerZyx takes z first, hence the
      // reversal: 10 20 30 means Rz(30) Ry(20) Rx(10) here, but Rz(10) Ry(20) Rx(30) as abcDeg.
      if (format == PoseFormat::wprDeg) {
        pose.rotation =
            rotationFromEulerZyx(radians(v[5]), radians(v[4]), radians(v[3]));
        break;
      }
      pose.rotation =
          rotationFromEulerZyx(radians(v[3]), radians(v[4]), radians(v[5]));
      break;
    case PoseFormat::rpyRad:
      if (!(std::abs(v[3]) <= radians(kMaxDegrees) &&
            std::abs(v[4]) <= radians(kMaxDegrees) &&
            std::abs(v[5]) <= radians(kMaxDegrees))) {
        problem = "an angle is beyond 1e6 degrees";
        break;
      }
      pose.rotation = rotationFromEulerZyx(v[5], v[4], v[3]);
      break;
    case PoseFormat::matrix: {
      // In row order the translation is the fourth column, so this replaces the position taken
      // from the first three fields above.
      pose.position = {v[3], v[7], v[11]};
      pose.rotation = {v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10]};
      if (!isRotation(pose.rotation, 1e-6)) {
        problem = "the rotation block is not a rotation";
      } else if (v.size() == 16 &&
                 (v[12] != 0 || v[13] != 0 || v[14] != 0 || v[15] != 1)) {
        problem = "the last row is not 0 0 0 1";
      }
      break;
    }
  }
  // Kept for refused rows too; `problem` alone tells whether the pose may be used.
  pose.fields = v;
  return pose;
}

}  // namespace

bool poseFromFields(PoseFormat format, const std::vector<double>& fields,
                    RobotPose& pose, std::string& problem) {
  const size_t expected = fieldCount(format);
  if (fields.size() != expected &&
      !(format == PoseFormat::matrix && fields.size() == 12)) {
    problem = "a row of " + std::to_string(fields.size()) + " fields";
    return false;
  }
  problem.clear();
  // A row refused by poseOf has still overwritten `pose`, whereas a wrong field count returns
  // earlier and leaves it alone.
  pose = poseOf(format, fields, problem);
  return problem.empty();
}

std::vector<double> fieldsOfPose(PoseFormat format, const cv::Matx33d& r,
                                 const cv::Vec3d& p) {
  std::vector<double> v = {p[0], p[1], p[2]};
  const double degrees = 180 / M_PI;
  // R = Rz(z) Ry(y) Rx(x).
  const double y = std::asin(std::clamp(-r(2, 0), -1.0, 1.0));
  // r(1,0) and r(0,0) are sin(z) and cos(z), both times cos(y). While cos(y) is positive, atan2
  // cancels it and keeps the quadrant; x follows in the same way from the last row.
  const double z = std::atan2(r(1, 0), r(0, 0));
  const double x = std::atan2(r(2, 1), r(2, 2));
  switch (format) {
    case PoseFormat::quatWxyz:
    case PoseFormat::quatXyzw: {
      cv::Vec4d q = quaternionFromRotation(r);  // w x y z
      // q and -q are the same rotation; the sign with w >= 0 is the one written.
      if (q[0] < 0) q = -q;
      if (format == PoseFormat::quatWxyz)
        v.insert(v.end(), {q[0], q[1], q[2], q[3]});
      else
        v.insert(v.end(), {q[1], q[2], q[3], q[0]});
      break;
    }
    case PoseFormat::rotvec: {
      const cv::Vec3d w = rotationVectorFromRotation(r);
      v.insert(v.end(), {w[0], w[1], w[2]});
      break;
    }
    case PoseFormat::abcDeg:
      v.insert(v.end(), {z * degrees, y * degrees, x * degrees});
      break;
    case PoseFormat::wprDeg:
      v.insert(v.end(), {x * degrees, y * degrees, z * degrees});
      break;
    case PoseFormat::rpyRad:
      v.insert(v.end(), {x, y, z});
      break;
    case PoseFormat::matrix:
      // Replaces the position put in at the start, because here it is spread over the ends of the
      // three rows.
      v = {r(0, 0), r(0, 1), r(0, 2), p[0],    r(1, 0), r(1, 1),
           r(1, 2), p[1],    r(2, 0), r(2, 1), r(2, 2), p[2]};
      break;
  }
  return v;
}

std::vector<PoseFormat> formatsWithFields(size_t count) {
  // A count of 7 gives both quaternion formats, 6 gives the four with three angles or vector
  // components, 12 or 16 gives matrix, and others give an empty list.
  std::vector<PoseFormat> formats;
  for (size_t k = 0; k < kNames.size(); ++k) {
    const PoseFormat format = static_cast<PoseFormat>(k);
    if (fieldCount(format) == count ||
        (format == PoseFormat::matrix && count == 12))
      formats.push_back(format);
  }
  return formats;
}

bool parsePoseFormat(const std::string& name, PoseFormat& format) {
  // The match is exact, case included; `format` is left alone when no name fits.
  for (size_t k = 0; k < kNames.size(); ++k) {
    if (name == kNames[k]) {
      format = static_cast<PoseFormat>(k);
      return true;
    }
  }
  return false;
}

const std::vector<std::string>& poseFormatNames() { return kNames; }

bool readPoseFile(const std::string& path, PoseFormat format, int count,
                  std::vector<RobotPose>& poses, std::string& error) {
  std::string text;
  std::string why;
  if (!readSmallFile(path, text, why)) {
    error = path + ": " + why;
    return false;
  }
  std::istringstream lines(text);
  // Rows gather here and reach `poses` only at the end, so a failure leaves the caller's list
  // unchanged.
  std::vector<RobotPose> read;
  int lineNumber = 0;
  bool seenRow = false;
  for (std::string line;
       static_cast<int>(read.size()) < count && std::getline(lines, line);) {
    // Skipped lines count too, so that the number in an error matches the line in the file.
    ++lineNumber;
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.empty() || fields[0][0] == '#') continue;
    std::vector<double> values(fields.size());
    // Two separate tests: "nan" makes a row non-numeric yet still counts as a number, so a row of
    // them is reported as bad and not skipped as a header.
    bool numeric = true, anyNumber = false;
    for (size_t k = 0; k < fields.size(); ++k) {
      const bool number = isNumber(fields[k], values[k]);
      numeric = numeric && number && std::isfinite(values[k]);
      anyNumber = anyNumber || number;
    }
    // One header line of names may come before the first row.
    if (!seenRow && !anyNumber) {
      // The header uses up the one chance: a second line of names is treated as a row and fails.
      seenRow = true;
      continue;
    }
    seenRow = true;
    const auto fail = [&](const std::string& why) {
      error = path + ":" + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    const size_t expected = fieldCount(format);
    const bool countOk = fields.size() == expected ||
                         (format == PoseFormat::matrix && fields.size() == 12);
    // Must come before poseOf, which indexes by format. A 7-field row read as matrix gives "7
    // fields, expected 16 or 12 (rows of 7 fields: xyz-quat-wxyz, xyz-quat-xyzw)".
    if (!countOk) {
      std::string others;
      for (const PoseFormat other : formatsWithFields(fields.size()))
        others +=
            (others.empty() ? "" : ", ") + kNames[static_cast<size_t>(other)];
      return fail(std::to_string(fields.size()) + " fields, expected " +
                  (format == PoseFormat::matrix ? std::string("16 or 12")
                                                : std::to_string(expected)) +
                  (others.empty()
                       ? ""
                       : " (rows of " + std::to_string(fields.size()) +
                             " fields: " + others + ")"));
    }
    if (!numeric) return fail("a field is not a finite number");
    std::string problem;
    const RobotPose pose = poseOf(format, values, problem);
    if (!problem.empty()) return fail(problem);
    read.push_back(pose);
  }
  // The loop also ends when the text runs out, so too few rows are noticed only here.
  if (static_cast<int>(read.size()) < count) {
    error = path + ": " + std::to_string(read.size()) +
            " pose rows, the image list has " + std::to_string(count) +
            " images";
    return false;
  }
  poses = std::move(read);
  return true;
}
