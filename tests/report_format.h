// The layout of a full calibcheck report, line by line, and a comparison of
// two reports that takes text exactly and numbers within a tolerance.
#pragma once

#include <string>
#include <vector>

namespace report {

std::vector<std::string> splitLines(const std::string& text);

// One listed image: its path and, for a skipped image, the reason printed on
// its SKIPPED line ("cannot read image" or "no tag detected").
struct Listed {
  std::string path;
  std::string skipped;
};

// Regular expressions, one per line, of the whole report of a run over
// `images`. NUM in a pattern stands for one number in stream format.
std::vector<std::string> fullReportPattern(const std::vector<Listed>& images);

// Empty when every line matches its pattern, else the first mismatch.
std::string matchPattern(const std::vector<std::string>& lines,
                         const std::vector<std::string>& patterns);

// Empty when the reports have the same text and each number of `actual` is
// within relative x |expected| + absolute of its counterpart.
std::string compareReports(const std::string& actual,
                           const std::string& expected, double relative,
                           double absolute);

}  // namespace report
