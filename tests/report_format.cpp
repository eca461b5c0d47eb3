/*
 * Builds the expected lines of a calibcheck report as regular expressions, and checks a report
 * against them or against a second report. Patterns are put together from literal text and the
 * placeholder NUM, which becomes one shared number expression; the same expression finds the
 * numbers when two reports are compared. Both checks go line by line and stop at the first
 * difference, which they return as text.
 */
#include "tests/report_format.h"

#include <cmath>
#include <regex>
#include <sstream>

namespace report {

namespace {

// The sign belongs to the number, so in compareReports -1e-09 and 0 differ by a tiny value and not
// in their text.
const std::string kNumber =
    R"([-+]?(?:nan|inf|[0-9]+(?:\.[0-9]*)?(?:e[-+][0-9]+)?))";

std::string escape(const std::string& literal) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // $& is the matched character, so img_005.png becomes img_005\.png. Paths go through here and
  // not through withNumbers, so a NUM inside a path stays literal.
  return std::regex_replace(literal, special, R"(\$&)");
}

// Substitutes the number pattern for each NUM.
std::string withNumbers(std::string pattern) {
  // Each search restarts at the front of the string; the loop ends because kNumber does not itself
  // contain NUM.
  for (size_t at; (at = pattern.find("NUM")) != std::string::npos;) {
    pattern.replace(at, 3, kNumber);
  }
  return pattern;
}

// Appends one pattern per matrix row. For 3 rows and 1 column these are \[NUM; then NUM; then
// NUM\], the last two after a leading space.
void addMatrix(std::vector<std::string>& out, int rows, int cols) {
  std::string row = "NUM";
  for (int c = 1; c < cols; ++c) row += ", NUM";
  for (int r = 0; r < rows; ++r) {
    out.push_back(withNumbers((r == 0 ? R"(\[)" : " ") + row +
                              (r + 1 == rows ? R"(\])" : ";")));
  }
}

}  // namespace

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, but an empty line in the middle is kept, so line numbers
  // in messages fit the text.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fullReportPattern(const std::vector<Listed>& images) {
  const std::string point = withNumbers(R"(\[NUM, NUM, NUM\])");
  std::vector<std::string> p;
  for (const Listed& image : images) {
    if (!image.skipped.empty()) {
      p.push_back(escape("SKIPPED " + image.path + ": " + image.skipped));
      continue;
    }
    // Eight lines for a kept image, the last one empty. scene_test.cpp cuts the list by this
    // count, so the two must change together.
    p.insert(p.end(), {escape(image.path), "locationGripper  ", point,
                       "locationArucoTag ", point,
                       withNumbers("dx = NUM dy = NUM dz = NUM"),
                       withNumbers("distance NUM"), ""});
  }
  p.push_back(withNumbers("camera heigh NUM"));
  p.push_back(std::string(36, '='));
  for (const Listed& image : images) {
    if (!image.skipped.empty()) continue;
    p.insert(p.end(),
             {escape("no. " + image.path), "ROBOT:  gripper location",
              withNumbers("NUM NUM NUM"), "ROBOT:  tag location", point,
              withNumbers("NUM NUM NUM"), withNumbers("table NUM"),
              withNumbers("ROB to plane NUM NUM"),
              withNumbers("CAM to plane NUM NUM"), "difference",
              withNumbers("NUM NUM"), withNumbers("error NUM"),
              std::string(36, '_')});
  }
  p.push_back(withNumbers("maximal error:      NUM"));
  p.push_back(withNumbers("standard deviation: NUM"));
  p.push_back("rvec = ");
  addMatrix(p, 3, 1);
  p.push_back("rotation matrix from world coordinates to camera coordinates");
  p.push_back("rotMatrix = ");
  addMatrix(p, 3, 3);
  p.push_back("position of world coordinates origin in camera coordinates:");
  p.push_back("tvecCam = ");
  addMatrix(p, 3, 1);
  p.push_back("position of camera in world coordinates:");
  p.push_back("tvecRob =");
  // These three rows must stay last: scene_test.cpp reads the camera position from the last three
  // lines of a report.
  addMatrix(p, 3, 1);
  return p;
}

std::string matchPattern(const std::vector<std::string>& lines,
                         const std::vector<std::string>& patterns) {
  for (size_t i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
    if (i >= lines.size())
      return "report ends before line " + std::to_string(i + 1);
    if (i >= patterns.size())
      return "extra line " + std::to_string(i + 1) + ": " + lines[i];
    if (!std::regex_match(lines[i], std::regex(patterns[i]))) {
      return "line " + std::to_string(i + 1) + " \"" + lines[i] +
             "\" does not match " + patterns[i];
    }
  }
  return "";
}

std::string compareReports(const std::string& actual,
                           const std::string& expected, double relative,
                           double absolute) {
  const std::regex number(kNumber);
  const std::vector<std::string> a = splitLines(actual),
                                 e = splitLines(expected);
  if (a.size() != e.size()) {
    return std::to_string(a.size()) + " lines, expected " +
           std::to_string(e.size());
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string where = "line " + std::to_string(i + 1) + ": \"" + a[i] +
                              "\" vs \"" + e[i] + "\"";
    // Text with the numbers taken out must be identical.
    if (std::regex_replace(a[i], number, "#") !=
        std::regex_replace(e[i], number, "#")) {
      return where;
    }
    std::sregex_iterator ia(a[i].begin(), a[i].end(), number),
        ie(e[i].begin(), e[i].end(), number);
    // Only ia is tested for its end, so the loop relies on both lines holding equally many
    // numbers.
    for (; ia != std::sregex_iterator(); ++ia, ++ie) {
      const double x = std::stod(ia->str()), y = std::stod(ie->str());
      // A comparison with NaN is false, so a NaN on one side needs its own test, while two NaNs
      // agree. With relative 1e-4 and absolute 1e-6, an expected 0.5 allows a difference of
      // 0.000051.
      if (std::isnan(x) != std::isnan(y) ||
          std::abs(x - y) > relative * std::abs(y) + absolute) {
        return where;
      }
    }
  }
  return "";
}

}  // namespace report
