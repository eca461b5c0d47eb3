// diagnosis_report DIR OUT.md PLOT.png
//
// Gathers the runs bench/diagnosis left in
// DIR/<condition>/<setting>/<fault>/<seed>/ (each holding truth.yml,
// data_camera.yml and calibcheck-report's report.json) into Markdown
// tables: per condition and fault, how often the diagnosis's chain named
// every planted cause with its right value, named the first but not all,
// named a cause not planted, or none; for clean scenes, how often any cause
// was claimed; the same scenes judged at other test levels; and how often
// the truth lies within 3 sigma of each fitted value in clean scenes.
// PLOT.png draws the share named right per fault against each condition's
// setting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnose/cause.h"
#include "fit/statistics.h"
#include "io/rig.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The cause a planted fault should be named as.
Cause causeOf(const std::string& kind) {
  static const std::map<std::string, Cause> causes = {
      {"offset", Cause::tagOffset},
      {"quaternion-order", Cause::quaternionOrder},
      {"rotation-direction", Cause::rotationDirection},
      {"inverted", Cause::poseInverted},
      {"unit", Cause::positionUnit},
      {"focal", Cause::focalLength},
      {"principal", Cause::principalPoint},
      {"camera-resolution", Cause::cameraResolution},
      {"side", Cause::markerSide}};
  const auto found = causes.find(kind);
  if (found == causes.end()) {
    std::cerr << "diagnosis_report: no cause for the fault " << kind << "\n";
    std::exit(2);
  }
  return found->second;
}

// The cause an entry of report.json names; none for a name unknown here.
std::optional<Cause> causeIn(const Json& entry) {
  return causeFromName(entry["cause"].get<std::string>());
}

double numberOr(const Json& value, double otherwise) {
  return value.is_number() ? value.get<double>() : otherwise;
}

// What the scene's truth says a cause's value is, and how far a fitted
// value may lie from it: the offset within 0.5 mm, the focal length and the
// side within 1 %, the principal point within 3 px, a reading exactly.
struct Truth {
  cv::Vec3d offset;
  double fx = 0, cx = 0, cy = 0;  // the true camera's
  double side = 0.05;             // the true black square, m
  double resolution = 0;          // the images' size over the camera file's
  std::map<Cause, std::vector<double>> planted;  // cause -> values
};

// A value's error in its cause's terms (mm, %, px) and whether it is right.
std::pair<double, bool> valueError(const Json& entry, const Truth& truth) {
  const std::optional<Cause> cause = causeIn(entry);
  const Json& fitted = entry["fitted"];
  if (cause == Cause::tagOffset || entry.contains("offset")) {
    // A reading's own value must be right too; its offset is then checked.
    // Each component within 0.5 mm, or within the 3 sigma the tool states
    // for it (the camera may not see a component: along its line of sight
    // the offset is known only as well as the depths say).
    const bool own = cause == Cause::tagOffset;
    const Json& v = own ? fitted : entry["offset"];
    const Json& sigma = own ? entry["sigma"] : entry["offsetSigma"];
    double e2 = 0;
    bool right = true;
    for (int k = 0; k < 3; ++k) {
      const double e = std::abs(v[k].get<double>() - truth.offset[k]);
      e2 += e * e;
      right = right && (e < 0.0005 || e <= 3 * numberOr(sigma[k], 0));
    }
    const double mm = 1000 * std::sqrt(e2);
    if (own) return {mm, right};
    if (!right) return {NAN, false};
  }
  if (cause == Cause::focalLength) {
    const double e =
        100 * std::abs(fitted[0].get<double>() - truth.fx) / truth.fx;
    return {e, e < 1};
  }
  if (cause == Cause::markerSide) {
    const double e =
        100 * std::abs(fitted[0].get<double>() - truth.side) / truth.side;
    return {e, e < 1};
  }
  if (cause == Cause::principalPoint) {
    const double e = std::hypot(fitted[0].get<double>() - truth.cx,
                                fitted[1].get<double>() - truth.cy);
    return {e, e < 3};
  }
  // The ratio exactly: the value the cure scales the file by. Its error is
  // the fitted fx's, %.
  if (cause == Cause::cameraResolution) {
    const double e =
        100 * std::abs(fitted[0].get<double>() - truth.fx) / truth.fx;
    return {e,
            std::abs(numberOr(entry["factor"], 0) - truth.resolution) < 1e-9};
  }
  if (cause == Cause::quaternionOrder) {
    QuaternionOrder order;
    return {NAN, fitted.is_string() &&
                     parseQuaternionOrder(fitted.get<std::string>(), order) &&
                     order == QuaternionOrder::xyzw};
  }
  if (cause == Cause::rotationDirection) {
    RotationDirection rotation;
    return {NAN, fitted.is_string() &&
                     parseRotation(fitted.get<std::string>(), rotation) &&
                     rotation == RotationDirection::gripperToWorld};
  }
  if (cause == Cause::poseInverted) return {NAN, fitted == true};
  if (cause == Cause::positionUnit)
    return {NAN, std::abs(fitted.get<double>() - 0.001) < 1e-12};
  return {NAN, false};
}

struct Scene {
  bool solved = false;  // the report was written
  Truth truth;
  Json candidates = Json::array(), chain = Json::array();
  double maxError = 0, rmsError = 0;  // the run's summary, m
  int outliers = 0;
  // A robot row the renderer moved (list index, -1 for none), and whether
  // the report flags it, and it alone, as an outlier after the fix.
  int movedRow = -1;
  bool movedRowFlagged = false;
};

Scene readScene(const fs::path& dir) {
  Scene scene;
  std::ifstream jsonFile(dir / "report" / "report.json");
  cv::FileStorage truth((dir / "truth.yml").string(), cv::FileStorage::READ);
  cv::FileStorage camera((dir / "data_camera.yml").string(),
                         cv::FileStorage::READ);
  if (!jsonFile || !truth.isOpened() || !camera.isOpened()) return scene;
  Json json;
  try {
    jsonFile >> json;
  } catch (const std::exception&) {
    return scene;
  }
  scene.solved = true;
  scene.maxError = json["summary"]["maxError"].get<double>();
  scene.rmsError = json["summary"]["rmsError"].get<double>();
  scene.outliers = json["summary"]["outliers"].get<int>();
  cv::Mat K, trueOffset;
  camera["camera_matrix"] >> K;
  truth["true_tag_offset"] >> trueOffset;
  Truth& t = scene.truth;
  t.offset = {trueOffset.at<double>(0), trueOffset.at<double>(1),
              trueOffset.at<double>(2)};
  t.fx = K.at<double>(0, 0);
  t.cx = K.at<double>(0, 2);
  t.cy = K.at<double>(1, 2);
  // The camera file carries the focal and principal faults: undo them.
  for (const cv::FileNode& fault : truth["faults"]) {
    std::vector<double> values;
    for (const cv::FileNode& v : fault["values"])
      values.push_back(static_cast<double>(v));
    const std::string kind = static_cast<std::string>(fault["kind"]);
    if (kind == "focal") t.fx /= values.at(0);
    if (kind == "principal") {
      t.cx -= values.at(0);
      t.cy -= values.at(1);
    }
    if (kind == "camera-resolution") {
      t.fx /= values.at(0);
      t.cx /= values.at(0);
      t.cy /= values.at(0);
      t.resolution = 1 / values.at(0);
    }
    t.planted[causeOf(kind)] = values;
  }
  if (!truth["moved_robot_row"].empty()) {
    scene.movedRow = static_cast<int>(truth["moved_robot_row"]);
    const Json& images = json["images"];
    bool alone = true, flagged = false;
    for (size_t i = 0; i < images.size(); ++i) {
      const bool outlier = numberOr(images[i]["outlierAfterFix"], 0) != 0;
      if (static_cast<int>(i) == scene.movedRow)
        flagged = outlier;
      else
        alone = alone && !outlier;
    }
    scene.movedRowFlagged = flagged && alone;
  }
  if (json.contains("diagnosis")) {
    scene.candidates = json["diagnosis"]["candidates"];
    scene.chain = json["diagnosis"]["chain"];
  }
  return scene;
}

struct Outcome {
  bool solved = false;
  bool named = false;         // a cause was claimed
  bool firstPlanted = false;  // the chain's first cause is a planted one
  bool allRight = false;      // the chain is the planted causes, values right
  bool other = false;         // a cause not planted was claimed
  std::vector<double> valueErrors;
};

bool isPlanted(const Truth& truth, const std::optional<Cause>& cause) {
  return cause && truth.planted.count(*cause) > 0;
}

Outcome outcomeOf(const Scene& scene) {
  Outcome o;
  o.solved = scene.solved;
  o.named = !scene.chain.empty();
  if (!o.named) return o;
  o.firstPlanted = isPlanted(scene.truth, causeIn(scene.chain[0]));
  bool right = scene.chain.size() == scene.truth.planted.size();
  for (const Json& link : scene.chain) {
    if (!isPlanted(scene.truth, causeIn(link))) {
      o.other = true;
      right = false;
      continue;
    }
    const auto [error, ok] = valueError(link, scene.truth);
    right = right && ok;
    if (!std::isnan(error)) o.valueErrors.push_back(error);
  }
  o.allRight = right && !o.other;
  return o;
}

// The first round judged at another level: the causes whose every other
// rule holds and whose statistic beats that level's threshold; the most
// convincing (the least residual variance) first.
std::optional<Cause> leadingAtLevel(const Scene& scene, double level) {
  std::optional<Cause> best;
  double bestRatio = INFINITY;
  for (const Json& c : scene.candidates) {
    const Json& test = c["test"];
    if (!test["otherRules"].get<bool>()) continue;
    const double statistic = numberOr(test["statistic"], 0);
    const double threshold =
        fisherQuantile(1 - level, test["degrees"][0].get<double>(),
                       test["degrees"][1].get<double>());
    const double ratio = numberOr(test["noiseRatio"], INFINITY);
    if (statistic > threshold && ratio < bestRatio) {
      best = causeIn(c);
      bestRatio = ratio;
    }
  }
  return best;
}

struct Cell {
  int scenes = 0, solved = 0, right = 0, partly = 0, other = 0, none = 0;
  std::vector<double> valueErrors;
};

// Coverage counts per fitted parameter: truth within 3 sigma, of all.
using Coverage = std::map<std::string, std::pair<int, int>>;

void addCoverage(const Scene& scene, Coverage& coverage) {
  const Truth& t = scene.truth;
  for (const Json& c : scene.candidates) {
    if (!c.contains("sigma")) continue;
    const std::optional<Cause> cause = causeIn(c);
    std::vector<std::pair<std::string, double>> truths;
    if (cause == Cause::tagOffset) {
      truths = {{"offset x", t.offset[0]},
                {"offset y", t.offset[1]},
                {"offset z", t.offset[2]}};
    } else if (cause == Cause::focalLength) {
      truths = {{"fx", t.fx}};
    } else if (cause == Cause::principalPoint) {
      truths = {{"cx", t.cx}, {"cy", t.cy}};
    } else if (cause == Cause::markerSide) {
      truths = {{"side", t.side}};
    }
    for (size_t k = 0; k < truths.size(); ++k) {
      const double sigma = numberOr(c["sigma"][k], INFINITY);
      const double error =
          std::abs(c["fitted"][k].get<double>() - truths[k].second);
      auto& [within, of] = coverage[truths[k].first];
      within += error <= 3 * sigma;
      ++of;
    }
  }
}

std::string fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string general(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string share(int n, int of) {
  return std::to_string(n) + " of " + std::to_string(of);
}

// Draws, per condition, the share of fault scenes whose cause was named
// first (right value included) against the condition's setting.
void drawPlot(
    const std::vector<std::string>& conditions,
    const std::map<std::string, std::map<double, std::map<std::string, Cell>>>&
        cells,
    const std::vector<std::string>& faults, const std::string& path) {
  const int panel = 360, height = 330, top = 40, bottom = 60, left = 50;
  cv::Mat image(height, panel * static_cast<int>(conditions.size()) + 180,
                CV_8UC3, cv::Scalar::all(255));
  // BGR, twelve that stay apart on white.
  const cv::Scalar palette[] = {
      {180, 119, 31},  {14, 127, 255}, {44, 160, 44},   {40, 39, 214},
      {189, 103, 148}, {75, 86, 140},  {194, 119, 227}, {127, 127, 127},
      {34, 189, 188},  {207, 190, 23}, {0, 0, 0},       {120, 200, 255}};
  const auto text = [&](const std::string& s, cv::Point at, double scale) {
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar::all(30), 1, cv::LINE_AA);
  };
  for (size_t c = 0; c < conditions.size(); ++c) {
    const int x0 = static_cast<int>(c) * panel + left;
    const int w = panel - left - 20, h = height - top - bottom;
    const auto& settings = cells.at(conditions[c]);
    const double lo = settings.begin()->first, hi = settings.rbegin()->first;
    const auto px = [&](double v) {
      return x0 + static_cast<int>(hi > lo ? (v - lo) / (hi - lo) * w : w / 2);
    };
    const auto py = [&](double f) {
      return top + static_cast<int>((1 - f) * h);
    };
    cv::rectangle(image, {x0, top}, {x0 + w, top + h}, cv::Scalar::all(160));
    for (const double f : {0.0, 0.5, 1.0}) {
      text(fixed(100 * f, 0) + "%", {x0 - 45, py(f) + 5}, 0.4);
    }
    for (const auto& [setting, byFault] : settings)
      text(general(setting), {px(setting) - 15, top + h + 18}, 0.4);
    text(conditions[c], {x0, top + h + 45}, 0.5);
    for (size_t f = 0; f < faults.size(); ++f) {
      cv::Point previous(-1, -1);
      for (const auto& [setting, byFault] : settings) {
        const auto found = byFault.find(faults[f]);
        if (found == byFault.end() || found->second.scenes == 0) continue;
        const Cell& cell = found->second;
        const double rate = faults[f] == "clean"
                                ? static_cast<double>(cell.none) / cell.scenes
                                : static_cast<double>(cell.right) / cell.scenes;
        const cv::Point p(px(setting), py(rate));
        cv::circle(image, p, 3, palette[f % 12], cv::FILLED, cv::LINE_AA);
        if (previous.x >= 0)
          cv::line(image, previous, p, palette[f % 12], 2, cv::LINE_AA);
        previous = p;
      }
    }
  }
  const int legend = panel * static_cast<int>(conditions.size()) + 5;
  for (size_t f = 0; f < faults.size(); ++f) {
    const int y = top + 10 + 20 * static_cast<int>(f);
    cv::line(image, {legend, y}, {legend + 20, y}, palette[f % 12], 3);
    text(faults[f] == "clean" ? "clean: nothing" : faults[f],
         {legend + 26, y + 5}, 0.42);
  }
  text("share of scenes with every planted cause named, right values",
       {left, 22}, 0.55);
  cv::imwrite(path, image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: diagnosis_report DIR OUT.md PLOT.png\n";
    return 2;
  }
  // condition -> setting -> fault folder -> outcomes
  std::map<std::string, std::map<double, std::map<std::string, Cell>>> cells;
  std::vector<std::string> faults;
  std::vector<std::pair<std::string, Scene>> scenes;  // fault folder, scene
  // condition -> setting -> seed -> clean scene
  std::map<std::string, std::map<double, std::map<std::string, Scene>>>
      cleanRuns;
  for (const auto& condition : fs::directory_iterator(argv[1])) {
    if (!condition.is_directory()) continue;
    for (const auto& setting : fs::directory_iterator(condition.path())) {
      const double value = std::stod(setting.path().filename().string());
      for (const auto& fault : fs::directory_iterator(setting.path())) {
        const std::string name = fault.path().filename().string();
        if (std::find(faults.begin(), faults.end(), name) == faults.end())
          faults.push_back(name);
        Cell& cell = cells[condition.path().filename().string()][value][name];
        for (const auto& seed : fs::directory_iterator(fault.path())) {
          const Scene scene = readScene(seed.path());
          scenes.push_back({name, scene});
          if (name == "clean")
            cleanRuns[condition.path().filename().string()][value]
                     [seed.path().filename().string()] = scene;
          const Outcome o = outcomeOf(scene);
          ++cell.scenes;
          cell.solved += o.solved;
          if (!o.named) {
            ++cell.none;
          } else if (o.other) {
            ++cell.other;
          } else if (o.allRight) {
            ++cell.right;
          } else {
            ++cell.partly;
          }
          cell.valueErrors.insert(cell.valueErrors.end(), o.valueErrors.begin(),
                                  o.valueErrors.end());
        }
      }
    }
  }
  std::sort(faults.begin(), faults.end());
  std::vector<std::string> conditions;
  for (const auto& [name, settings] : cells) conditions.push_back(name);

  std::ofstream out(argv[2]);
  int cleanScenes = 0, cleanBlamed = 0, faultScenes = 0, faultRight = 0,
      faultWrong = 0;
  for (const std::string& condition : conditions) {
    out << "### " << condition << "\n\n";
    out << "| setting | fault | scenes | all named, right values | named, "
           "value off or one missing | a cause not planted | none | value "
           "error median / worst |\n|---|---|---|---|---|---|---|---|\n";
    for (const auto& [setting, byFault] : cells[condition]) {
      for (const std::string& fault : faults) {
        const auto found = byFault.find(fault);
        if (found == byFault.end()) continue;
        Cell cell = found->second;
        const bool clean = fault == "clean";
        if (clean) {
          cleanScenes += cell.scenes;
          cleanBlamed += cell.scenes - cell.none;
        } else {
          faultScenes += cell.scenes;
          faultRight += cell.right;
          faultWrong += cell.other;
        }
        std::string errors = "";
        if (!cell.valueErrors.empty()) {
          std::sort(cell.valueErrors.begin(), cell.valueErrors.end());
          errors = fixed(cell.valueErrors[cell.valueErrors.size() / 2], 3) +
                   " / " + fixed(cell.valueErrors.back(), 3);
        }
        out << "| " << setting << " | " << fault << " | " << cell.scenes
            << " | " << (clean ? "" : share(cell.right, cell.scenes)) << " | "
            << (clean ? "" : share(cell.partly, cell.scenes)) << " | "
            << share(cell.other, cell.scenes) << " | "
            << share(cell.none, cell.scenes) << " | " << errors << " |\n";
      }
    }
    out << "\n";
  }
  out << "Over all conditions: clean scenes with a cause claimed: "
      << share(cleanBlamed, cleanScenes)
      << "; fault scenes with every planted cause named, right values: "
      << share(faultRight, faultScenes)
      << "; fault scenes blamed on a cause not planted: "
      << share(faultWrong, faultScenes) << ".\n";
  int moved = 0, movedFlagged = 0, movedBoth = 0;
  for (const auto& [name, scene] : scenes) {
    if (scene.movedRow < 0) continue;
    ++moved;
    movedFlagged += scene.movedRowFlagged;
    movedBoth += scene.movedRowFlagged && outcomeOf(scene).allRight;
  }
  if (moved > 0)
    out << "Scenes with a moved robot row: the row, and it alone, flagged as "
           "an outlier after the fix in "
        << share(movedFlagged, moved)
        << "; that and every planted cause named with its right value in "
        << share(movedBoth, moved) << ".\n";
  // What a sound cell shows: the clean scenes' errors and outliers.
  out << "\n### Clean scenes\n\nThe errors calibcheck reports for the clean "
         "scenes (mm), median and largest over the seeds, and how many of "
         "their images were flagged as outliers.\n\n| condition | setting | "
         "scenes | RMS error median / largest | max error median / largest | "
         "outliers |\n|---|---|---|---|---|---|\n";
  for (const std::string& condition : conditions) {
    for (const auto& [setting, byFault] : cells[condition]) {
      std::vector<double> rms, max;
      int outliers = 0;
      for (const auto& [key, scene] : cleanRuns[condition][setting]) {
        (void)key;
        rms.push_back(1000 * scene.rmsError);
        max.push_back(1000 * scene.maxError);
        outliers += scene.outliers;
      }
      if (rms.empty()) continue;
      std::sort(rms.begin(), rms.end());
      std::sort(max.begin(), max.end());
      out << "| " << condition << " | " << setting << " | " << rms.size()
          << " | " << fixed(rms[rms.size() / 2], 3) << " / "
          << fixed(rms.back(), 3) << " | " << fixed(max[max.size() / 2], 3)
          << " / " << fixed(max.back(), 3) << " | " << outliers << " |\n";
    }
  }
  // Honest sigmas: in clean scenes the truth is the input, and each fitted
  // value should lie within 3 sigma of it about 99.7 % of the time.
  out << "\n### Standard deviations\n\nIn clean scenes, how often the truth "
         "lies within 3 standard deviations of each value the first round "
         "fitted (each cause fitted with the camera pose and the side's "
         "scale).\n\n| condition | setting | ";
  const std::vector<std::string> parameters = {
      "offset x", "offset y", "offset z", "fx", "cx", "cy", "side"};
  for (const std::string& p : parameters) out << p << " | ";
  out << "\n|---|---|";
  for (size_t k = 0; k < parameters.size(); ++k) out << "---|";
  out << "\n";
  Coverage overall;
  for (const std::string& condition : conditions) {
    for (const auto& [setting, runs] : cleanRuns[condition]) {
      Coverage coverage;
      for (const auto& [key, scene] : runs) {
        (void)key;
        addCoverage(scene, coverage);
        addCoverage(scene, overall);
      }
      out << "| " << condition << " | " << setting << " | ";
      for (const std::string& p : parameters)
        out << share(coverage[p].first, coverage[p].second) << " | ";
      out << "\n";
    }
  }
  out << "| all | | ";
  for (const std::string& p : parameters)
    out << share(overall[p].first, overall[p].second) << " | ";
  out << "\n";
  // The test's level: what the first round would claim at other levels.
  out << "\n### Level\n\nThe first round's candidates judged at other "
         "levels (every other rule as the tool has it): clean scenes "
         "claiming a cause, and fault scenes whose first cause is a planted "
         "one. The tool's level is kFalseBlameLevel.\n\n| level | clean "
         "scenes blamed | faults, first cause planted | faults, first cause "
         "not planted |\n|---|---|---|---|\n";
  for (const double level : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
    int blamed = 0, clean = 0, right = 0, wrong = 0, faulted = 0;
    for (const auto& [name, scene] : scenes) {
      const std::optional<Cause> first = leadingAtLevel(scene, level);
      if (name == "clean") {
        ++clean;
        blamed += first.has_value();
      } else {
        ++faulted;
        right += isPlanted(scene.truth, first);
        wrong += first.has_value() && !isPlanted(scene.truth, first);
      }
    }
    out << "| " << general(level) << " | " << share(blamed, clean) << " | "
        << share(right, faulted) << " | " << share(wrong, faulted) << " |\n";
  }
  drawPlot(conditions, cells, faults, argv[3]);
  std::cout << "clean blamed " << cleanBlamed << "/" << cleanScenes
            << ", faults right " << faultRight << "/" << faultScenes
            << ", other cause " << faultWrong << "\n";
  return 0;
}
