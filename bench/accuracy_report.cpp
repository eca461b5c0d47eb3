// accuracy_report DIR OUT.md PLOTS  (PLOTS beside the final Markdown file)
//
// Gathers the runs bench/accuracy left in DIR/<condition>/<value>/<seed>/
// (each holding truth.yml and calibcheck's report.txt) into a Markdown table
// per condition (detection rate, camera position error against the truth:
// median and worst over the seeds) and one PNG plot per condition, drawn
// with OpenCV, in the folder PLOTS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// listed counts the images in the truth file and kept the ones the report lists. errorMm means
// something only when solved is true; otherwise it stays 0 and must not enter a statistic.
struct Run {
  int listed = 0, kept = 0;
  bool solved = false;
  double errorMm = 0;    // camera position against the truth
  double tagSidePx = 0;  // median over the images
};

// One setting of a condition with its runs over the seeds. main fills tagSidePx from the runs once
// they are read.
struct Point {
  double value = 0;  // the condition's setting
  double tagSidePx = 0;
  std::vector<Run> runs;
};

// Reads one run's truth and report; false when either is missing.
bool readRun(const fs::path& dir, Run& run) {
  cv::FileStorage truth((dir / "truth.yml").string(), cv::FileStorage::READ);
  std::ifstream report(dir / "report.txt");
  if (!truth.isOpened() || !report) return false;
  cv::Mat position;
  truth["camera_position"] >> position;
  std::vector<double> sides;
  for (const cv::FileNode& image : truth["images"])
    sides.push_back(static_cast<double>(image["tag_side_px"]));
  std::sort(sides.begin(), sides.end());
  // For an even count this takes the upper of the two middle values: the third of four.
  run.tagSidePx = sides.empty() ? 0 : sides[sides.size() / 2];
  run.listed = static_cast<int>(sides.size());

  std::vector<std::string> lines;
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  // rfind with position 0 tests whether the line starts with the text, and the bool adds 1 or 0.
  for (const std::string& line : lines) run.kept += line.rfind("no. ", 0) == 0;
  // A full report ends with "tvecRob =" and the camera position, one
  // coordinate per line: "[x;", " y;", " z]".
  const size_t n = lines.size();
  // The size test comes first because n is unsigned: n - 4 would wrap round on a shorter report. A
  // report without this ending leaves solved false, which counts as a failed run.
  if (n >= 4 && lines[n - 4] == "tvecRob =") {
    double error2 = 0;
    for (int k = 0; k < 3; ++k) {
      const std::string& text = lines[n - 3 + k];
      // Drops the first and the last character, so "[0.5;" and " 0.5]" both leave 0.5.
      const double solved = std::stod(text.substr(1, text.size() - 2));
      error2 += std::pow(solved - position.at<double>(k), 2);
    }
    run.solved = true;
    // Straight-line distance, from metres to mm: offsets of 0.0003, 0.0004 and 0 give 0.5 mm.
    run.errorMm = 1000 * std::sqrt(error2);
  }
  return true;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two: 1, 2, 4, 9 gives 3. NAN for an empty list is the mark for no result that fixed and
// plot look for.
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Prints NAN as a dash, so a setting without a solved run still gets a readable table row.
std::string fixed(double value, int digits) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

struct Summary {
  double detection = 0, medianMm = NAN, worstMm = NAN;
  int failed = 0;
};

// The detection rate pools the images of the runs instead of averaging their rates: 10 of 10 and 0
// of 30 make 25 %, not 50 %. Runs without a solution count in it too, but the errors cover solved
// runs only, so read them together with failed.
Summary summarize(const Point& point) {
  Summary s;
  int listed = 0, kept = 0;
  std::vector<double> errors;
  for (const Run& run : point.runs) {
    listed += run.listed;
    kept += run.kept;
    if (run.solved) {
      errors.push_back(run.errorMm);
    } else {
      ++s.failed;
    }
  }
  s.detection = listed ? static_cast<double>(kept) / listed : 0;
  s.medianMm = median(errors);
  if (!errors.empty())
    s.worstMm = *std::max_element(errors.begin(), errors.end());
  return s;
}

// x: the setting (or the tag's median side in px); y: error in mm on a log
// scale from 0.01 to 100, median as a line, worst as crosses; detection
// rate as grey bars behind.
void plot(const std::string& title, const std::string& xLabel,
          const std::vector<double>& xs, const std::vector<Summary>& ys,
          const std::string& path) {
  const int width = 720, height = 420, left = 80, right = 30, top = 50,
            bottom = 70;
  cv::Mat image(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  const double x0 = *std::min_element(xs.begin(), xs.end());
  // Keeps the range above zero when there is a single setting, as px divides by it; that point
  // then sits on the left edge.
  const double x1 =
      std::max(*std::max_element(xs.begin(), xs.end()), x0 + 1e-9);
  const auto px = [&](double x) {
    return left + (x - x0) / (x1 - x0) * (width - left - right);
  };
  const auto py = [&](double mm) {
    // Maps 0.01 mm to 0 and 100 mm to 1 over four decades, so 1 mm lands at 0.5, halfway up. The
    // clamp keeps an error of 0 away from the logarithm and puts outliers on the border.
    const double t = (std::log10(std::clamp(mm, 0.01, 100.0)) + 2) / 4;
    return top + (1 - t) * (height - top - bottom);
  };
  const auto text = [&](const std::string& s, cv::Point at, double scale,
                        cv::Scalar colour = cv::Scalar(40, 40, 40)) {
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1,
                cv::LINE_AA);
  };
  // The bars come first so that grid, line and markers are drawn over them. Their height is linear
  // from 0 to 1 and does not follow the mm scale.
  for (size_t k = 0; k < xs.size(); ++k) {
    const double barTop = top + (1 - ys[k].detection) * (height - top - bottom);
    const int x = static_cast<int>(px(xs[k]));
    cv::rectangle(image, cv::Point(x - 6, static_cast<int>(barTop)),
                  cv::Point(x + 6, height - bottom), cv::Scalar(225, 225, 225),
                  cv::FILLED);
  }
  for (const double mm : {0.01, 0.1, 1.0, 10.0, 100.0}) {
    const int y = static_cast<int>(py(mm));
    cv::line(image, {left, y}, {width - right, y}, cv::Scalar(200, 200, 200));
    text(fixed(mm, mm < 1 ? 2 : 0) + " mm", {8, y + 4}, 0.4);
  }
  const int half = static_cast<int>(py(0.5));
  cv::line(image, {left, half}, {width - right, half}, cv::Scalar(60, 60, 220),
           1, cv::LINE_AA);
  text("0.5 mm", {width - right - 50, half - 4}, 0.4, cv::Scalar(60, 60, 220));
  // A negative x means there is no point to join to; real points start at the left margin, 80.
  cv::Point previous(-1, -1);
  // Far enough to the left that the first label passes the spacing test.
  int lastLabel = -1000;
  for (size_t k = 0; k < xs.size(); ++k) {
    const int x = static_cast<int>(px(xs[k]));
    if (x - lastLabel >= 28) {  // labels that would overlap are left out
      // Two digits only for a fraction below 10: 0.25 stays 0.25 and 30 prints as 30.
      text(fixed(xs[k], xs[k] < 10 && xs[k] != std::floor(xs[k]) ? 2 : 0),
           {x - 12, height - bottom + 18}, 0.4);
      lastLabel = x;
    }
    if (std::isnan(ys[k].medianMm)) {
      text("failed", {x - 18, top + 14}, 0.4, cv::Scalar(0, 0, 200));
      // Breaks the line, so it does not run across a setting where no run was solved.
      previous = {-1, -1};
      continue;
    }
    const cv::Point m(x, static_cast<int>(py(ys[k].medianMm)));
    if (previous.x >= 0)
      cv::line(image, previous, m, cv::Scalar(190, 100, 20), 2, cv::LINE_AA);
    cv::circle(image, m, 4, cv::Scalar(190, 100, 20), cv::FILLED, cv::LINE_AA);
    const cv::Point w(x, static_cast<int>(py(ys[k].worstMm)));
    cv::drawMarker(image, w, cv::Scalar(20, 120, 240), cv::MARKER_TILTED_CROSS,
                   9, 2, cv::LINE_AA);
    previous = m;
  }
  cv::rectangle(image, {left, top}, {width - right, height - bottom},
                cv::Scalar(120, 120, 120));
  text(title, {left, 30}, 0.6);
  text(xLabel, {left, height - 25}, 0.45);
  text("dots: median error, crosses: worst of the seeds, grey: detection rate",
       {left, height - 8}, 0.4);
  cv::imwrite(path, image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: accuracy_report DIR OUT.md PLOTS\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string plots = argv[3];
  fs::create_directories(plots);
  // Conditions in the order the study runs them (file CONDITIONS).
  std::vector<std::pair<std::string, std::string>> conditions;
  std::ifstream list(dir / "CONDITIONS");
  for (std::string line; std::getline(list, line);) {
    // A line is the condition's folder name, a tab and the label for headings and axis; lines
    // without a tab are passed over.
    const size_t tab = line.find('\t');
    if (tab != std::string::npos)
      conditions.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }

  std::ostringstream md;
  for (const auto& [condition, label] : conditions) {
    // Keyed by number, so 2 comes before 10, and the unspecified order in which a directory is
    // listed does not reach the table.
    std::map<double, Point> points;
    for (const auto& valueDir : fs::directory_iterator(dir / condition)) {
      Point& point = points[std::stod(valueDir.path().filename().string())];
      point.value = std::stod(valueDir.path().filename().string());
      for (const auto& seedDir : fs::directory_iterator(valueDir.path())) {
        Run run;
        // A run lacking either file is left out entirely: it is neither a failure nor part of the
        // total in the last column.
        if (readRun(seedDir.path(), run)) point.runs.push_back(run);
      }
    }
    const bool bySide = condition == "tag_side";
    md << "### " << label << "\n\n| "
       << (bySide ? "tag side px (median)" : "setting")
       << " | detection rate | median error mm | worst error mm | failed runs "
          "|\n"
       << "|---|---|---|---|---|\n";
    std::vector<double> xs;
    std::vector<Summary> ys;
    for (auto& [value, point] : points) {
      std::vector<double> sides;
      for (const Run& run : point.runs) sides.push_back(run.tagSidePx);
      // The median over the seeds of each run's own median. It has to be set before x is chosen
      // below.
      point.tagSidePx = median(sides);
      const Summary s = summarize(point);
      // For tag_side the measured side replaces the setting as x, but rows and the plotted line
      // still follow the order of the settings.
      const double x = bySide ? point.tagSidePx : value;
      xs.push_back(x);
      ys.push_back(s);
      md << "| " << fixed(x, bySide ? 0 : 2) << " | "
         << fixed(100 * s.detection, 1) << " % | " << fixed(s.medianMm, 3)
         << " | " << fixed(s.worstMm, 3) << " | " << s.failed << " of "
         << point.runs.size() << " |\n";
    }
    const std::string png = plots + "/" + condition + ".png";
    // plot reads the smallest and largest x, so it needs at least one point.
    if (!xs.empty()) plot(label, bySide ? "tag side, px" : label, xs, ys, png);
    // The plots' folder sits beside the Markdown file that links them.
    md << "\n![" << label << "]("
       << (fs::path(plots).filename() / (condition + ".png")).string()
       << ")\n\n";
  }
  // The report is gathered in memory and written in one go, so an exception on the way leaves an
  // earlier report untouched.
  std::ofstream(argv[2]) << md.str();
  return 0;
}
